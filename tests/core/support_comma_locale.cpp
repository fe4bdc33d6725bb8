#include "core/support_comma_locale.h"

#include <cstdlib>
#if __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#endif
#include <filesystem>
#include <string>

namespace {

// Compiles de_DE into a folder of this process's own and points the C library's locale search there.
struct CommaLocaleFolder {
    std::string path;
    bool ready = false;

    CommaLocaleFolder() {
        if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE")) return;
        std::string pattern = std::string(NIMBRA_TEST_TMP) + "/locale.XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        path = pattern;
        std::string const command = "localedef -i de_DE -f UTF-8 '" + path + "/de_DE.UTF-8' >/dev/null 2>&1";
        ready = std::system(command.c_str()) == 0 && setenv("LOCPATH", path.c_str(), 1) == 0;
    }
    ~CommaLocaleFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

locale_t NewCommaDecimalLocale() {
    static CommaLocaleFolder folder;
    if (!folder.ready) return locale_t{};
#if defined(__SANITIZE_ADDRESS__)
    // The C library keeps a copy of LOCPATH that it never frees.
    __lsan::ScopedDisabler const keep_quiet;
#endif
    return newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", locale_t{});
}
