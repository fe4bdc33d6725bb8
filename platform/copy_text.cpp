#include "platform/copy_text.h"

#include <cstdlib>
#include <cstring>

namespace Platform {

char* CopyText(char const* text, usize size) {
    auto* copy = static_cast<char*>(malloc(size + 1));
    if (!copy) return nullptr;
    if (size) memcpy(copy, text, size);
    copy[size] = '\0';
    return copy;
}

char* CopyText(char const* text) {
    return text ? CopyText(text, strlen(text)) : nullptr;
}

} // namespace Platform
