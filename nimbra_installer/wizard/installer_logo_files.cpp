/*
 * Serves the two embedded logo PNGs through the File interface. Each getter creates its object on
 * the first call and returns a reference to that same object afterwards, so callers must not
 * delete it.
 */
#include "installer_logo_files.h"

#include <stdio.h>

// Generated at build time from the PNG files beside this source.
#include "logo_for_dark_background_png.h"
#include "logo_for_light_background_png.h"

namespace bin2cpp {
namespace {

// Views the bytes embedded in the program; nothing is copied.
class EmbeddedFile : public virtual File {
public:
    // Keeps the pointers as given, so the path and the bytes must outlive the object; the classes
    // below pass string literals and the generated arrays.
    EmbeddedFile(const char* path, unsigned char const* bytes, size_t size)
        : path(path), bytes(bytes), size(size) {}

    size_t getSize() const override { return size; }
    // The name getters all end at path, which here is a bare file name without a folder.
    const char* getFilename() const override { return getFileName(); }
    const char* getFileName() const override { return getFilePath(); }
    const char* getFilePath() const override { return path; }
    const char* getBuffer() const override { return reinterpret_cast<const char*>(bytes); }

    bool save(const char* target) const override {
        FILE* f = fopen(target, "wb");
        if (!f) return false;
        bool const written = fwrite(getBuffer(), 1, getSize(), f) == getSize();
        // fclose comes first in the expression so that the file is closed even after a short
        // write. A failed close also counts as a failed save, and a partial file is not removed.
        return (fclose(f) == 0) && written;
    }

private:
    const char* path;
    unsigned char const* bytes;
    size_t size;
};

class Logo_for_dark_backgroundPngFile : public EmbeddedFile {
public:
    Logo_for_dark_backgroundPngFile()
        : EmbeddedFile("logo_for_dark_background.png", logo_for_dark_background_png,
                       logo_for_dark_background_png_len) {}
};

class Logo_for_light_backgroundPngFile : public EmbeddedFile {
public:
    Logo_for_light_backgroundPngFile()
        : EmbeddedFile("logo_for_light_background.png", logo_for_light_background_png,
                       logo_for_light_background_png_len) {}
};

} // namespace

// The function-local static is initialised once, even when several threads make the first call
// together.
const File& getLogo_for_dark_backgroundPngFile() {
    static Logo_for_dark_backgroundPngFile const file;
    return file;
}

const File& getLogo_for_light_backgroundPngFile() {
    static Logo_for_light_backgroundPngFile const file;
    return file;
}

} // namespace bin2cpp
