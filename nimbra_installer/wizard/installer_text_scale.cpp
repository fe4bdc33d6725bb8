#include "installer_text_scale.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <cmath>

namespace {

// The default text (DejaVu Sans 10 at 96 dots per inch): its line height and the width of the
// sample below.
constexpr double k_default_line_height = 17.0;
constexpr double k_default_sample_width = 543.0;
constexpr char k_sample[] = "The quick brown fox jumps over the lazy dog. THE QUICK BROWN FOX 0123456789";

} // namespace

double TextScale(wxWindow* window) {
    wxClientDC dc(window);
    dc.SetFont(window->GetFont());
    wxCoord width = 0, height = 0;
    dc.GetTextExtent(k_sample, &width, &height);
    // Lines grow less than their width (line heights are whole pixels), and both decide what
    // fits: the height caps hold a number of lines that the page's width must keep.
    double const scale =
        std::max(double(dc.GetCharHeight()) / k_default_line_height, double(width) / k_default_sample_width);
    return std::max(1.0, scale);
}

namespace {

int Scaled(int pixels, double scale) {
    return int(std::ceil(pixels * scale));
}

} // namespace

int ScaledToText(wxWindow* window, int pixels) {
    return Scaled(pixels, TextScale(window));
}

wxSize InstallerPageSize(wxWindow* window) {
    // One measurement for both sides.
    double const scale = TextScale(window);
    return wxSize(Scaled(490, scale), Scaled(410, scale));
}
