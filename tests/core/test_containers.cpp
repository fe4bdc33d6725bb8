#include "core/ls_atomic_dynamic_array.h"
#include "core/ls_dynamic_array.h"
#include "core/ls_exit_scope.h"
#include "core/ls_function.h"
#include "core/ls_shared_pointer.h"

#include "recording_allocator.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using CharArray = LS::DynamicArray<char>;

std::string Text(LS::Span<char const> s) {
    return {s.data(), s.size()};
}

TEST(DynamicArray, GrowthSequence) {
    RecordingAllocator a;
    {
        LS::DynamicArray<int> ints(a);
        std::vector<usize> capacities;
        for (int i = 0; i < 19; ++i) {
            ints.Append(int{i});
            if (capacities.empty() || capacities.back() != ints.m_capacity)
                capacities.push_back(ints.m_capacity);
        }
        EXPECT_EQ(capacities, (std::vector<usize>{4, 6, 9, 13, 19}));
        for (int i = 0; i < 19; ++i)
            EXPECT_EQ(ints[i], i);

        // A span appended to a full array asks for max(1.5 x capacity, needed) at once.
        CharArray text(a);
        text.Append("abc"_s);
        EXPECT_EQ(text.m_capacity, 4u);
        text.Append("de"_s);
        EXPECT_EQ(text.m_capacity, 6u);
        text.Append("0123456789"_s);
        EXPECT_EQ(text.m_capacity, 15u);
        EXPECT_EQ(Text(text), "abcde0123456789");
        // Appending part of itself survives the move of its memory.
        text.Append(text.Items().SubSpan(0, 5));
        EXPECT_EQ(Text(text), "abcde0123456789abcde");
    }
    EXPECT_TRUE(a.live.empty());
    EXPECT_EQ(a.mismatched_frees, 0);
}

TEST(DynamicArray, MisalignedMemoryReallocates) {
    alignas(16) u8 storage[64];
    RecordingAllocator a;
    LS::DynamicArray<u32> ints(a);
    // Memory that is not aligned for the type, with room to spare: the next append moves it.
    ints.m_data = {reinterpret_cast<u32*>(storage + 1), 0};
    ints.m_capacity = 8;
    ints.Append(7u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ints.data()) % alignof(u32), 0u);
    EXPECT_EQ(a.requests.size(), 1u);
    EXPECT_EQ(ints[0], 7u);
}

TEST(DynamicArray, MoveAssignmentCases) {
    RecordingAllocator a;
    RecordingAllocator b;
    {
        // 1. Empty source: the destination keeps its memory.
        CharArray dest(a);
        dest.Append("hello"_s);
        u8* const memory = reinterpret_cast<u8*>(dest.data());
        CharArray empty(a);
        dest = std::move(empty);
        EXPECT_EQ(dest.size(), 0u);
        EXPECT_EQ(reinterpret_cast<u8*>(dest.data()), memory);
        EXPECT_EQ(a.frees.size(), 0u);

        // 2. Same allocator: the memory changes hands.
        CharArray src(a);
        src.Append("world"_s);
        char* const src_memory = src.data();
        dest = std::move(src);
        EXPECT_EQ(dest.data(), src_memory);
        EXPECT_EQ(Text(dest), "world");
        EXPECT_EQ(src.data(), nullptr);
        EXPECT_EQ(src.m_capacity, 0u);
        EXPECT_EQ(a.frees.size(), 1u); // dest's old memory

        // 3. Different allocators: elements are moved across; the source keeps its memory.
        LS::DynamicArray<CharArray> lists_a(a);
        LS::DynamicArray<CharArray> lists_b(b);
        lists_b.Append(CharArray("x"_s, b));
        lists_b.Append(CharArray("yz"_s, b));
        lists_a = std::move(lists_b);
        ASSERT_EQ(lists_a.size(), 2u);
        EXPECT_EQ(Text(lists_a[1]), "yz");
        EXPECT_EQ(lists_b.size(), 0u);
        EXPECT_NE(lists_b.data(), nullptr);
        EXPECT_EQ(lists_a.m_allocator, &a);

        // Self-assignment changes nothing.
        CharArray& alias = dest;
        dest = std::move(alias);
        EXPECT_EQ(Text(dest), "world");
    }
    EXPECT_TRUE(a.live.empty());
    EXPECT_TRUE(b.live.empty());
    EXPECT_EQ(a.mismatched_frees + b.mismatched_frees, 0);
}

