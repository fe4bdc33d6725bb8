/*
 * Turns errno codes into readable text and the current call stack into text with one line per
 * frame.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>

#include "core/ls_errors.h"
#include "core/ls_format.h"
#include "core/ls_outcome.h"

namespace LS {

namespace {

// strerror_r comes in two forms; both give the text for the code.
[[maybe_unused]] char const* StrerrorText(int result, char const* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] char const* StrerrorText(char const* result, char const*) {
    return result;
}

} // namespace

void ErrnoErrorCodeType::AppendStringifiedCode(i64 code, DynamicArray<char>& out) const {
    // strerror_r takes an int, so a wider code is refused, not narrowed: 4294967298 would turn
    // into 2 and get another error's text.
    if (code < INT_MIN || code > INT_MAX) {
        out.Append("Unknown error"_s);
        return;
    }
    char buffer[256];
    buffer[0] = '\0';
    // The return type of strerror_r on the platform picks the StrerrorText overload.
    char const* text = StrerrorText(strerror_r(static_cast<int>(code), buffer, sizeof(buffer)), buffer);
    out.Append(FromNullTerminated(text));
}

Outcome<DynamicArray<char>> StacktraceString() {
    void* frames[100];
    int const count = backtrace(frames, 100);
    DynamicArray<char> result(GeneralPurposeAllocator::GlobalInstance());
    // The strings share one malloc block, so a single free releases them all. If the block is
    // null, the result is empty but still a success.
    if (char** const symbols = backtrace_symbols(frames, count)) {
        for (int i = 0; i < count; ++i)
            FormatAppend(result, "{}\n"_s, static_cast<char const*>(symbols[i]));
        std::free(symbols);
    }
    return result;
}

} // namespace LS
