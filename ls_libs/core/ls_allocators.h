#pragma once
// Every block of memory the library owns comes from an Allocator. Containers keep the allocator
// they were made with; copies name theirs through a CloneStrategy.
#include "core/ls_span.h"
#include "core/ls_types.h"

#include <new>
#include <type_traits>
#include <utility>

namespace LS {

// Carries `bytes_to_keep` bytes from `source` to `dest` (typed arrays move-construct and destroy
// their elements; null means a byte copy).
using MoveMemoryFunction = void (*)(void* dest, void* source, usize bytes);

struct ExistingMemory {
    Span<u8> memory{};
    usize bytes_to_keep = 0;
    MoveMemoryFunction move_function = nullptr;
};

// Carries the bytes to keep of the existing block into `dest` (never more than either block holds).
void CarryOver(ExistingMemory const& existing, Span<u8> dest);

// Moves each T from source to dest and destroys the source element.
template <typename T> void RelocateElements(void* dest, void* source, usize bytes) {
    T* d = static_cast<T*>(dest);
    T* s = static_cast<T*>(source);
    usize const n = bytes / sizeof(T);
    for (usize i = 0; i < n; ++i) {
        new (d + i) T(std::move(s[i]));
        s[i].~T();
    }
}

// The move function of T: none for data that may be copied byte by byte.
template <typename T> constexpr MoveMemoryFunction RelocationFunction() {
    if constexpr (std::is_trivially_copyable_v<T>)
        return nullptr;
    else
        return &RelocateElements<T>;
}

struct Allocator {
    constexpr Allocator() = default;
    virtual ~Allocator() = default;
    // Allocates, grows or moves; see each allocator. The result has at least `size` bytes.
    virtual Span<u8> AllocateRaw(ExistingMemory existing, usize size, usize alignment) = 0;
    virtual Span<u8> Shrink(Span<u8> memory, usize new_size);
    virtual void Free(Span<u8> memory) = 0;
    virtual bool ContainsNoData() const = 0;

    // Typed form for arrays of T: keeps the first `count_to_keep` elements, relocating them
    // when the memory moves. The result's size is in elements.
    template <typename T> Span<T> Allocate(Span<T> existing, usize count_to_keep, usize new_count) {
        ExistingMemory e{{reinterpret_cast<u8*>(existing.m_data), existing.m_size * sizeof(T)},
                         count_to_keep * sizeof(T),
                         RelocationFunction<T>()};
        // A count too large to express in bytes asks for the impossible, which is fatal.
        usize const bytes = new_count > ~usize{0} / sizeof(T) ? ~usize{0} : new_count * sizeof(T);
        Span<u8> r = AllocateRaw(e, bytes, alignof(T));
        return {reinterpret_cast<T*>(r.m_data), r.m_size / sizeof(T)};
    }
    template <typename T> void FreeElements(Span<T> memory) {
        Free({reinterpret_cast<u8*>(memory.m_data), memory.m_size * sizeof(T)});
    }
};

struct GeneralPurposeAllocator final : Allocator {
    constexpr GeneralPurposeAllocator() = default;
    Span<u8> AllocateRaw(ExistingMemory existing, usize size, usize alignment) override;
    void Free(Span<u8> memory) override;
    bool ContainsNoData() const override { return true; }
    // The process-wide instance; usable from any static initialiser or destructor.
    static constexpr GeneralPurposeAllocator& GlobalInstance();
};

struct PageAllocator final : Allocator {
    constexpr PageAllocator() = default;
    Span<u8> AllocateRaw(ExistingMemory existing, usize size, usize alignment) override;
    Span<u8> Shrink(Span<u8> memory, usize new_size) override;
    void Free(Span<u8> memory) override;
    bool ContainsNoData() const override { return true; }
    static constexpr PageAllocator& GlobalInstance();
};

namespace Detail {
// Constant-initialised and never destroyed, so the process-wide allocators are usable from any
// static initialiser or destructor of any unit.
template <typename T> union Immortal {
    T object;
    constexpr Immortal() : object() {}
    ~Immortal() {}
};
inline constinit Immortal<GeneralPurposeAllocator> g_general_purpose;
inline constinit Immortal<PageAllocator> g_page;
} // namespace Detail

constexpr GeneralPurposeAllocator& GeneralPurposeAllocator::GlobalInstance() {
    return Detail::g_general_purpose.object;
}
constexpr PageAllocator& PageAllocator::GlobalInstance() {
    return Detail::g_page.object;
}

struct SystemStats {
    u32 num_logical_cpus;
    u32 page_size;
};
SystemStats GetSystemStats();

// The bump steps shared by the buffer allocators.
Span<u8> HandleBumpAllocationWithFallback(Span<u8> buffer, usize& used, ExistingMemory existing, usize size,
                                          usize alignment, Allocator* fallback);
void HandleBumpFreeWithFallback(Span<u8> memory, Span<u8> buffer, usize& used, Allocator* fallback);
Span<u8> HandleBumpShrinkWithFallback(Span<u8> memory, usize new_size, Span<u8> buffer, usize& used,
                                      Allocator* fallback);

// Bumps through a buffer taken from the page allocator on first use.
struct LazyAllocatedBumpAllocator final : Allocator {
    u64 buffer_size;
    u64 used = 0;
    Span<u8> buffer{};
    Allocator* fallback;

