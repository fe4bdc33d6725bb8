#pragma once
// The C library's number conversions in the "C" locale, whatever locale the process has set, so
// that a number is always written and read with a '.'.
#include "core/ls_types.h"

namespace LS {

double StringToDoubleCLocale(char const* text, char** end);
// snprintf; the text is cut to fit `size` (NUL included). Returns what snprintf returns.
int PrintCLocale(char* buffer, usize size, char const* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace LS