TEST(DynamicArray, CloneTrimAndSwap) {
    RecordingAllocator a;
    RecordingAllocator into;
    {
        CharArray empty(a);
        CharArray empty_clone = empty.Clone(LS::CloneInto(into));
        EXPECT_TRUE(into.requests.empty());
        EXPECT_EQ(empty_clone.m_allocator, &into);

        CharArray two("ab"_s, a);
        CharArray c = two.Clone(LS::CloneInto(into));
        EXPECT_EQ(into.requests, (std::vector<usize>{4}));
        EXPECT_EQ(c.m_capacity, 4u);
        EXPECT_EQ(Text(c), "ab");
        EXPECT_EQ(two.Clone(LS::k_clone_source).m_allocator, &a);

        // Nested arrays clone every level into the resolved allocator.
        LS::DynamicArray<CharArray> lists(a);
        lists.Append(CharArray("one"_s, a));
        LS::DynamicArray<CharArray> lists_clone = lists.Clone(LS::CloneInto(into));
        EXPECT_EQ(lists_clone[0].m_allocator, &into);
        EXPECT_EQ(Text(lists_clone[0]), "one");

        struct Case {
            char const* in;
            char const* out;
        } const trims[] = {
            {" \t\r\nab c \n", "ab c"}, {"\t \r\n", ""}, {"", ""}, {"x", "x"}, {"\v\fab\f", "\v\fab\f"},
        };
        for (Case const& t : trims) {
            CharArray s(LS::FromNullTerminated(t.in), a);
            usize const capacity = s.m_capacity;
            s.TrimWhitespace();
            EXPECT_EQ(Text(s), t.out) << '"' << t.in << '"';
            EXPECT_EQ(s.m_capacity, capacity);
        }

        CharArray x("x"_s, a);
        CharArray y("yy"_s, a);
        LS::Swap(x, y);
        LS::Swap(x, x);
        EXPECT_EQ(Text(x), "yy");
        EXPECT_EQ(Text(y), "x");
    }
    EXPECT_TRUE(a.live.empty());
    EXPECT_TRUE(into.live.empty());
}

// Counts the lives of callables: every one built is destroyed exactly once.
struct Lives {
    int built = 0;
    int destroyed = 0;
    int moves = 0;
    int calls_after_destroy = 0;
};

template <usize N> struct Tracked {
    Lives* lives;
    bool alive = true;
    char pad[N];
    explicit Tracked(Lives* l) : lives(l) { ++lives->built; }
    Tracked(Tracked&& o) : lives(o.lives) {
        ++lives->built;
        ++lives->moves;
    }
    Tracked(Tracked const&) = delete;
    ~Tracked() {
        ++lives->destroyed;
        alive = false;
    }
    int operator()(int x) {
        if (!alive) ++lives->calls_after_destroy;
        return x * 2;
    }
};
using Big = Tracked<24>; // a 48-byte holder: heap

// One pointer: its 16-byte holder lives inline.
struct Tiny {
    Lives* lives;
    explicit Tiny(Lives* l) : lives(l) { ++lives->built; }
    Tiny(Tiny&& o) : lives(o.lives) {
        ++lives->built;
        ++lives->moves;
    }
    ~Tiny() { ++lives->destroyed; }
    int operator()(int x) const { return x + 1; }
};

TEST(Function, InlineHeapMoveAndLifetimes) {
    static_assert(sizeof(LS::Function<int(int)>::FunctorHolder<int (*)(int)>) == 16);
    RecordingAllocator a;
    Lives lives;
    {
        // A one-pointer capture fits inline; nothing is allocated.
        int captured = 5;
        LS::Function<int(int)> inline_fn([p = &captured](int x) { return x + *p; }, a);
        EXPECT_TRUE(inline_fn.IsInline());
        EXPECT_EQ(inline_fn(1), 6);
        EXPECT_TRUE(a.requests.empty());

        LS::Function<int(int)> heap_fn(Big(&lives), a);
        EXPECT_FALSE(heap_fn.IsInline());
        ASSERT_EQ(a.requests.size(), 1u);
        EXPECT_EQ(a.requests[0], sizeof(LS::Function<int(int)>::FunctorHolder<Big>));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(heap_fn.m_allocation.m_data) % alignof(Big), 0u);

        // Move construction of a heap holder takes it over; the callable is not moved.
        int const moves = lives.moves;
        LS::Function<int(int)> taken(std::move(heap_fn));
        EXPECT_EQ(lives.moves, moves);
        EXPECT_FALSE(static_cast<bool>(heap_fn));
        EXPECT_EQ(taken(4), 8);

        // Into a function with the same allocator and no heap block: no callable moves.
        LS::Function<int(int)> dest(a);
        dest = std::move(taken);
        EXPECT_EQ(lives.moves, moves);
        EXPECT_EQ(dest(3), 6);

        // Into a function that has a 64-byte heap block: the callable moves into that block.
        LS::Function<int(int)> roomy(Tracked<50>(&lives), a);
        u8* const block = roomy.m_allocation.m_data;
        ASSERT_GE(roomy.m_allocation.m_size, 64u);
        usize const requests = a.requests.size();
        roomy = std::move(dest);
        EXPECT_EQ(lives.moves, moves + 2); // Tracked<50> built in place (1), Big moved into the block (1)
        EXPECT_EQ(reinterpret_cast<u8*>(roomy.m_functor_holder), block);
        EXPECT_EQ(a.requests.size(), requests);
        EXPECT_EQ(roomy(5), 10);

        // Self-move leaves it working.
        LS::Function<int(int)>& alias = roomy;
        roomy = std::move(alias);
        EXPECT_EQ(roomy(1), 2);

        // Inline callables move by MoveInto, and the moved-from one is destroyed at once.
        LS::Function<int(int)> tiny(Tiny(&lives), a);
        EXPECT_TRUE(tiny.IsInline());
        int const destroyed = lives.destroyed;
        LS::Function<int(int)> tiny_moved(std::move(tiny));
        EXPECT_TRUE(tiny_moved.IsInline());
        EXPECT_FALSE(static_cast<bool>(tiny));
        EXPECT_EQ(lives.destroyed, destroyed + 1);
        EXPECT_EQ(tiny_moved(2), 3);
        tiny = std::move(tiny_moved); // into the inline buffer of a function without a heap block
        EXPECT_TRUE(tiny.IsInline());
        EXPECT_EQ(tiny(2), 3);
    }
    EXPECT_EQ(lives.built, lives.destroyed);
    EXPECT_EQ(lives.calls_after_destroy, 0);
    EXPECT_TRUE(a.live.empty());
    EXPECT_EQ(a.mismatched_frees, 0);
}