    constexpr LazyAllocatedBumpAllocator(u64 buffer_size_, Allocator* fallback_)
        : buffer_size(buffer_size_), fallback(fallback_) {}
    LazyAllocatedBumpAllocator(LazyAllocatedBumpAllocator const&) = delete;
    LazyAllocatedBumpAllocator& operator=(LazyAllocatedBumpAllocator const&) = delete;
    ~LazyAllocatedBumpAllocator() override;

    Span<u8> AllocateRaw(ExistingMemory existing, usize size, usize alignment) override;
    Span<u8> Shrink(Span<u8> memory, usize new_size) override;
    void Free(Span<u8> memory) override;
    bool ContainsNoData() const override { return false; }
    // Takes the buffer now when it has none yet.
    void TakeBuffer();
};

// Bumps through N bytes inside the object.
template <usize N> struct FixedSizeAllocator final : Allocator {
    Allocator* fallback;
    u64 used = 0;
    alignas(16) u8 buffer[N];

    explicit FixedSizeAllocator(Allocator* fallback_) : fallback(fallback_) {}
    FixedSizeAllocator(FixedSizeAllocator const&) = delete;
    FixedSizeAllocator& operator=(FixedSizeAllocator const&) = delete;

    Span<u8> AllocateRaw(ExistingMemory existing, usize size, usize alignment) override {
        usize u = used;
        Span<u8> r = HandleBumpAllocationWithFallback({buffer, N}, u, existing, size, alignment, fallback);
        used = u;
        return r;
    }
    Span<u8> Shrink(Span<u8> memory, usize new_size) override {
        usize u = used;
        Span<u8> r = HandleBumpShrinkWithFallback(memory, new_size, {buffer, N}, u, fallback);
        used = u;
        return r;
    }
    void Free(Span<u8> memory) override {
        usize u = used;
        HandleBumpFreeWithFallback(memory, {buffer, N}, u, fallback);
        used = u;
    }
    bool ContainsNoData() const override { return false; }
};

// Takes regions from a child allocator and gives them all back at once.
struct ArenaAllocator final : Allocator {
    struct Region {
        Region* next; // the next older region
        u64 size;     // the size the child returned, header included
        u8 padding[16];
    };
    static_assert(sizeof(Region) == 32);

    Region* newest = nullptr;
    u64 used = 0; // bytes used in the newest region
    Allocator& child;

    explicit ArenaAllocator(Allocator& child, usize size = 0);
    ArenaAllocator(ArenaAllocator&& other);
    ArenaAllocator& operator=(ArenaAllocator&&) = delete;
    ~ArenaAllocator() override;

    Span<u8> AllocateRaw(ExistingMemory existing, usize size, usize alignment) override;
    Span<u8> Shrink(Span<u8> memory, usize new_size) override;
    void Free(Span<u8> memory) override;
    bool ContainsNoData() const override { return false; }
    void FreeAll();
    // The usable bytes of the newest region (empty when there is none).
    Span<u8> NewestUsable() const;

private:
    void AddRegion(usize request);
};

constexpr u64 k_default_temp_allocator_size = 12288;

struct ScopedTempAllocatorUsage;

// A thread's temporary allocator: bumps through a buffer taken from the page allocator on first
// use. Inside a temporary scope, what does not fit is carved from blocks that grow geometrically
// and go back when the scope ends; outside any scope, and for large requests, each overflowing
// block is its own and goes back when it is freed (or at the scope's end).
struct ThreadTempAllocator final : Allocator {
    // A block of the scoped overflow; allocations are carved after the header.
    struct Block {
        Block* older;
        u64 size; // as the page allocator returned it, header included
        u64 used; // bytes carved after the header
        u64 base; // where the block starts in the overflow's running order
    };
    static_assert(sizeof(Block) == 32);
    // The header of a block on its own (from malloc, or pages when large), just ahead of its
    // payload. It lives until it is freed or the scope of its depth ends (never, for depth 0).
    struct Spill {
        Spill* previous;
        Spill* next;
        Span<u8> storage; // the whole allocation, header included
        u32 depth;
        u32 padding[3];
    };
    static_assert(sizeof(Spill) == 48);

    u64 buffer_size;
    u64 used = 0;
    Span<u8> buffer{};
    Block* newest = nullptr;
    Spill* spills = nullptr;          // depth 1 and deeper
    Spill* unscoped_spills = nullptr; // depth 0
    ScopedTempAllocatorUsage* innermost = nullptr;

    constexpr explicit ThreadTempAllocator(u64 buffer_size_) : buffer_size(buffer_size_) {}
    ThreadTempAllocator(ThreadTempAllocator const&) = delete;
    ThreadTempAllocator& operator=(ThreadTempAllocator const&) = delete;

