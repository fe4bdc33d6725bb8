// Unpacks one archive with the installer's unpacking step: unpack_driver <archive.zip>.
// The archive unpacks beside itself, into the folder named after it.
#include <cstdio>

#include "core/ls_allocators.h"
#include "installer_shared_state.h"
#include "installer_unzip.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: unpack_driver <archive.zip>\n");
        return 2;
    }
    LS::Span<char const> const archive = LS::FromNullTerminated(argv[1]);
    Component component;
    component.file_name.Append(archive);
    component.download_path.Append(archive);
    component.extract_path.Append(archive);
    LS::DynamicArray<char> error;
    if (!UnpackComponentArchive(component, error)) {
        std::fprintf(stderr, "%.*s\n", int(error.size()), error.data());
        return 1;
    }
    return 0;
}
