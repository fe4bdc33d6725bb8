/*
 * Pins down how paths are joined, split and made absolute under the Unix and Windows rules, and
 * who owns the text afterwards. The rule tests are tables walked by a loop: a row's C strings
 * become spans through S, the call under test runs with the row's format, and Str copies the
 * result into a std::string that gtest can compare and print. The later tests follow storage
 * instead, checking data pointers, capacities and the sizes of moved-from objects.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

#include "core/ls_absolute_path.h"
#include "core/ls_format.h"
#include "core/ls_path.h"
#include "platform/known_folders.h"

using namespace LS;

namespace {

Span<char const> S(char const* text) {
    return FromNullTerminated(text);
}
std::string Str(Span<char const> s) {
    return {s.data(), s.size()};
}

struct JoinCase {
    PathFormat format;
    char const* path;
    char const* part;
    char const* expected;
};

TEST(PathJoin, OneStepPerFormat) {
    // Separators at the seam collapse into one, and an empty part adds none, so "foo" + "/" stays
    // "foo". A root survives the trimming: "///" + "x" gives "/x", and C: followed by two
    // backslashes keeps one. The format decides what counts as a separator: Unix keeps a backslash
    // as an ordinary character, while on Windows a lone "/" is no root and vanishes before "x".
    JoinCase const cases[] = {
        {PathFormat::Unix, "foo", "bar", "foo/bar"},
        {PathFormat::Unix, "foo/", "/bar", "foo/bar"},
        {PathFormat::Unix, "", "/bar", "bar"},
        {PathFormat::Unix, "foo", "", "foo"},
        {PathFormat::Unix, "foo", "/", "foo"},
        {PathFormat::Unix, "", "", ""},
        {PathFormat::Unix, "/", "foo", "/foo"},
        {PathFormat::Unix, "///", "x", "/x"},
        {PathFormat::Unix, "/a/", "", "/a"},
        {PathFormat::Unix, "foo\\", "bar", "foo\\bar"},
        {PathFormat::Automatic, "foo", "bar", "foo/bar"},
        {PathFormat::Windows, "C:/", "foo", "C:/foo"},
        {PathFormat::Windows, "foo\\bar\\", "baz", "foo\\bar\\baz"},
        {PathFormat::Windows, "C:\\\\", "x", "C:\\x"},
        {PathFormat::Windows, "C:", "x", "C:\\x"},
        {PathFormat::Windows, "\\\\", "x", "x"},
        {PathFormat::Windows, "/", "x", "x"},
        {PathFormat::Windows, "C:\\\\\\", "", "C:\\"},
        {PathFormat::Windows, "a", "\\/b", "a\\b"},
    };
    for (auto const& c : cases) {
        // JoinAppend edits its first argument in place, so a row needs a fresh owning array rather
        // than a span over the literal.
        DynamicArray<char> path(S(c.path), DefaultAllocator());
        Path::Internal::JoinAppend(path, S(c.part), c.format);
        EXPECT_EQ(Str(path), c.expected) << c.path << " + " << c.part << " format " << (int)c.format;
    }
}

TEST(PathJoin, ManyPartsIntoNewStorage) {
    DynamicArray<char> relative(S("foo"), DefaultAllocator());
    Path::JoinAppend(PathFormat::Unix, relative, "bar"_s, "baz"_s);
    EXPECT_EQ(Str(relative), "foo/bar/baz");

    auto const base = "/base/"_ap;
    DynamicArray<char> part(S("c"), DefaultAllocator());
    // A span of non-const char next to a literal and an AbsolutePath shows that one Join call
    // takes mixed argument types.
    Span<char> mutable_part{part.data(), part.size()};
    auto joined = Path::Join(DefaultAllocator(), PathFormat::Unix, base, "a"_s, mutable_part);
    EXPECT_EQ(Str(joined.Text()), "/base/a/c");
    EXPECT_EQ(Str(base), "/base/"); // the given path is not changed

    // The owning result of the first Join serves as the first part here. It must come through
    // unchanged, and the new path must carry the allocator passed in, not that of its source.
    auto again = Path::Join(TempAllocator(), PathFormat::Unix, joined, "d"_s);
    EXPECT_EQ(Str(again.Text()), "/base/a/c/d");
    EXPECT_EQ(again.m_allocator, &TempAllocator());
    EXPECT_EQ(Str(joined.Text()), "/base/a/c");
    EXPECT_EQ(Str(Format("{} {}"_s, AbsolutePath(again), again)), "/base/a/c/d /base/a/c/d");
}

struct DirectoryCase {
    PathFormat format;
    char const* path;
    char const* expected;
};

TEST(PathDirectory, PerFormat) {
    // Separators before the last name are dropped as a run, so "C:/folder////file.txt" gives
    // "C:/folder", but the one that belongs to a root stays: "C:/file.txt" gives "C:/". A trailing
    // separator counts as the end of a directory, so "/user/foo/" gives "/user/foo". A bare name
    // has no directory and gives empty text.
    DirectoryCase const cases[] = {
        {PathFormat::Unix, "/", "/"},
        {PathFormat::Unix, "/foo", "/"},
        {PathFormat::Unix, "//foo", "/"},
        {PathFormat::Unix, "/folder/file.txt", "/folder"},
        {PathFormat::Unix, "foo/bar", "foo"},
        {PathFormat::Unix, "/user/foo/bar", "/user/foo"},
        {PathFormat::Unix, "/user/foo/", "/user/foo"},
        {PathFormat::Unix, "foo", ""},
        {PathFormat::Unix, "C:\\foo\\bar", ""},
        {PathFormat::Windows, "C:/foo/file.txt", "C:/foo"},
        {PathFormat::Windows, "C:/file.txt", "C:/"},
        {PathFormat::Windows, "C:\\foo\\file.txt", "C:\\foo"},
        {PathFormat::Windows, "C:\\file.txt", "C:\\"},
        {PathFormat::Windows, "C:/", "C:/"},
        {PathFormat::Windows, "", ""},
        {PathFormat::Windows, "C:", ""},
        {PathFormat::Windows, "relative/file.txt", "relative"},
        {PathFormat::Windows, "C://file.txt", "C:/"},
        {PathFormat::Windows, "C://///file.txt", "C:/"},
        {PathFormat::Windows, "C:/folder////file.txt", "C:/folder"},
        {PathFormat::Windows, "\\\\server", "\\\\s"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Str(Path::Directory(S(c.path), c.format)), c.expected)
            << c.path << " format " << (int)c.format;
    EXPECT_EQ(Str(Path::Filename("foo"_s)), "foo");
    EXPECT_EQ(Str(Path::Filename("/a/b.txt"_s)), "b.txt");
}

struct AbsoluteCase {
    PathFormat format;
    char const* path;
    bool absolute;
};

TEST(PathAbsolute, PerFormat) {
    // Windows wants a drive with a separator after it, or two leading separators; "C:" alone and a
    // single leading slash are both relative there.
    AbsoluteCase const cases[] = {
        {PathFormat::Unix, "/", true},           {PathFormat::Unix, "", false},
        {PathFormat::Unix, "a/b", false},        {PathFormat::Automatic, "/x", true},
        {PathFormat::Unix, "C:/x", false},       {PathFormat::Windows, "C:/x", true},
        {PathFormat::Windows, "x:\\", true},     {PathFormat::Windows, "//name", true},
        {PathFormat::Windows, "\\\\name", true}, {PathFormat::Windows, "C:", false},
        {PathFormat::Windows, "/x", false},      {PathFormat::Windows, "\\x", false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Path::IsAbsolute(S(c.path), c.format), c.absolute) << c.path;
        auto view = AbsolutePath::Create(S(c.path), c.format);
        // Create must agree with IsAbsolute. The ASSERT also guards the dereference below, which
        // needs a value.
        ASSERT_EQ(view.HasValue(), c.absolute) << c.path;
        if (c.absolute) {
            EXPECT_EQ(view->data(), c.path); // a view of the same text
        }
    }
}

TEST(DynamicAbsolutePathTest, CreateCopiesAndConversion) {
    // Text beginning with '/' is taken over as it is, without normalising.
    DynamicArray<char> text(S("/x/../y"), DefaultAllocator());
    // Noted before the move, so that the check on data() below can tell a take-over of the buffer
    // from a copy with equal text.
    char const* const storage = text.data();
    auto taken = DynamicAbsolutePath::Create(std::move(text));
    ASSERT_FALSE(taken.HasError());
    EXPECT_EQ(Str(taken.Value().Text()), "/x/../y");
    EXPECT_EQ(taken.Value().data(), storage);
    EXPECT_EQ(text.size(), 0u);

    char cwd[PATH_MAX];
    // The expected texts for relative input are built from the real working directory, since
    // conversion starts from it.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // "~" and "~/docs" expand from this home, while "~root/a" must still come out as "/root/a". An
    // unknown user name is no error: the text is treated as an ordinary relative name below the
    // working directory.
    Platform::KnownFolders::SetUserHomeForTesting("/home/tester");
    struct Case {
        char const* text;
        std::string expected;
    } const cases[] = {
        {"x", std::string(cwd) + "/x"}, {"x//y/", std::string(cwd) + "/x/y"},
        {"~", "/home/tester"},          {"~/docs", "/home/tester/docs"},
        {"~root/a", "/root/a"},         {"~no-such-user-here/a", std::string(cwd) + "/~no-such-user-here/a"},
    };
    for (auto const& c : cases) {
        DynamicArray<char> relative(S(c.text), DefaultAllocator());
        // std::move is only a cast. A relative text has to be rebuilt as a new path, so the source
        // array is left full, unlike the absolute text above.
        auto converted = DynamicAbsolutePath::Create(std::move(relative));
        ASSERT_FALSE(converted.HasError()) << c.text;
        EXPECT_EQ(Str(converted.Value().Text()), c.expected);
        EXPECT_EQ(Str(relative), c.text); // a failed take-over leaves the text with its owner
    }
    Platform::KnownFolders::SetUserHomeForTesting(nullptr);

    auto empty = ConvertToAbsolutePath({});
    ASSERT_TRUE(empty.HasError());
    EXPECT_TRUE(empty.GetError() == InvalidArguments);
    EXPECT_NE(std::string(empty.GetError().extra_debug_info).find("ConvertToAbsolutePath path is empty"),
              std::string::npos);

    // Text that is no UTF-8, and a NUL that would cut the path short.
    for (std::string const& bad_text : {std::string{'a', '\xff', 'b'}, std::string{'/', 'a', '\0', 'b'}}) {
        // The length is passed explicitly; a null-terminated view would end before the embedded
        // NUL and hide it from the check.
        auto bad = ConvertToAbsolutePath({bad_text.data(), bad_text.size()});
        ASSERT_TRUE(bad.HasError());
        EXPECT_STREQ(bad.GetError().type->CodeTypeId(), ""); // no platform error was given
        EXPECT_NE(std::string(bad.GetError().extra_debug_info).find("ls_filesystem_mac"), std::string::npos);
    }

    // Cloning an empty path must not allocate: the data pointer stays null and the capacity zero.
    auto empty_clone = DynamicAbsolutePath::CreateUnchecked({}, DefaultAllocator()).TClone();
    EXPECT_EQ(empty_clone.data(), nullptr);
    EXPECT_EQ(empty_clone.m_capacity, 0u);
    auto clone = DynamicAbsolutePath::CreateUnchecked("ab"_s, DefaultAllocator()).Clone(k_clone_default);
    EXPECT_EQ(clone.m_capacity, 4u);
    EXPECT_EQ(Str(clone.Text()), "ab");
}

TEST(AtomicDynamicAbsolutePathTest, MoveAssignmentTakesTheValue) {
    AtomicDynamicAbsolutePath a, b;
    b.value = DynamicAbsolutePath::CreateUnchecked("/from"_s, DefaultAllocator());
    a.value = DynamicAbsolutePath::CreateUnchecked("/old"_s, DefaultAllocator());
    a = std::move(b);
    EXPECT_EQ(Str(a.value.Text()), "/from");
    EXPECT_EQ(b.value.size(), 0u);
    // Both mutexes were released.
    EXPECT_TRUE(a.mutex.TryLock());
    // TryLock would fail here if the move assignment still held the lock. Success takes the mutex,
    // hence the Unlock calls before both objects are destroyed.
    EXPECT_TRUE(b.mutex.TryLock());
    a.mutex.Unlock();
    b.mutex.Unlock();
}

} // namespace
