/*
 * Checks that a library record owns its two texts through appending, growth, cloning and moving,
 * by giving each kind of block its own recording allocator and looking at what came back at the
 * end.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/recording_allocator.h"
#include "nimbra_installed_library_info.h"

namespace {

using Nimbra::InstalledLibraryInfo;

InstalledLibraryInfo Record(char const* name, char const* path, LS::Allocator& a) {
    return {LS::DynamicArray<char>(LS::FromNullTerminated(name), a),
            LS::DynamicArray<char>(LS::FromNullTerminated(path), a)};
}

std::string Text(LS::DynamicArray<char> const& s) {
    return {s.data(), s.size()};
}

TEST(InstalledLibraryInfo, ListsOwnMoveAndCloneTheirTexts) {
    // Declared outside the inner block so that they outlive the list, the clone and the moved
    // record, whose destructors free into them before the counts are read.
    RecordingAllocator texts, storage, clones;
    {
        LS::DynamicArray<InstalledLibraryInfo> list(storage);
        list.Append(Record("Strings", "/libs/strings", texts));
        list.Append(Record("", "", texts)); // kept as it is
        for (int i = 0; i < 5; ++i)         // growing relocates the records by moving them
            list.Append(Record("Piano", "/libs/piano", texts));
        ASSERT_EQ(list.size(), 7u);
        EXPECT_EQ(Text(list[0].name), "Strings");
        EXPECT_EQ(Text(list[0].path), "/libs/strings");
        EXPECT_TRUE(list[1].name.empty() && list[1].path.empty());
        EXPECT_EQ(Text(list[6].path), "/libs/piano");

        auto copy = list.Clone(LS::CloneInto(clones));
        EXPECT_EQ(Text(copy[0].name), "Strings");
        EXPECT_EQ(copy[0].name.m_allocator, &clones);
        EXPECT_NE(copy[0].name.data(), list[0].name.data());

        InstalledLibraryInfo moved(std::move(list[0]));
        EXPECT_EQ(Text(moved.name), "Strings");
        EXPECT_TRUE(list[0].name.empty() && list[0].path.empty());
    }
    // Every text and every block of storage went back where it came from.
    for (auto* a : {&texts, &storage, &clones}) {
        EXPECT_TRUE(a->live.empty());
        EXPECT_EQ(a->mismatched_frees, 0);
    }
    // Seven records less the empty one make 6 * 2 = 12. Growth or a move that copied the texts
    // would free more, and empty texts must allocate nothing.
    EXPECT_EQ(texts.frees.size(), 12u) << "two texts per non-empty record";
}

} // namespace
