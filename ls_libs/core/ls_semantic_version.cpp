/*
 * Finds the first place where one text occurs in another, comparing bytes exactly; an empty search
 * text matches at 0.
 */
#include "core/ls_semantic_version.h"

#include <cstring>

namespace LS::SemanticVersionDetail {

Optional<usize> Find(Span<char const> text, Span<char const> what) {
    if (what.size() > text.size()) return {};
    for (usize i = 0; i + what.size() <= text.size(); ++i)
        if (std::memcmp(text.data() + i, what.data(), what.size()) == 0) return i;
    return {};
}

} // namespace LS::SemanticVersionDetail
