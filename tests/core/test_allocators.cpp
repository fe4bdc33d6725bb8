/*
 * Checks the allocators on exact addresses, sizes and fill levels: the bump helpers, the
 * fixed-size, arena, page and general-purpose allocators, and the thread's temporary allocator
 * with its scopes. A recording allocator stands behind the bump and arena tests, so they can see
 * what was requested and freed. The page and temporary allocator tests ask the kernel instead
 * whether memory is still mapped. Tests on the main thread share its temporary allocator, so they
 * compare with a level taken at their start, while those about a thread's start and end run in
 * threads of their own.
 */
#include "core/ls_allocators.h"
#include "core/ls_assert.h"
#include "core/ls_dynamic_array.h"
#include "core/ls_optional.h"

#include "recording_allocator.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

// Let an absurd malloc return null under AddressSanitizer, as it does without it.
extern "C" char const* __asan_default_options() {
    // AbsurdSizesReachTheReport depends on this: by default the sanitizer would stop the process
    // before the allocator could see the null and report it.
    return "allocator_may_return_null=1";
}

namespace {

constexpr usize k_buffer = 64;

// None and Null both pass an empty existing block; Null additionally expects a null result, for
// its request of size 0.
enum class Block { None, Null, InBuffer, Outside };

struct BumpCase {
    char const* name;
    Block block;
    usize block_offset; // InBuffer: where the existing block starts
    usize block_size;
    // The fill level before the call; a block is the last one when it ends exactly here.
    usize used;
    usize size;
    usize alignment;
    // Otherwise the offset in the buffer at which the result must start.
    long expected_offset; // -1: the fallback's block
    usize expected_used;
    bool expect_copy; // the live bytes appear at a new address
};

TEST(Bump, RulesTable) {
    // In the second row the block ends at 16 + 8 = 24, the fill level, so it grows in place to 16
    // + 48 = 64, the very end. In the third, 48 + 20 = 68 passes the end: the fallback serves it
    // and the level stays 56. In the sixth the block ends at 8 while the level is 20, so a new
    // block starts at 24, the next multiple of 8, and ends at 36.
    BumpCase const cases[] = {
        {"grow last block in place", Block::InBuffer, 0, 8, 8, 24, 1, 0, 24, false},
        {"grow last block to the buffer end", Block::InBuffer, 16, 8, 24, 48, 1, 16, 64, false},
        {"last block too big for the buffer falls back, copied", Block::InBuffer, 48, 8, 56, 20, 1, -1, 56,
         true},
        {"reuse a block big enough", Block::InBuffer, 0, 16, 32, 8, 1, 0, 32, false},
        {"misaligned block is carved anew", Block::InBuffer, 1, 8, 32, 8, 4, 32, 40, true},
        {"carve behind a block that is not last", Block::InBuffer, 0, 8, 20, 12, 8, 24, 36, true},
        {"carve a fresh block aligned", Block::None, 0, 0, 3, 4, 4, 4, 8, false},
        {"exact fit at the buffer end", Block::None, 0, 0, 0, 64, 1, 0, 64, false},
        {"one byte more goes to the fallback", Block::None, 0, 0, 0, 65, 1, -1, 0, false},
        {"null block of size 0 skips to the fallback", Block::Null, 0, 0, 10, 0, 1, -1, 10, false},
        {"block outside goes to the fallback unchanged", Block::Outside, 0, 8, 64, 32, 1, -1, 64, true},
    };
    for (BumpCase const& c : cases) {
        SCOPED_TRACE(c.name);
        // The alignment of 16 makes an aligned offset an aligned address too, for the alignments
        // used in the table.
        alignas(16) u8 buffer[k_buffer] = {};
        RecordingAllocator fallback;
        LS::ExistingMemory existing{};
        // Sixteen bytes cover the largest block in the table. They are distinct and not zero, so
        // the zeroed buffer cannot pass for a copy.
        u8 pattern[16];
        for (usize i = 0; i < sizeof pattern; ++i)
            pattern[i] = static_cast<u8>(0xA0 + i);
        if (c.block == Block::InBuffer) {
            existing = {{buffer + c.block_offset, c.block_size}, c.block_size, nullptr};
            std::memcpy(buffer + c.block_offset, pattern, c.block_size);
        } else if (c.block == Block::Outside) {
            LS::Span<u8> b = fallback.AllocateRaw({}, c.block_size, 1);
            std::memcpy(b.m_data, pattern, c.block_size);
            existing = {b, c.block_size, nullptr};
        }
        // Setting up an outside block has already called the fallback once, so the checks below
        // count from here.
        int const fallback_calls_before = fallback.calls;
        usize used = c.used;
        LS::Span<u8> r = LS::HandleBumpAllocationWithFallback({buffer, k_buffer}, used, existing, c.size,
                                                              c.alignment, &fallback);
        EXPECT_EQ(used, c.expected_used);
        if (c.expected_offset >= 0) {
            EXPECT_EQ(r.m_data, buffer + c.expected_offset);
            EXPECT_EQ(fallback.calls, fallback_calls_before);
        } else {
            // calls also counts requests of size 0, which the requests list leaves out; the null
            // row needs that.
            ASSERT_EQ(fallback.calls, fallback_calls_before + 1);
            if (c.size) {
                EXPECT_TRUE(fallback.live.count(r.m_data));
                // Inside blocks are copied by the bump step; outside ones travel with the request.
                EXPECT_EQ(fallback.had_existing.back(), c.block == Block::Outside);
            }
        }
        EXPECT_GE(r.m_size, c.size);
        if (c.expect_copy || c.block == Block::InBuffer) {
            ASSERT_NE(r.m_data, nullptr);
            EXPECT_EQ(std::memcmp(r.m_data, pattern, c.block_size), 0);
            // This holds for the outside block as well, because the recording allocator takes the
            // new block before it frees the old one.
            EXPECT_EQ(r.m_data != existing.memory.m_data, c.expect_copy);
        }
        if (c.block == Block::Null) {
            EXPECT_EQ(r.m_data, nullptr);
        }
        // A result inside the buffer is unknown to the fallback, which then just counts a mismatch
        // that this test does not look at.
        fallback.Free(r);
    }
}

TEST(Bump, FreeAndShrinkOnlyMoveTheLastBlock) {
    alignas(16) u8 buffer[k_buffer];
    LS::Span<u8> const buf{buffer, k_buffer};
    // The fallback is null throughout, as the blocks used here all lie inside the buffer.
    usize used = 32;
    // Not the last block: nothing changes.
    LS::HandleBumpFreeWithFallback({buffer, 8}, buf, used, nullptr);
    EXPECT_EQ(used, 32u);
    EXPECT_EQ(LS::HandleBumpShrinkWithFallback({buffer, 8}, 4, buf, used, nullptr).m_size, 4u);
    EXPECT_EQ(used, 32u);
    // The last block.
    EXPECT_EQ(LS::HandleBumpShrinkWithFallback({buffer + 16, 16}, 6, buf, used, nullptr).m_size, 6u);
    EXPECT_EQ(used, 22u);
    // Asking a "shrink" for more than the block never hands out more than the block.
    EXPECT_EQ(LS::HandleBumpShrinkWithFallback({buffer + 16, 6}, 40, buf, used, nullptr).m_size, 6u);
    EXPECT_EQ(used, 22u);
    LS::HandleBumpFreeWithFallback({buffer + 16, 6}, buf, used, nullptr);
    EXPECT_EQ(used, 16u);
}

TEST(Bump, FixedSizeBufferEndAndFallback) {
    RecordingAllocator fallback;
    LS::FixedSizeAllocator<760> a(&fallback);
    LS::Span<u8> first = a.AllocateRaw({}, 10, 1);
    std::memcpy(first.m_data, "0123456789", 10);
    LS::Span<u8> exact = a.AllocateRaw({}, 744, 16); // aligned 16 + 744 = 760
    EXPECT_EQ(exact.m_data, a.buffer + 16);
    EXPECT_TRUE(fallback.requests.empty());
    a.Free(exact);
    // From offset 0, 751 bytes would fit into 760, but first no longer counts as the last block:
    // the bytes skipped to align exact stay taken after it is freed.
    LS::Span<u8> over = a.AllocateRaw({first, 10, nullptr}, 751, 1); // 10 + 751 = 761
    ASSERT_EQ(fallback.requests.size(), 1u);
    // The bytes are copied from the buffer by the fixed-size allocator itself, so the fallback
    // sees a plain new request.
    EXPECT_FALSE(fallback.had_existing[0]);
    EXPECT_EQ(std::memcmp(over.m_data, "0123456789", 10), 0);
    a.Free(over);
    EXPECT_TRUE(fallback.live.empty());
    // first still lies in the buffer.
    EXPECT_FALSE(a.ContainsNoData());
}

TEST(Arena, RegionSizesOverGrowths) {
    // Declared outside the block below so that it outlives the arenas, whose destructors free into
    // it.
    RecordingAllocator child;
    {
        LS::ArenaAllocator arena(child);
        EXPECT_TRUE(child.requests.empty());
        LS::Span<u8> a = arena.AllocateRaw({}, 10, 1);
        EXPECT_EQ(arena.NewestUsable().m_size, 64u);
        EXPECT_EQ(a.m_data, arena.NewestUsable().m_data);
        // 10 + 54 = 64 leaves no room, so the next request needs a new region.
        arena.AllocateRaw({}, 54, 1); // fills the region
        LS::Span<u8> b = arena.AllocateRaw({}, 20, 1);
        // One and a half times the region before: 64 gives 96, and later 500 gives 750. A request
        // above that, like the 500 after 96, sets the size itself.
        EXPECT_EQ(arena.NewestUsable().m_size, 96u);
        arena.AllocateRaw({}, 76, 1); // fills it
        arena.AllocateRaw({}, 500, 1);
        EXPECT_EQ(arena.NewestUsable().m_size, 500u);
        arena.AllocateRaw({}, 10, 1); // the 500-byte region is full: a new one
        EXPECT_EQ(arena.NewestUsable().m_size, 750u);
        // The child is asked for 32 bytes more than the usable size each time: 64 + 32, 96 + 32,
        // 500 + 32 and 750 + 32.
        EXPECT_EQ(child.requests, (std::vector<usize>{96, 128, 532, 782}));
        for (usize alignment : child.alignments)
            EXPECT_EQ(alignment, 16u);

        // Blocks that are not last in the newest region stay until FreeAll.
        usize const used = arena.used;
        arena.Free(a);
        arena.Free(b);
        EXPECT_EQ(arena.Shrink(b, 5).m_size, 5u);
        EXPECT_EQ(arena.used, used);

        LS::ArenaAllocator moved(std::move(arena));
        // The emptied arena must not free the regions a second time when both go out of scope.
        EXPECT_EQ(arena.newest, nullptr);
        EXPECT_EQ(child.frees.size(), 0u);
    }
    // Regions go back newest first, each with the size it was requested with.
    EXPECT_EQ(child.frees, (std::vector<usize>{782, 532, 128, 96}));
    EXPECT_EQ(child.mismatched_frees, 0);
    EXPECT_TRUE(child.live.empty());
}

bool Mapped(u8* p, usize bytes) {
    // mincore writes one byte per page, so a mapped range may span 16 pages at most, and p must be
    // page-aligned.
    unsigned char vec[16];
    int const r = mincore(p, bytes, vec);
    // ENOMEM is how mincore reports an unmapped page in the range; a different error means the
    // question was wrong. A false result therefore says that at least one page is unmapped, not
    // that all are.
    EXPECT_TRUE(r == 0 || errno == ENOMEM);
    return r == 0;
}

TEST(Pages, RoundingAndShrink) {
    LS::PageAllocator& pages = LS::PageAllocator::GlobalInstance();
    usize const page = LS::GetSystemStats().page_size;
    ASSERT_GE(page, 4096u);

    LS::Span<u8> one = pages.AllocateRaw({}, 1, 1);
    EXPECT_EQ(one.m_size, page);
    // The block is already a whole page, so growing from 1 byte to a page hands back the same
    // memory.
    EXPECT_EQ(pages.AllocateRaw({one, 1, nullptr}, page, 1).m_data, one.m_data);
    // Size 0 keeps the block here, unlike the general-purpose allocator, which frees it.
    EXPECT_EQ(pages.AllocateRaw({one, 1, nullptr}, 0, 1).m_data, one.m_data);
    one.m_data[0] = 42;
    LS::Span<u8> grown = pages.AllocateRaw({one, 1, nullptr}, 3 * page + 1, 1);
    // 3 * page + 1 bytes round up to four pages.
    EXPECT_EQ(grown.m_size, 4 * page);
    EXPECT_EQ(grown.m_data[0], 42);
    EXPECT_FALSE(Mapped(one.m_data, page)); // the old block was given back
    std::memset(grown.m_data, 1, grown.m_size);

    // A "shrink" to more than the block keeps the block as it is.
    EXPECT_EQ(pages.Shrink(grown, 5 * page).m_size, 4 * page);
    LS::Span<u8> kept = pages.Shrink(grown, page);
    EXPECT_EQ(kept.m_size, page);
    EXPECT_TRUE(Mapped(kept.m_data, page));
    // Shrinking unmaps the three pages at the end while the first stays where it was.
    EXPECT_FALSE(Mapped(kept.m_data + page, 3 * page));
    LS::Span<u8> none = pages.Shrink(kept, 0);
    EXPECT_EQ(none.m_size, 0u);
    EXPECT_FALSE(Mapped(kept.m_data, page));
    pages.Free(none); // nothing left to unmap
    pages.Free({});
    EXPECT_TRUE(pages.ContainsNoData());
}

TEST(GeneralPurpose, SizeZeroFreesAndMoveFunctionRuns) {
    LS::GeneralPurposeAllocator& gpa = LS::GeneralPurposeAllocator::GlobalInstance();
    LS::Span<u8> b = gpa.AllocateRaw({}, 16, 1);
    std::memcpy(b.m_data, "abcdefgh", 8);
    // Static because the lambda must convert to a plain function pointer and so cannot capture a
    // local; it is reset below since a static is initialised just once, even if the test is
    // repeated.
    static int moved_bytes;
    moved_bytes = 0;
    auto move = [](void* d, void* s, usize n) {
        moved_bytes = static_cast<int>(n);
        std::memcpy(d, s, n);
    };
    LS::Span<u8> c = gpa.AllocateRaw({b, 8, move}, 64, 1);
    // The function receives the 8 bytes in use, not the block's 16.
    EXPECT_EQ(moved_bytes, 8);
    EXPECT_EQ(std::memcmp(c.m_data, "abcdefgh", 8), 0);
    LS::Span<u8> d = gpa.AllocateRaw({c, 8, nullptr}, 128, 1); // realloc carries the bytes
    EXPECT_EQ(std::memcmp(d.m_data, "abcdefgh", 8), 0);
    EXPECT_EQ(gpa.AllocateRaw({d, 8, nullptr}, 0, 1).m_data, nullptr); // freed (the leak check sees it)
}

TEST(TempAllocator, ScopesGiveBackInnermostFirst) {
    LS::ThreadTempAllocator& temp = LS::TempAllocator();
    // Earlier tests may have left the level above 0.
    u64 const start = temp.used;
    {
        LS::ScopedTempAllocatorUsage outer;
        temp.AllocateRaw({}, 100, 1);
        u64 const after_outer = temp.used;
        // At least 100, since alignment may add padding.
        EXPECT_GE(after_outer, start + 100);
        {
            LS::ScopedTempAllocatorUsage inner;
            temp.AllocateRaw({}, 200, 8);
            EXPECT_GE(temp.used, after_outer + 200);
        }
        // Back to the outer scope's level, not to start: the inner scope undoes just what was
        // taken inside it.
        EXPECT_EQ(temp.used, after_outer);
    }
    EXPECT_EQ(temp.used, start);
    EXPECT_GE(temp.buffer.m_size, LS::k_default_temp_allocator_size);
    EXPECT_EQ(temp.buffer.m_size % LS::GetSystemStats().page_size, 0u);
}

// Whether the page holding p is mapped.
bool PageMapped(u8* p) {
    usize const page = LS::GetSystemStats().page_size;
    // mincore refuses an address inside a page, so p is rounded down: with 4096-byte pages, 0x5010
    // becomes 0x5000.
    return Mapped(reinterpret_cast<u8*>(reinterpret_cast<std::uintptr_t>(p) / page * page), 1);
}

// The process's mapped bytes (the size of its address space), as the kernel counts them.
usize MappedBytes() {
    unsigned long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    // The first number in statm is the total size in pages. A result of 0 means it could not be
    // read.
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
    return pages * LS::GetSystemStats().page_size;
}

// Fills `n` small blocks well past the buffer; returns the bytes asked for.
usize OverflowWithSmallBlocks(int n, usize each) {
    for (int i = 0; i < n; ++i)
        std::memset(LS::TempAllocator().AllocateRaw({}, each, 8).m_data, 0xAB, each);
    // Padding is not counted: a 100-byte block aligned to 8 may take up 104.
    return static_cast<usize>(n) * each;
}

TEST(TempAllocator, AScopeThatOverflowsGivesTheMemoryBack) {
    usize const before = MappedBytes();
    ASSERT_NE(before, 0u);
    // Declared outside the scope so that its address can still be asked about after the scope has
    // ended.
    LS::Span<u8> large{};
    {
        LS::ScopedTempAllocatorUsage scope;
        usize const asked = OverflowWithSmallBlocks(40000, 100);
        large = LS::TempAllocator().AllocateRaw({}, usize(4) << 20, 16);
        std::memset(large.m_data, 1, large.m_size);
        usize const inside = MappedBytes() - before;
        EXPECT_GE(inside, asked);
        // Many allocations per mapping, not a page each (that would be 160 MB here).
        EXPECT_LE(inside, 3 * asked + large.m_size) << inside;
    }
    EXPECT_FALSE(PageMapped(large.m_data));
    // The figure covers the whole process, so 1 MiB is left for mappings that have nothing to do
    // with the scope.
    EXPECT_LE(MappedBytes(), before + (usize(1) << 20)) << MappedBytes() - before;

    // Outside any scope an overflowing block is its own and goes back when freed, as before.
    LS::Span<u8> unscoped = LS::TempAllocator().AllocateRaw({}, usize(1) << 20, 16);
    EXPECT_TRUE(PageMapped(unscoped.m_data));
    LS::TempAllocator().Free(unscoped);
    EXPECT_FALSE(PageMapped(unscoped.m_data));
}

TEST(TempAllocator, NestedScopesGiveBackOnlyTheirOwn) {
    usize const before = MappedBytes();
    {
        LS::ScopedTempAllocatorUsage outer;
        OverflowWithSmallBlocks(2000, 100);
        LS::Span<u8> const kept = LS::TempAllocator().AllocateRaw({}, 1000, 8);
        std::memset(kept.m_data, 0x5A, kept.m_size);
        usize const after_outer = MappedBytes();
        // A round asks for 2000000 bytes, so even one that was not given back would break the 1
        // MiB limit checked after the loop.
        for (int round = 0; round < 3; ++round) {
            LS::ScopedTempAllocatorUsage inner;
            OverflowWithSmallBlocks(20000, 100);
            EXPECT_GE(MappedBytes(), after_outer + 2000000);
        }
        EXPECT_LE(MappedBytes(), after_outer + (usize(1) << 20));
        // The outer scope's block survived the inner ones and nothing carved since overlaps it.
        OverflowWithSmallBlocks(2000, 100);
        for (usize i = 0; i < kept.m_size; ++i)
            ASSERT_EQ(kept.m_data[i], 0x5A) << i;
    }
    EXPECT_LE(MappedBytes(), before + (usize(1) << 20));
}

// An array made before a scope and grown inside it must stay valid until its own scope ends: its
// new memory may not be given back by the inner scope.
TEST(TempAllocator, AnArrayFromAnOuterScopeGrownInAnInnerOneOutlivesIt) {
    // The rows vary where the array starts and whether it can grow in place. A nonzero inner_first
    // puts another block behind the array, which then has to move.
    struct Case {
        char const* name;
        bool scoped;        // the array's own scope (else it is made outside every scope)
        usize outer_fill;   // bytes the outer scope takes first (past the buffer: the array lives
                            // in an overflow block)
        usize inner_first;  // bytes the inner scope takes before the array grows
        usize inner_growth; // bytes appended inside the inner scope
    } const cases[] = {
        {"last in the buffer, grown in place", true, 0, 0, 2000},
        {"in the buffer, grown past it", true, 0, 100, 200000},
        {"in an overflow block, grown in it", true, 20000, 0, 1000},
        {"in an overflow block, moved", true, 20000, 30000, 5000},
        {"made outside every scope", false, 0, 10, 100000},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Optional, so that the scope can be left out for the unscoped row and otherwise lasts
        // until after text is destroyed.
        LS::Optional<LS::ScopedTempAllocatorUsage> own;
        if (c.scoped) own.Emplace();
        {
            if (c.outer_fill) OverflowWithSmallBlocks(static_cast<int>(c.outer_fill / 100), 100);
            LS::DynamicArray<char> text{LS::TempAllocator()};
            for (int i = 0; i < 100; ++i)
                text.Append(static_cast<char>('a' + i % 26));
            {
                LS::ScopedTempAllocatorUsage inner;
                if (c.inner_first) LS::TempAllocator().AllocateRaw({}, c.inner_first, 1);
                // i goes on from 100, so one formula describes the whole text: the first letter
                // added here is 'a' + 100 % 26, a 'w'.
                for (usize i = 100; i < 100 + c.inner_growth; ++i)
                    text.Append(static_cast<char>('a' + i % 26));
            }
            // Whatever the inner scope gave back is taken again and overwritten.
            OverflowWithSmallBlocks(3000, 100);
            {
                LS::ScopedTempAllocatorUsage again;
                OverflowWithSmallBlocks(3000, 100);
            }
            ASSERT_EQ(text.size(), 100 + c.inner_growth);
            // Letters from before and after the growth are both checked, so a lost copy shows as
            // well as memory given back too early.
            for (usize i = 0; i < text.size(); ++i)
                ASSERT_EQ(text[i], static_cast<char>('a' + i % 26)) << i;
            text.Append('!'); // and it still grows
        }
    }
}

TEST(TempAllocator, AThreadGivesBackItsOverflowWhenItEnds) {
    // Kept outside the thread because the addresses are checked after it is gone.
    LS::Span<u8> unscoped{}, scoped{};
    std::thread t([&] {
        unscoped = LS::TempAllocator().AllocateRaw({}, usize(1) << 20, 16); // never freed
        LS::ScopedTempAllocatorUsage scope;
        OverflowWithSmallBlocks(1000, 100);
        scoped = LS::TempAllocator().AllocateRaw({}, 300000, 16);
    });
    // Once join returns, the thread's own objects have been destroyed, and its temporary allocator
    // with them.
    t.join();
    EXPECT_FALSE(PageMapped(unscoped.m_data));
    EXPECT_FALSE(PageMapped(scoped.m_data));
}

TEST(TempAllocator, ScopedDefaultAndCloneStrategy) {
    RecordingAllocator mine;
    RecordingAllocator source;
    LS::Allocator* const original = &LS::DefaultAllocator();
    EXPECT_EQ(original, &LS::GeneralPurposeAllocator::GlobalInstance());
    {
        LS::ScopedAllocator scope(mine);
        EXPECT_EQ(&LS::DefaultAllocator(), &mine);
        struct Case {
            u32 kind;
            LS::Allocator* src;
            // Kind 1 gives the current default, here mine, and kind 2 the temporary allocator.
            // Kind 3 gives the source's allocator, or the default when that is null. The unknown
            // kind 7 gives the default too.
            LS::Allocator* expected;
        } const cases[] = {
            {0, &source, &source}, // the stored allocator (set below to `source`)
            {1, &source, &mine},   {2, &source, &LS::TempAllocator()},
            {3, &source, &source}, {3, nullptr, &mine},
            {7, &source, &mine},
        };
        for (Case const& c : cases) {
            LS::CloneStrategy s{c.kind == 0 ? &source : nullptr, c.kind};
            EXPECT_EQ(&s.Get(c.src), c.expected) << "kind " << c.kind;
        }
    }
    // The end of the scope must put the previous default back, or later tests would run on a
    // destroyed allocator.
    EXPECT_EQ(&LS::DefaultAllocator(), original);
}

TEST(TempAllocator, ThreadStartSettingsAndRelease) {
    // A thread may take a smaller buffer at start; it gives the buffer back when it ends.
    usize const page = LS::GetSystemStats().page_size;
    LS::Span<u8> small{};
    LS::Span<u8> lazy{};
    std::thread t1([&] {
        LS::PrepareThreadTempAllocator(4096, true);
        // With true the buffer exists at once, without a first allocation.
        small = LS::TempAllocator().buffer;
    });
    t1.join();
    std::thread t2([&] {
        LS::PrepareThreadTempAllocator(0, false);
        // With false there is no buffer until the first allocation, which then makes one of the
        // default size, as the 0 names none.
        EXPECT_EQ(LS::TempAllocator().buffer.m_size, 0u);
        LS::TempAllocator().AllocateRaw({}, 1, 1);
        lazy = LS::TempAllocator().buffer;
    });
    t2.join();
    // Sizes round up to whole pages: 4096 stays 4096 with pages of that size, but becomes 16384
    // when a page has 16384 bytes.
    EXPECT_EQ(small.m_size, (4096 + page - 1) / page * page);
    EXPECT_EQ(lazy.m_size, (LS::k_default_temp_allocator_size + page - 1) / page * page);
    EXPECT_FALSE(Mapped(small.m_data, small.m_size));
    EXPECT_FALSE(Mapped(lazy.m_data, lazy.m_size));
}

// Relies on a failed assertion throwing a runtime_error whose text is the report. A call that
// returns normally gives "no exception", which fails the comparisons with a readable message.
std::string FatalText(void (*f)()) {
    try {
        f();
    } catch (std::runtime_error const& e) {
        return e.what();
    }
    return "no exception";
}

TEST(Fatal, AbsurdSizesReachTheReport) {
    std::string const malloc_report =
        FatalText([] { LS::GeneralPurposeAllocator::GlobalInstance().AllocateRaw({}, usize{1} << 60, 1); });
    // rfind from position 0 finds the text only at the very start, so this tests the prefix and
    // leaves the path that follows open.
    EXPECT_EQ(malloc_report.rfind("[ASSERTION FAILED]: assert-not-reached,  \"malloc failed\"\n  in \"", 0),
              0u)
        << malloc_report;
    std::string const mmap_report =
        FatalText([] { LS::PageAllocator::GlobalInstance().AllocateRaw({}, usize{1} << 60, 1); });
    EXPECT_EQ(mmap_report.rfind("[ASSERTION FAILED]: p != MAP_FAILED,  \"mmap failed\"\n  in \"", 0), 0u)
        << mmap_report;
    // The line number itself is left out, so editing the allocators does not break the test.
    EXPECT_NE(mmap_report.find("ls_allocators.cpp\", line "), std::string::npos) << mmap_report;
    EXPECT_NE(mmap_report.find("\n  function \"AllocateRaw\"\n"), std::string::npos) << mmap_report;
}

} // namespace
