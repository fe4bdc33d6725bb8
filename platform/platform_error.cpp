/*
 * Turns an error's domain and code into English text in the caller's buffer. LocalizedDescription
 * picks a source by comparing the domain's text, not its pointer: strerror_r for POSIX,
 * UrlErrorDescription for URL errors, and the tables here for the rest. Whatever finds no text
 * ends in one generic sentence naming domain and code. Put turns each snprintf result into the
 * count actually stored.
 */
#include "platform/platform_error.h"

#include <cstdio>
#include <cstring>

#include "platform/url_error_table.h"

namespace Platform {

namespace {

struct CodeText {
    i64 code;
    char const* text;
};

// Only the codes our services or their callers can meet; every other code gets a generic text.
constexpr CodeText k_cocoa_texts[] = {
    {4, "The file does not exist."},
    {256, "The file could not be opened."},
    {257, "The file could not be opened because you do not have permission to view it."},
    {260, "The file could not be opened because there is no such file."},
    {512, "The file could not be saved."},
    {513, "You do not have permission to save the file."},
    {516, "The file could not be saved because a file with the same name already exists."},
    {640, "The file could not be saved because there is not enough space."},
    {3072, "The operation was cancelled."},
};

constexpr CodeText k_mach_texts[] = {
    {1, "The address is not valid."},
    {2, "The memory is protected."},
    {3, "There is no space left in the address map."},
    {4, "An argument is not valid."},
    {5, "The operation failed."},
    {6, "A resource shortage prevented the operation."},
    {14, "The operation was aborted."},
};

constexpr CodeText k_osstatus_texts[] = {
    {-60001, "The authorization rights are not valid."},
    {-60002, "The authorization reference is not valid."},
    {-60003, "The authorization tag is not valid."},
    {-60004, "The returned authorization is not valid."},
    {-60005, "The authorization was denied."},
    {-60006, "The authorization was cancelled by the user."},
    {-60007, "The authorization needs an interaction that is not allowed."},
    {-60008, "The authorization failed because of an internal error."},
    {-60009, "The authorization rights could not be given away."},
    {-60010, "The authorization could not be obtained."},
    {-60011, "The authorization flags are not valid."},
    {-60031, "The helper tool could not be run with the privileges asked for."},
    {-60032, "The helper tool failed."},
};

// Scans the table in order; null means the code is not listed, which sends the caller to the
// generic text.
template <usize N> char const* Find(CodeText const (&table)[N], i64 code) {
    for (auto const& entry : table)
        if (entry.code == code) return entry.text;
    return nullptr;
}

// snprintf returns the length it wanted, not what fitted. With size 10, a 25-byte text gives 9,
// the bytes before the NUL, and a 5-byte text gives 5. Size 0 or a failed format gives 0.
usize Put(usize size, int written) {
    if (size == 0 || written < 0) return 0;
    return static_cast<usize>(written) < size ? static_cast<usize>(written) : size - 1;
}

} // namespace

usize LocalizedDescription(char const* domain, i64 code, char* buffer, usize size) {
    // An empty domain matches none of the comparisons below, so a null one gets the generic text
    // instead of crashing strcmp.
    if (!domain) domain = "";
    char const* text = nullptr;
    char const* generic = "The operation could not be completed. (%s error %lld.)";
    if (std::strcmp(domain, k_posix_domain) == 0) {
        // The GNU strerror_r never fails; it may return a static text instead of filling buffer.
        char scratch[256];
        // The result may point into scratch, so it is copied out before this block ends.
        text = strerror_r(static_cast<int>(code), scratch, sizeof scratch);
        return Put(size, std::snprintf(buffer, size, "%s", text));
    }
    if (std::strcmp(domain, k_url_domain) == 0)
        text = UrlErrorDescription(code);
    else if (std::strcmp(domain, k_cocoa_domain) == 0)
        text = Find(k_cocoa_texts, code);
    else if (std::strcmp(domain, k_mach_domain) == 0)
        text = Find(k_mach_texts, code);
    else if (std::strcmp(domain, k_osstatus_domain) == 0)
        text = Find(k_osstatus_texts, code);
    if (text) return Put(size, std::snprintf(buffer, size, "%s", text));
    // Domain "Foo" with code 7 reads "The operation could not be completed. (Foo error 7.)".
    return Put(size, std::snprintf(buffer, size, generic, domain, (long long)code));
}

} // namespace Platform
