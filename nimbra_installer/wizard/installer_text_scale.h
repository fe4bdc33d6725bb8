// The layout's pixel sizes (the page size, the two height caps) were made for the default text
// size; with larger text (a desktop's text scaling, GDK_DPI_SCALE) they grow with it, so that
// nothing is cut.
#pragma once

#include <wx/gdicmn.h>
#include <wx/window.h>

// How much larger the text of `window` is than the default text size: at least 1.
double TextScale(wxWindow* window);

// `pixels` at the default text size, grown with the text of `window`.
int ScaledToText(wxWindow* window, int pixels);

// The wizard's page area: 490 x 410 pixels at the default text size.
wxSize InstallerPageSize(wxWindow* window);
