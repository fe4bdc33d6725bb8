/*
 * Splits a version text at its two dots, cuts an optional beta part off the last piece, and turns
 * each piece into a T through ReadPart. One bad piece makes the whole result empty, so callers get
 * no half-read version.
 */
#pragma once
// "major.minor.patch" with an optional "-Beta<n>", as the download server and the helper speak it.
#include <limits>

#include "core/ls_optional.h"
#include "core/ls_span.h"
#include "core/ls_string.h"

namespace LS {

template <typename T> struct SemanticVersion {
    T major;
    T minor;
    T patch;
    Optional<T> beta;
};

namespace SemanticVersionDetail {

// The whole text as a number of T; a value that does not fit is refused rather than narrowed.
template <typename T> Optional<T> ReadPart(Span<char const> text) {
    auto number = StringToUnsigned(text);
    // StringToUnsigned stops at the first non-digit, so the count must cover the whole text: "3x"
    // is refused.
    if (number.has_error || number.value.num_chars_read != text.size()) return {};
    if (number.value.value > static_cast<u64>(std::numeric_limits<T>::max())) return {};
    return static_cast<T>(number.value.value);
}

Optional<usize> Find(Span<char const> text, Span<char const> what);

} // namespace SemanticVersionDetail

template <typename T> Optional<SemanticVersion<T>> CreateSemanticVersionFromString(Span<char const> text) {
    using namespace SemanticVersionDetail;
    if (text.empty()) return {};
    usize dots[2];
    usize num_dots = 0;
    for (usize i = 0; i < text.size(); ++i) {
        if (text[i] != '.') continue;
        if (num_dots == 2) return {};
        dots[num_dots++] = i;
    }
    if (num_dots != 2 || dots[1] == text.size() - 1) return {};

    Span<char const> const rest = text.SubSpan(dots[1] + 1);
    Span<char const> patch_text = rest;
    Optional<Span<char const>> beta_text;
    if (auto beta_at = Find(rest, "-Beta"_s)) {
        patch_text = rest.SubSpan(0, *beta_at);
        // 5 is the length of "-Beta": "3-Beta7" gives patch "3" and beta "7".
        beta_text = rest.SubSpan(*beta_at + 5);
    }

    auto major = ReadPart<T>(TrimBlanks(text.SubSpan(0, dots[0])));
    auto minor = ReadPart<T>(TrimBlanks(text.SubSpan(dots[0] + 1, dots[1] - dots[0] - 1)));
    auto patch = ReadPart<T>(TrimBlanks(patch_text));
    if (!major || !minor || !patch) return {};
    SemanticVersion<T> version{*major, *minor, *patch, {}};
    if (beta_text) {
        // "-Beta" with no number after it refuses the whole version.
        auto beta = ReadPart<T>(*beta_text);
        if (!beta) return {};
        version.beta = *beta;
    }
    return version;
}

} // namespace LS