TEST(Function, ArrayElementsAreMovedNotCopied) {
    RecordingAllocator a;
    Lives lives;
    {
        LS::DynamicArray<LS::Function<int(int)>> fns(a);
        int values[20];
        for (int i = 0; i < 20; ++i) {
            values[i] = i;
            // Inline holders point into their own object: a byte copy would leave them pointing at the
            // old memory.
            fns.Append(LS::Function<int(int)>([p = &values[i]](int x) { return x + *p; }, a));
            fns.Append(LS::Function<int(int)>(Big(&lives), a));
        }
        EXPECT_GE(a.frees.size(), 4u); // the array moved several times
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(fns[2 * i].IsInline());
            EXPECT_EQ(fns[2 * i](100), 100 + i);
            EXPECT_EQ(fns[2 * i + 1](i), 2 * i);
        }
        LS::DynamicArrayHelpers::Resize(fns, 50);
        EXPECT_FALSE(static_cast<bool>(fns[49]));
        EXPECT_EQ(fns[49].m_a, &LS::DefaultAllocator());
        LS::DynamicArrayHelpers::Resize(fns, 1);
    }
    EXPECT_EQ(lives.built, lives.destroyed);
    EXPECT_EQ(lives.calls_after_destroy, 0);
    EXPECT_TRUE(a.live.empty());
}

struct Base {
    virtual ~Base() = default;
    virtual int Value() const = 0;
};
struct Derived final : Base {
    Lives* lives;
    RecordingAllocator* allocator;
    usize* frees_when_destroyed;
    long payload[6] = {};
    Derived(Lives* l, RecordingAllocator* a, usize* f) : lives(l), allocator(a), frees_when_destroyed(f) {
        ++lives->built;
    }
    ~Derived() override {
        ++lives->destroyed;
        *frees_when_destroyed = allocator->frees.size();
    }
    int Value() const override { return 7; }
};

TEST(SharedPointer, LastReleaseFreesOnceWithTheAllocatedSize) {
    RecordingAllocator a;
    Lives lives;
    usize frees_when_destroyed = 99;
    {
        LS::SharedPointer<Base> base;
        {
            auto derived = LS::SharedPointer<Derived>::Create(a, &lives, &a, &frees_when_destroyed);
            base = derived;
            LS::SharedPointer<Base> other = base;
            EXPECT_EQ(derived.m_block->strong.load(), 3);
        }
        EXPECT_EQ(base->Value(), 7);
        EXPECT_EQ(lives.destroyed, 0);
        EXPECT_TRUE(a.frees.empty());
    }
    EXPECT_EQ(frees_when_destroyed, 0u); // destroyed before its memory went back
    EXPECT_EQ(lives.built, 1);
    EXPECT_EQ(lives.destroyed, 1);
    EXPECT_EQ(a.frees.size(), 1u);
    EXPECT_EQ(a.mismatched_frees, 0);
    EXPECT_TRUE(a.live.empty());
}

TEST(ExitScope, RunsAtScopeEnd) {
    int runs = 0;
    {
        LS::ExitScope guard{[&] { ++runs; }};
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
}

TEST(AtomicDynamicArray, TGetCopiesIntoTheTemporaryAllocator) {
    LS::ScopedTempAllocatorUsage scope;
    LS::AtomicDynamicArray<CharArray> errors;
    errors.Append(CharArray("first"_s, LS::DefaultAllocator()));
    LS::DynamicArray<CharArray> copy = errors.TGet();
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy.m_allocator, &LS::TempAllocator());
    EXPECT_EQ(copy[0].m_allocator, &LS::TempAllocator());
    EXPECT_EQ(Text(copy[0]), "first");
    EXPECT_EQ(errors.lock.byte.load(), 0);
}

} // namespace
