// Choosing and decoding the wizard's logo.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>

#include "installer_logo_files.h"

// A background whose channel mean (in single precision) is above 170 is light.
bool IsLightBackground(wxColour const& background);

// The logo drawn for the given background colour.
bin2cpp::File const& LogoForBackground(wxColour const& background);

// Decodes an embedded PNG into a bitmap with an alpha channel.
wxBitmap DecodeLogo(bin2cpp::File const& file);
