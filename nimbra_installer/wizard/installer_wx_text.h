// Texts at the toolkit's border. Ours are UTF-8, whatever the C runtime's locale: a locale
// whose character set cannot hold "/home/jürgen" must not turn it into an empty label.
#pragma once

#include <wx/string.h>

#include "core/ls_dynamic_array.h"
#include "core/ls_span.h"

// UTF-8 for the toolkit. What is not UTF-8 shows as U+FFFD, one per byte, and the valid parts
// around it stay.
wxString WideString(LS::Span<char const> utf8);

// A control's text as UTF-8, in the temporary allocator.
LS::DynamicArray<char> TUtf8Text(wxString const& text);
