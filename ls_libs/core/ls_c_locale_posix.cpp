/*
 * Runs strtod and vsnprintf with the calling thread switched to a "C" locale object that all
 * threads share, and puts the thread's earlier locale back on return.
 */
#include "core/ls_c_locale.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace LS {

namespace {

locale_t CLocaleObject() {
    // Created on the first call and kept for the life of the process.
    static locale_t const c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c_locale;
}

// Switches only the calling thread's locale, and back.
struct ScopedThreadCLocale {
    ScopedThreadCLocale() {
        // If the object could not be created, `previous` stays null: the conversion runs in the
        // current locale and the destructor restores nothing.
        if (locale_t const c = CLocaleObject()) previous = uselocale(c);
    }
    ~ScopedThreadCLocale() {
        if (previous) uselocale(previous);
    }
    ScopedThreadCLocale(ScopedThreadCLocale const&) = delete;
    ScopedThreadCLocale& operator=(ScopedThreadCLocale const&) = delete;

    locale_t previous{};
};

} // namespace

double StringToDoubleCLocale(char const* text, char** end) {
    ScopedThreadCLocale const scope;
    return std::strtod(text, end);
}

int PrintCLocale(char* buffer, usize size, char const* format, ...) {
    ScopedThreadCLocale const scope;
    va_list args;
    va_start(args, format);
    int const result = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

} // namespace LS
