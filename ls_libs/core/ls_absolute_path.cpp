/*
 * Makes and copies owned absolute paths and checks borrowed ones. The two Create functions test
 * the text first, while CreateUnchecked and Clone copy it as it stands.
 */
#include "core/ls_absolute_path.h"

#include "core/ls_path.h"

namespace LS {

Optional<AbsolutePath> AbsolutePath::Create(Span<char const> text, PathFormat format) {
    if (!Path::IsAbsolute(text, format)) return {};
    return AbsolutePath(text);
}

Outcome<DynamicAbsolutePath> DynamicAbsolutePath::Create(DynamicArray<char>&& text) {
    // Text with a leading '/' changes owner without a copy; only other text pays for a conversion,
    // which can fail.
    if (text.size() && text[0] == '/') return DynamicAbsolutePath(std::move(text));
    return ConvertToAbsolutePath(text);
}

DynamicAbsolutePath DynamicAbsolutePath::CreateUnchecked(Span<char const> text, Allocator& a) {
    DynamicAbsolutePath result(a);
    if (text.size() == 0) return result;
    // The block gets at least 4 bytes, so a 2-byte path has room to grow; only the text's own
    // length is kept as the size.
    Span<char> storage = a.Allocate(Span<char>{}, 0, text.size() > 4 ? text.size() : 4);
    std::memcpy(storage.data(), text.data(), text.size());
    result.m_data = {storage.data(), text.size()};
    result.m_capacity = storage.size();
    return result;
}

DynamicAbsolutePath DynamicAbsolutePath::Clone(CloneStrategy strategy) const {
    return CreateUnchecked(Text(), strategy.Get(m_allocator));
}

AtomicDynamicAbsolutePath& AtomicDynamicAbsolutePath::operator=(AtomicDynamicAbsolutePath&& other) {
    // Assigning a path to itself would lock the same mutex twice.
    if (this == &other) return *this;
    ScopedMutexLock destination_lock(mutex);
    ScopedMutexLock source_lock(other.mutex);
    value = std::move(other.value);
    return *this;
}

void FormatterSpecialisation<AbsolutePath>::Format(DynamicArray<char>& out, void const* value,
                                                   FormatOptions) {
    out.Append(Span<char const>(*static_cast<AbsolutePath const*>(value)));
}

void FormatterSpecialisation<DynamicAbsolutePath>::Format(DynamicArray<char>& out, void const* value,
                                                          FormatOptions) {
    out.Append(static_cast<DynamicAbsolutePath const*>(value)->Text());
}

} // namespace LS