    Span<u8> AllocateRaw(ExistingMemory existing, usize size, usize alignment) override;
    Span<u8> Shrink(Span<u8> memory, usize new_size) override {
        // The newest block's last allocation, the usual case (a decoded string), without a call.
        if (newest) {
            u8* const data = reinterpret_cast<u8*>(newest) + sizeof(Block);
            if (new_size <= memory.m_size && memory.m_data >= data &&
                memory.m_data + memory.m_size == data + newest->used) {
                newest->used -= memory.m_size - new_size;
                return {memory.m_data, new_size};
            }
        }
        return ShrinkElsewhere(memory, new_size);
    }
    void Free(Span<u8> memory) override;
    bool ContainsNoData() const override { return false; }
    // A new block of `size` bytes, as AllocateRaw gives it; quicker for callers that take many
    // small blocks in a scope that has overflowed (a decoded string each).
    Span<u8> AllocateNew(usize size, usize alignment) {
        if (newest && innermost) {
            u64 const aligned = (newest->used + alignment - 1) & ~u64(alignment - 1);
            u64 const usable = newest->size - sizeof(Block);
            if (aligned <= usable && size <= usable - aligned) {
                newest->used = aligned + size;
                return {reinterpret_cast<u8*>(newest) + sizeof(Block) + aligned, size};
            }
        }
        return AllocateRaw({}, size, alignment);
    }
    // Takes the buffer now when it has none yet.
    void TakeBuffer();
    // Gives back the buffer and every overflow block (the thread is ending).
    void ReleaseAll();

private:
    friend struct ScopedTempAllocatorUsage;
    Block* BlockHolding(u8 const* p) const;
    static Spill* SpillOf(u8* payload);
    u32 DepthOwning(u8 const* p, Block const* block) const;
    Span<u8> NewSpill(ExistingMemory existing, usize size, usize alignment, u32 depth);
    void FreeSpill(Spill* s);
    Span<u8> CarveOverflow(ExistingMemory existing, usize size, usize alignment);
    // Gives back the overflow blocks newer than `kept` (all of them for null).
    void FreeBlocksNewerThan(Block* kept);
    void EndScope(ScopedTempAllocatorUsage const& scope);
    Span<u8> ShrinkElsewhere(Span<u8> memory, usize new_size);
};

// The calling thread's temporary allocator.
ThreadTempAllocator& TempAllocator();
// The calling thread's default allocator (the general-purpose allocator unless a ScopedAllocator
// replaced it).
Allocator& DefaultAllocator();
extern thread_local Allocator* DefaultAllocatorPointer;

// Thread start: sets this thread's temporary buffer size (0 keeps it) before its buffer is taken, and
// takes the buffer now when asked.
void PrepareThreadTempAllocator(u64 buffer_size, bool take_buffer_now);

// Gives back, when it ends, everything taken from the temporary allocator during the scope. A block
// from before the scope that grows during it keeps living until the scope it came from ends.
struct ScopedTempAllocatorUsage {
    ScopedTempAllocatorUsage();
    ~ScopedTempAllocatorUsage();
    ScopedTempAllocatorUsage(ScopedTempAllocatorUsage const&) = delete;
    ScopedTempAllocatorUsage& operator=(ScopedTempAllocatorUsage const&) = delete;

private:
    friend struct ThreadTempAllocator;
    ScopedTempAllocatorUsage* m_outer;
    u32 m_depth;                         // 1 for the outermost scope
    u64 m_used;                          // the buffer's used count
    ThreadTempAllocator::Block* m_block; // the newest overflow block and its used count
    u64 m_block_used;
};

// Makes `a` the thread's default allocator for the scope.
struct ScopedAllocator {
    explicit ScopedAllocator(Allocator& a) : m_previous(&DefaultAllocator()) { DefaultAllocatorPointer = &a; }
    ~ScopedAllocator() { DefaultAllocatorPointer = m_previous; }
    ScopedAllocator(ScopedAllocator const&) = delete;
    ScopedAllocator& operator=(ScopedAllocator const&) = delete;

private:
    Allocator* m_previous;
};

struct CloneStrategy {
    enum Kind : u32 { UseAllocator = 0, UseDefault = 1, UseTemp = 2, UseSource = 3 };
    Allocator* allocator = nullptr;
    u32 kind = UseDefault;

    // The allocator a copy of an object whose allocator is `source` goes into.
    Allocator& Get(Allocator* source) const;
};

constexpr CloneStrategy k_clone_default{nullptr, CloneStrategy::UseDefault};
constexpr CloneStrategy k_clone_temp{nullptr, CloneStrategy::UseTemp};
constexpr CloneStrategy k_clone_source{nullptr, CloneStrategy::UseSource};
inline CloneStrategy CloneInto(Allocator& a) {
    return {&a, CloneStrategy::UseAllocator};
}

} // namespace LS
