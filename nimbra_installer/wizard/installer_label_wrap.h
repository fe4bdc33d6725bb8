// Wrapping static texts to the page width, also those whose label has markup.
#pragma once

#include <wx/stattext.h>

// Sets a label with markup that WrapLabel keeps when it wraps the label.
void SetWrappableMarkup(wxStaticText* text, wxString const& markup);

// Wraps a label to `width` pixels, keeping the markup set by SetWrappableMarkup.
void WrapLabel(wxStaticText* text, int width);
