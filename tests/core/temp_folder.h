/*
 * Makes a uniquely named folder with mkdtemp and removes its tree on destruction; the free helpers
 * turn paths built with operator/ into LS::AbsolutePath or write and read whole files in binary
 * mode.
 */
#pragma once
// A fresh folder for one test, removed with everything in it when the test ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/ls_absolute_path.h"

struct TempFolder {
    std::string path;

    explicit TempFolder(std::string const& parent = NIMBRA_TEST_TMP) {
        std::string pattern = parent + "/files-XXXXXX";
        char* made = mkdtemp(pattern.data());
        // ADD_FAILURE does not stop the test. The path stays empty, which keeps the destructor
        // from removing anything.
        if (!made) ADD_FAILURE() << "mkdtemp failed under " << parent;
        path = made ? made : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    // A copy would remove the same folder a second time, while the first object still uses it.
    TempFolder(TempFolder const&) = delete;

    std::string operator/(std::string const& name) const { return path + "/" + name; }
};

inline LS::AbsolutePath AP(std::string const& path) {
    return LS::AbsolutePath::FromKnownAbsolute({path.data(), path.size()});
}

inline void WriteText(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
