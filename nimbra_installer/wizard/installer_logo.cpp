/*
 * Picks the embedded PNG that suits a background colour and decodes it into a bitmap. stb_image
 * delivers four interleaved bytes per pixel, which are split into the separate colour and alpha
 * buffers that wxImage expects. The stb_image implementation is compiled here, so no other source
 * of the program may define it with external linkage too.
 */
#include "installer_logo.h"

#include <stdlib.h>
#include <wx/image.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "stb_image.h"

bool IsLightBackground(wxColour const& background) {
    float const mean =
        ((float)background.Red() + (float)background.Green() + (float)background.Blue()) / 3.0f;
    // The limit itself counts as dark: (170, 170, 170) is dark, (171, 170, 170) is light.
    return mean > 170.0f;
}

bin2cpp::File const& LogoForBackground(wxColour const& background) {
    return IsLightBackground(background) ? bin2cpp::getLogo_for_light_backgroundPngFile()
                                         : bin2cpp::getLogo_for_dark_backgroundPngFile();
}

wxBitmap DecodeLogo(bin2cpp::File const& file) {
    int width = 0;
    int height = 0;
    int channels_in_file = 0;
    stbi_uc* rgba = stbi_load_from_memory(reinterpret_cast<stbi_uc const*>(file.getBuffer()),
                                          (int)file.getSize(), &width, &height, &channels_in_file, 4);
    // The images are part of the program; a damaged build shows no logo rather than failing.
    if (!rgba) return wxBitmap();

    // wxImage takes both buffers over and releases them with free().
    size_t const pixels = (size_t)width * (size_t)height;
    auto* colour = (unsigned char*)malloc(pixels * 3);
    auto* alpha = (unsigned char*)malloc(pixels);
    if (!colour || !alpha) {
        // Either allocation may have succeeded; free() accepts the null one.
        free(colour);
        free(alpha);
        stbi_image_free(rgba);
        return wxBitmap();
    }
    // Pixel 1 reads rgba[4] to rgba[7] and writes colour[3] to colour[5] and alpha[1].
    for (size_t i = 0; i < pixels; ++i) {
        colour[3 * i + 0] = rgba[4 * i + 0];
        colour[3 * i + 1] = rgba[4 * i + 1];
        colour[3 * i + 2] = rgba[4 * i + 2];
        alpha[i] = rgba[4 * i + 3];
    }
    stbi_image_free(rgba);

    wxImage image;
    image.Create(width, height, colour, alpha, false);
    return wxBitmap(image, -1, 1.0);
}
