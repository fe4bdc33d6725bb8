// The two logo images, compiled into the program.
#pragma once

#include <cstddef>

namespace bin2cpp {

class File {
public:
    virtual size_t getSize() const = 0;
    virtual const char* getFilename() const = 0; // second spelling of getFileName()
    virtual const char* getFileName() const = 0;
    virtual const char* getFilePath() const = 0;
    virtual const char* getBuffer() const = 0;
    virtual bool save(const char* path) const = 0;
    virtual ~File() = default;
};

const File& getLogo_for_dark_backgroundPngFile();
const File& getLogo_for_light_backgroundPngFile();

} // namespace bin2cpp
