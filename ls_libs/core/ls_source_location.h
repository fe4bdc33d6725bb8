#pragma once
// Where an assertion or a trace line was written.
#include "core/ls_types.h"

namespace LS {

struct SourceLocation {
    char const* file; // the source file's path
    i32 line;
    char const* function; // the function's plain name
};

} // namespace LS

#define LS_SOURCE_LOCATION() (::LS::SourceLocation{__FILE__, __LINE__, __func__})
