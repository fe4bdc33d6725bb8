#pragma once
// The product's record of one installed sample library. Moved, never copied.
#include "core/ls_dynamic_array.h"

namespace Nimbra {

struct InstalledLibraryInfo {
    LS::DynamicArray<char> name; // UTF-8
    LS::DynamicArray<char> path; // the folder the library is installed in

    InstalledLibraryInfo() = default;
    InstalledLibraryInfo(LS::DynamicArray<char>&& n, LS::DynamicArray<char>&& p)
        : name(static_cast<LS::DynamicArray<char>&&>(n)), path(static_cast<LS::DynamicArray<char>&&>(p)) {}
    InstalledLibraryInfo(InstalledLibraryInfo&&) = default;
    InstalledLibraryInfo& operator=(InstalledLibraryInfo&&) = default;

    InstalledLibraryInfo Clone(LS::CloneStrategy strategy) const {
        return {name.Clone(strategy), path.Clone(strategy)};
    }
};

} // namespace Nimbra
