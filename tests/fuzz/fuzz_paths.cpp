// Feeds arbitrary path texts to the path rules and the conversion to an absolute path, checking
// what each promises: views stay inside their text, joins keep their parts, conversions give
// absolute paths.
#include "core/ls_absolute_path.h"
#include "core/ls_path.h"

#include <cstdlib>
#include <cstring>

using namespace LS;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool IsPrefix(Span<char const> view, Span<char const> text) {
    return view.size() == 0 || (view.data() == text.data() && view.size() <= text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(u8 const* data, usize size) {
    if (size < 2) return 0;
    PathFormat const format = data[0] & 1 ? PathFormat::Windows : PathFormat::Unix;
    usize const split = data[1] % (size - 1);
    Span<char const> const text{reinterpret_cast<char const*>(data + 2), size - 2};
    Span<char const> const path = text.SubSpan(0, split), part = text.SubSpan(split);

    Span<char const> const directory = Path::Directory(text, format);
    Require(IsPrefix(directory, text));
    Span<char const> const name = Path::Filename(text);
    Require(name.data() + name.size() == text.data() + text.size());
    Require(Path::IsAbsolute(text, format) == AbsolutePath::Create(text, format).HasValue());

    DynamicArray<char> joined(path, DefaultAllocator());
    Path::Internal::JoinAppend(joined, part, format);
    // The part, without its leading separators, ends the result.
    usize skip = 0;
    while (skip < part.size() && (part[skip] == '/' || (format == PathFormat::Windows && part[skip] == '\\')))
        ++skip;
    Span<char const> const rest = part.SubSpan(skip);
    Require(joined.size() >= rest.size());
    Require(rest.size() == 0 ||
            std::memcmp(joined.data() + joined.size() - rest.size(), rest.data(), rest.size()) == 0);

    if (text.size() && text.size() < 512) {
        auto absolute = ConvertToAbsolutePath(text);
        if (!absolute.HasError()) {
            Require(absolute.Value().size() && absolute.Value()[0] == '/');
            for (usize i = 1; i < absolute.Value().size(); ++i)
                Require(!(absolute.Value()[i] == '/' && absolute.Value()[i - 1] == '/'));
        }
    }
    return 0;
}
