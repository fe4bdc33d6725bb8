/*
 * Hands out memory through one interface at several levels: malloc, whole pages from mmap, bump
 * allocation in a buffer, an arena of regions, and a per-thread temporary allocator with nested
 * scopes. The buffer-based allocators share three bump functions, which see only a buffer and its
 * used count; each allocator passes its own and stores the count back. The temporary allocator
 * tries its buffer first, then overflow blocks or allocations of their own. A scope snapshots the
 * thread's counts when it begins and rolls them back when it ends, so scopes must end in reverse
 * order, on the thread that opened them.
 */
#include "core/ls_allocators.h"

#include "core/ls_assert.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace LS {

namespace {

// The end is exclusive, so a pointer just past the last byte counts as outside.
bool Inside(Span<u8> buffer, u8 const* p) {
    return p && buffer.m_data && p >= buffer.m_data && p < buffer.m_data + buffer.m_size;
}

// The alignment has to be a power of two for the mask to work: 13 aligned to 8 gives (13 + 7) & ~7
// = 16. A value close to the largest usize wraps round to a small result, which callers detect by
// comparing it with the input.
usize AlignUp(usize v, usize alignment) {
    if (alignment <= 1) return v;
    return (v + alignment - 1) & ~(alignment - 1);
}

usize PageRound(usize size) {
    return AlignUp(size, GetSystemStats().page_size);
}

} // namespace

// Each thread starts with the general-purpose allocator. ScopedAllocator swaps this pointer, so a
// replacement affects only the thread that made it.
thread_local Allocator* DefaultAllocatorPointer = &GeneralPurposeAllocator::GlobalInstance();

// The count is cut to the smaller of the two blocks: keeping 64 bytes of a 48-byte block in a
// 32-byte destination carries 32. The old block is not freed here; that is left to the caller.
void CarryOver(ExistingMemory const& existing, Span<u8> dest) {
    usize n = existing.bytes_to_keep;
    if (n > existing.memory.m_size) n = existing.memory.m_size;
    if (n > dest.m_size) n = dest.m_size;
    // Besides skipping empty work, this stops a move function from running on a block in place,
    // where it would construct each element over itself and then destroy it.
    if (n == 0 || dest.m_data == existing.memory.m_data) return;
    if (existing.move_function)
        existing.move_function(dest.m_data, existing.memory.m_data, n);
    else
        std::memmove(dest.m_data, existing.memory.m_data, n);
}

// The default only narrows the span and releases nothing. That suits malloc memory, since free
// needs just the pointer.
Span<u8> Allocator::Shrink(Span<u8> memory, usize new_size) {
    return {memory.m_data, new_size < memory.m_size ? new_size : memory.m_size};
}

// ---- general purpose

Span<u8> GeneralPurposeAllocator::AllocateRaw(ExistingMemory existing, usize size, usize) {
    if (size == 0) {
        // A request for zero bytes acts as a free, and the caller gets an empty span.
        if (existing.memory.m_size != 0) Free(existing.memory);
        return {};
    }
    void* p;
    if (existing.memory.m_size == 0) {
        p = std::malloc(size);
    } else if (existing.move_function) {
        // realloc would copy the bytes, which is wrong for elements that need their move
        // constructor. So a new block is taken, the elements are relocated, and only then is the
        // old block freed.
        p = std::malloc(size);
        if (p) {
            CarryOver(existing, {static_cast<u8*>(p), size});
            Free(existing.memory);
        }
    } else {
        p = std::realloc(existing.memory.m_data, size);
    }
    if (!p) LS_ASSERT_NOT_REACHED("malloc failed");
    return {static_cast<u8*>(p), size};
}

void GeneralPurposeAllocator::Free(Span<u8> memory) {
    std::free(memory.m_data);
}

// ---- pages

SystemStats GetSystemStats() {
    // A function-local static: its initialisation is thread-safe.
    static SystemStats const stats = [] {
        // sysconf returns -1 when it fails, so one CPU and 4096-byte pages stand in. The page size
        // must never be zero, because the rounding and unmapping below depend on it.
        long const cpus = sysconf(_SC_NPROCESSORS_ONLN);
        long const page = sysconf(_SC_PAGESIZE);
        return SystemStats{static_cast<u32>(cpus > 0 ? cpus : 1), static_cast<u32>(page > 0 ? page : 4096)};
    }();
    return stats;
}

constexpr usize k_huge_page_hint_size = usize(8) << 20;

// Growth always goes to a new mapping. The result reports the rounded size, so a caller asking for
// 5000 bytes with 4096-byte pages gets 8192 and can use all of them.
Span<u8> PageAllocator::AllocateRaw(ExistingMemory existing, usize size, usize) {
    if (existing.memory.m_size >= size) return existing.memory;
    usize const rounded = PageRound(size);
    void* p = rounded < size
                  ? MAP_FAILED // rounding overflowed
                  : mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    LS_ASSERT_MSG(p != MAP_FAILED, "mmap failed");
    // Large blocks (whole archives read into memory) fill far faster in huge pages: one fault per
    // 2 MiB instead of one per page. Only a hint; the block is the same without it.
    if (rounded >= k_huge_page_hint_size) madvise(p, rounded, MADV_HUGEPAGE);
    if (existing.memory.m_size != 0) {
        CarryOver(existing, {static_cast<u8*>(p), rounded});
        Free(existing.memory);
    }
    return {static_cast<u8*>(p), rounded};
}

void PageAllocator::Free(Span<u8> memory) {
    if (!memory.m_data) return;
    // Rounding again recovers the mapped length even after a shrink within a page: a span cut from
    // 8192 to 5000 bytes still unmaps 8192.
    munmap(memory.m_data, PageRound(memory.m_size));
}

Span<u8> PageAllocator::Shrink(Span<u8> memory, usize new_size) {
    if (new_size == memory.m_size) return memory;
    // Growing is not a shrink: the block keeps its own bytes only.
    if (new_size > memory.m_size) return memory;
    // Only whole pages can go back. With 4096-byte pages, shrinking 12288 bytes to 5000 keeps 8192
    // and unmaps the last page, while shrinking 8192 to 5000 unmaps nothing and only narrows the
    // span.
    usize const have = PageRound(memory.m_size);
    usize const keep = PageRound(new_size);
    if (have == keep) return {memory.m_data, new_size};
    int const result = munmap(memory.m_data + keep, have - keep);
    LS_ASSERT_MSG(result == 0, "munmap failed");
    return {memory.m_data, new_size};
}

// ---- bump steps

Span<u8> HandleBumpAllocationWithFallback(Span<u8> buffer, usize& used, ExistingMemory existing, usize size,
                                          usize alignment, Allocator* fallback) {
    if (alignment == 0) alignment = 1;
    u8* const start = buffer.m_data;
    u8* const block = existing.memory.m_data;
    bool const inside = Inside(buffer, block);
    // This aligns the offset, not the address, so the buffer's start must itself be aligned at
    // least as strictly as the request.
    usize const aligned = AlignUp(used, alignment);

    // 1. Grow in place: the block is the last one handed out.
    if (inside && block + existing.memory.m_size == start + used &&
        static_cast<usize>(block - start) <= buffer.m_size &&
        size <= buffer.m_size - static_cast<usize>(block - start)) {
        // Works for smaller sizes too, as the count is recomputed from the block's start. In a
        // 100-byte buffer with used at 50, a block at offset 20 has 80 bytes available; resizing
        // it from 30 to 60 sets used to 80 and copies nothing.
        used = static_cast<usize>(block - start) + size;
        return {block, size};
    }
    // 2. Reuse a block that is big enough; a null one (size 0, no block) goes to the fallback.
    bool const reusable =
        existing.memory.m_size >= size && reinterpret_cast<std::uintptr_t>(block) % alignment == 0;
    if (reusable && block) return existing.memory;
    // 3. Carve from the free part of the buffer.
    if (!reusable && start && aligned <= buffer.m_size && size <= buffer.m_size - aligned) {
        u8* const p = start + aligned;
        used = aligned + size;
        // The old block's bytes inside the buffer are not reclaimed by this move, because the
        // block was not the last one.
        if (block) CarryOver(existing, {p, size});
        return {p, size};
    }
    // 4. Fall back.
    if (!fallback) return {};
    // The fallback does not own memory inside the buffer and could not free or reallocate it. It
    // is asked for a fresh block and the bytes are carried over here. A block from outside is
    // passed on whole, so the fallback can resize it its own way.
    if (inside) {
        Span<u8> r = fallback->AllocateRaw({}, size, alignment);
        if (r.m_data) CarryOver(existing, r);
        return r;
    }
    return fallback->AllocateRaw(existing, size, alignment);
}

// Only the last block handed out lowers the used count. Freeing an earlier one inside the buffer
// does nothing, since a single count cannot describe a hole. Alignment padding ahead of a freed
// block stays used.
void HandleBumpFreeWithFallback(Span<u8> memory, Span<u8> buffer, usize& used, Allocator* fallback) {
    if (Inside(buffer, memory.m_data)) {
        if (memory.m_data + memory.m_size == buffer.m_data + used) used -= memory.m_size;
        return;
    }
    if (fallback) fallback->Free(memory);
}

Span<u8> HandleBumpShrinkWithFallback(Span<u8> memory, usize new_size, Span<u8> buffer, usize& used,
                                      Allocator* fallback) {
    if (Inside(buffer, memory.m_data)) {
        // A "shrink" to more than the block has would hand out bytes the caller does not own.
        if (new_size > memory.m_size) new_size = memory.m_size;
        if (memory.m_data + memory.m_size == buffer.m_data + used) used -= memory.m_size - new_size;
        return {memory.m_data, new_size};
    }
    if (fallback) return fallback->Shrink(memory, new_size);
    return {memory.m_data, new_size < memory.m_size ? new_size : memory.m_size};
}

// ---- lazy bump

LazyAllocatedBumpAllocator::~LazyAllocatedBumpAllocator() {
    if (buffer.m_size) PageAllocator::GlobalInstance().Free(buffer);
    // Left usable: a late use at thread or process exit takes a fresh buffer.
    buffer = {};
    used = 0;
}

void LazyAllocatedBumpAllocator::TakeBuffer() {
    // A size of zero marks a buffer not yet taken. The page allocator rounds up, so the buffer can
    // be larger than buffer_size.
    if (buffer.m_size == 0) buffer = PageAllocator::GlobalInstance().AllocateRaw({}, buffer_size, 16);
}

Span<u8> LazyAllocatedBumpAllocator::AllocateRaw(ExistingMemory existing, usize size, usize alignment) {
    TakeBuffer();
    // The member is a u64 while the bump function takes a usize reference, so the count passes
    // through a local and is written back.
    usize u = used;
    Span<u8> r = HandleBumpAllocationWithFallback(buffer, u, existing, size, alignment, fallback);
    used = u;
    return r;
}

Span<u8> LazyAllocatedBumpAllocator::Shrink(Span<u8> memory, usize new_size) {
    usize u = used;
    Span<u8> r = HandleBumpShrinkWithFallback(memory, new_size, buffer, u, fallback);
    used = u;
    return r;
}

void LazyAllocatedBumpAllocator::Free(Span<u8> memory) {
    usize u = used;
    HandleBumpFreeWithFallback(memory, buffer, u, fallback);
    used = u;
}

// ---- arena

ArenaAllocator::ArenaAllocator(Allocator& child_, usize size) : child(child_) {
    // With a size of zero no region is taken until the first allocation.
    if (size != 0) AddRegion(size < 64 ? 64 : size);
}

ArenaAllocator::ArenaAllocator(ArenaAllocator&& other)
    : newest(other.newest), used(other.used), child(other.child) {
    // Without this both arenas would free the same regions. The moved-from arena keeps its child
    // and can allocate again.
    other.newest = nullptr;
    other.used = 0;
}

ArenaAllocator::~ArenaAllocator() {
    FreeAll();
}

void ArenaAllocator::FreeAll() {
    Region* r = newest;
    while (r) {
        // The link lives in the header inside the region, so it has to be read before the region
        // is freed.
        Region* const next = r->next;
        child.Free({reinterpret_cast<u8*>(r), r->size});
        r = next;
    }
    newest = nullptr;
    used = 0;
}

Span<u8> ArenaAllocator::NewestUsable() const {
    if (!newest) return {};
    return {reinterpret_cast<u8*>(newest) + sizeof(Region), newest->size - sizeof(Region)};
}

// The used count describes the newest region only. Adding a region resets it, and whatever was
// free at the end of the previous one is no longer handed out.
void ArenaAllocator::AddRegion(usize usable) {
    Span<u8> mem = child.AllocateRaw({}, usable + sizeof(Region), 16);
    auto* region = reinterpret_cast<Region*>(mem.m_data);
    region->next = newest;
    // Stores what the child returned, which may exceed the request, so that FreeAll passes back
    // the same span.
    region->size = mem.m_size;
    newest = region;
    used = 0;
}

Span<u8> ArenaAllocator::AllocateRaw(ExistingMemory existing, usize size, usize alignment) {
    if (size == 0) return {};
    if (!newest) AddRegion(size < 64 ? 64 : size);
    // Runs at most twice. A new region has at least `size` usable bytes and starts at offset 0, so
    // the second attempt fits.
    for (;;) {
        Span<u8> const usable = NewestUsable();
        usize u = used;
        // Bump rules 1 to 3 only: no fallback inside a region.
        Span<u8> r = HandleBumpAllocationWithFallback(usable, u, existing, size, alignment, nullptr);
        if (r.m_data) {
            used = u;
            return r;
        }
        // Regions grow by half: after 64 usable bytes, a request for 80 adds a region of 96, and a
        // request for 200 adds one of 200.
        usize const grown = usable.m_size + usable.m_size / 2;
        usize const want = size < 64 ? 64 : size;
        AddRegion(grown > want ? grown : want);
    }
}

Span<u8> ArenaAllocator::Shrink(Span<u8> memory, usize new_size) {
    // Clamping first keeps the subtraction below from going negative. Bytes return to the region
    // only when the memory is its last allocation; otherwise just the span gets shorter.
    if (new_size > memory.m_size) new_size = memory.m_size;
    Span<u8> const usable = NewestUsable();
    if (Inside(usable, memory.m_data) && memory.m_data + memory.m_size == usable.m_data + used)
        used -= memory.m_size - new_size;
    return {memory.m_data, new_size};
}

void ArenaAllocator::Free(Span<u8> memory) {
    if (!memory.m_data || !memory.m_size) return;
    Span<u8> const usable = NewestUsable();
    // Anything but the newest region's last allocation stays in place until FreeAll.
    if (Inside(usable, memory.m_data) && memory.m_data + memory.m_size == usable.m_data + used)
        used -= memory.m_size;
}

// ---- per thread

namespace {

constexpr usize k_first_block_size = usize(64) << 10;
// Caps the doubling of overflow blocks, not a single request: a block is made larger than this
// when one allocation needs it.
constexpr usize k_largest_block_size = usize(64) << 20;
// Requests this large get a block of their own, which goes back as soon as it is freed.
constexpr usize k_own_block_from = usize(256) << 10;
// A block of its own this large is mapped rather than taken from malloc, so it goes back to the
// system when freed.
constexpr usize k_mapped_spill_from = usize(64) << 10;

u8* BlockData(ThreadTempAllocator::Block* b) {
    return reinterpret_cast<u8*>(b) + sizeof(ThreadTempAllocator::Block);
}

// A 65536-byte block has 65504 usable bytes after its 32-byte header.
Span<u8> BlockUsable(ThreadTempAllocator::Block* b) {
    return {BlockData(b), b->size - sizeof(ThreadTempAllocator::Block)};
}

bool IsLastOfBlock(ThreadTempAllocator::Block* b, Span<u8> memory) {
    return memory.m_data + memory.m_size == BlockData(b) + b->used;
}

} // namespace

void ThreadTempAllocator::TakeBuffer() {
    if (buffer.m_size == 0) buffer = PageAllocator::GlobalInstance().AllocateRaw({}, buffer_size, 16);
}

// Walks every overflow block, newest first. Null means the pointer is in none of them, and callers
// that have already ruled out the buffer then treat it as a spill.
ThreadTempAllocator::Block* ThreadTempAllocator::BlockHolding(u8 const* p) const {
    for (Block* b = newest; b; b = b->older)
        if (p >= BlockData(b) && p < reinterpret_cast<u8 const*>(b) + b->size) return b;
    return nullptr;
}

// The header is found by pointer arithmetic alone, so the payload pointer must be exactly the one
// handed out.
ThreadTempAllocator::Spill* ThreadTempAllocator::SpillOf(u8* payload) {
    return reinterpret_cast<Spill*>(payload - sizeof(Spill));
}

// The depth of the innermost scope that was open when the memory at p was handed out (0: none).
u32 ThreadTempAllocator::DepthOwning(u8 const* p, Block const* block) const {
    // Goes from the innermost scope outwards; the first scope whose starting position is at or
    // before p is the owner. Overflow blocks are ordered by their base: if a scope began with 1000
    // bytes used in the first block (base 0), memory at offset 500 there is older than the scope,
    // while anything in a second block with base 65536 is newer.
    for (ScopedTempAllocatorUsage const* s = innermost; s; s = s->m_outer) {
        // The overflow's running position when the scope began.
        u64 const scope_position = s->m_block ? s->m_block->base + s->m_block_used : 0;
        bool const inside_scope =
            block ? block->base + static_cast<u64>(p - BlockData(const_cast<Block*>(block))) >= scope_position
                  : static_cast<u64>(p - buffer.m_data) >= s->m_used;
        if (inside_scope) return s->m_depth;
    }
    return 0;
}

// Takes a separate allocation with its header just ahead of the payload and links it into the list
// for its depth. It copies from the existing memory but does not free it, so a caller replacing
// another spill must do that afterwards.
Span<u8> ThreadTempAllocator::NewSpill(ExistingMemory existing, usize size, usize alignment, u32 depth) {
    // The 48-byte header fits exactly at alignment 16. At alignment 64 the offset becomes 64 and
    // the header starts 16 bytes into the storage, still directly before the payload.
    usize const offset = AlignUp(sizeof(Spill), alignment < 16 ? 16 : alignment);
    usize const total = size > ~usize{0} - offset ? ~usize{0} : offset + size; // too large is fatal
    Span<u8> const storage = total >= k_mapped_spill_from
                                 ? PageAllocator::GlobalInstance().AllocateRaw({}, total, 16)
                                 : GeneralPurposeAllocator::GlobalInstance().AllocateRaw({}, total, 16);
    u8* const payload = storage.m_data + offset;
    Spill* const s = SpillOf(payload);
    Spill*& list = depth ? spills : unscoped_spills;
    *s = {nullptr, list, storage, depth, {}};
    if (list) list->previous = s;
    list = s;
    Span<u8> const result{payload, storage.m_size - offset};
    CarryOver(existing, result);
    return result;
}

// The depth picks the same list that NewSpill linked it into, which matters when the head is
// removed.
void ThreadTempAllocator::FreeSpill(Spill* s) {
    Spill*& list = s->depth ? spills : unscoped_spills;
    if (s->previous)
        s->previous->next = s->next;
    else
        list = s->next;
    if (s->next) s->next->previous = s->previous;
    // The header lies inside the storage being freed, so the span is copied out first.
    Span<u8> const storage = s->storage;
    // Repeats the test made at allocation and gives the same answer: malloc storage keeps its
    // exact size below the limit, and page rounding only makes mapped storage larger.
    if (storage.m_size >= k_mapped_spill_from)
        PageAllocator::GlobalInstance().Free(storage);
    else
        GeneralPurposeAllocator::GlobalInstance().Free(storage);
}

// Tries the newest block first, where the existing memory may grow in place, and otherwise maps
// another. Memory that moves leaves its old bytes behind until the scope ends.
Span<u8> ThreadTempAllocator::CarveOverflow(ExistingMemory existing, usize size, usize alignment) {
    if (newest) {
        usize u = newest->used;
        Span<u8> r =
            HandleBumpAllocationWithFallback(BlockUsable(newest), u, existing, size, alignment, nullptr);
        if (r.m_data) {
            newest->used = u;
            return r;
        }
    }
    // Each block twice the last, so a scope that overflows far costs few mappings.
    usize want = newest ? 2 * newest->size : k_first_block_size;
    if (want > k_largest_block_size) want = k_largest_block_size;
    // Leaves room for the header and for alignment, so the carve from the new block below has
    // space.
    if (want < size + alignment + sizeof(Block)) want = size + alignment + sizeof(Block);
    Span<u8> const mem = PageAllocator::GlobalInstance().AllocateRaw({}, want, 16);
    auto* const b = reinterpret_cast<Block*>(mem.m_data);
    *b = {newest, mem.m_size, 0, newest ? newest->base + newest->size : 0};
    // The block is linked before carving, with a base just past the previous block's end. That
    // running order is what DepthOwning compares.
    newest = b;
    usize u = 0;
    Span<u8> const r =
        HandleBumpAllocationWithFallback(BlockUsable(b), u, existing, size, alignment, nullptr);
    b->used = u;
    return r;
}

Span<u8> ThreadTempAllocator::AllocateRaw(ExistingMemory existing, usize size, usize alignment) {
    if (alignment == 0) alignment = 1;
    TakeBuffer();
    u32 const depth = innermost ? innermost->m_depth : 0;
    u8* const block = existing.memory.m_data;
    if (block && existing.memory.m_size) {
        bool const in_buffer = Inside(buffer, block);
        // The buffer is checked first because it is not in the block list; memory found in neither
        // place has its own spill header.
        Block* const holder = in_buffer ? nullptr : BlockHolding(block);
        if (!in_buffer && !holder) {
            // A block of its own keeps its depth whatever scope it grows in.
            if (existing.memory.m_size >= size && reinterpret_cast<std::uintptr_t>(block) % alignment == 0)
                return existing.memory;
            Spill* const old = SpillOf(block);
            // The new spill must be made before the old one is freed, as it copies from it. It
            // keeps the old depth, so growing it in an inner scope does not shorten its life.
            Span<u8> const r = NewSpill(existing, size, alignment, old->depth);
            FreeSpill(old);
            return r;
        }
        // Memory handed out before the innermost scope began must outlive it, also when it grows
        // now: it moves to a block of its own that belongs to the scope it came from.
        if (size > existing.memory.m_size) {
            // Growing in place would break at the rollback. If a 100-byte block sits at offset 0
            // and a scope begins with used at 100, growing it to 200 and ending the scope would
            // put used back to 100, and the next allocation would overlap the block.
            u32 const owner = DepthOwning(block, holder);
            if (owner < depth) return NewSpill(existing, size, alignment, owner);
        }
    }
    usize u = used;
    Span<u8> r = HandleBumpAllocationWithFallback(buffer, u, existing, size, alignment, nullptr);
    used = u;
    if (r.m_data) return r;
    // Outside any scope nothing would roll carved blocks back, so each overflow gets a spill that
    // can be freed by itself. Large requests do so inside a scope too, rather than holding block
    // space until the scope ends.
    if (depth == 0 || size >= k_own_block_from) return NewSpill(existing, size, alignment, depth);
    return CarveOverflow(existing, size, alignment);
}

// Handles what the inline fast path did not: the buffer, older blocks, spills and attempts to
// grow. A spill only gets a shorter span; its header still records the whole storage, so freeing
// it later works unchanged.
Span<u8> ThreadTempAllocator::ShrinkElsewhere(Span<u8> memory, usize new_size) {
    if (!memory.m_data || Inside(buffer, memory.m_data)) {
        usize u = used;
        Span<u8> const r = HandleBumpShrinkWithFallback(memory, new_size, buffer, u, nullptr);
        used = u;
        return r;
    }
    if (new_size > memory.m_size) new_size = memory.m_size;
    if (Block* const b = BlockHolding(memory.m_data); b == newest && b && IsLastOfBlock(b, memory))
        b->used -= memory.m_size - new_size;
    return {memory.m_data, new_size};
}

// Memory in neither the buffer nor a block is assumed to have a spill header in front of it, so it
// must come from this same thread's allocator.
void ThreadTempAllocator::Free(Span<u8> memory) {
    if (!memory.m_data) return;
    if (Inside(buffer, memory.m_data)) {
        usize u = used;
        HandleBumpFreeWithFallback(memory, buffer, u, nullptr);
        used = u;
        return;
    }
    if (Block* const b = BlockHolding(memory.m_data)) {
        if (b == newest && IsLastOfBlock(b, memory)) b->used -= memory.m_size;
        return;
    }
    FreeSpill(SpillOf(memory.m_data));
}

// `kept` has to be in the list or null; otherwise the loop frees every block.
void ThreadTempAllocator::FreeBlocksNewerThan(Block* kept) {
    while (newest && newest != kept) {
        Block* const older = newest->older;
        PageAllocator::GlobalInstance().Free({reinterpret_cast<u8*>(newest), newest->size});
        newest = older;
    }
}

void ThreadTempAllocator::EndScope(ScopedTempAllocatorUsage const& scope) {
    for (Spill* s = spills; s;) {
        Spill* const next = s->next;
        // Spills of this scope and deeper ones go. One with a lower depth, such as a depth 1 block
        // that grew inside scope 2, stays for its own scope.
        if (s->depth >= scope.m_depth) FreeSpill(s);
        s = next;
    }
    // Must come before the next line: once the newer blocks are gone, `newest` is the block the
    // scope recorded, and its count can be restored. If there was none when the scope began, all
    // blocks are freed.
    FreeBlocksNewerThan(scope.m_block);
    if (newest) newest->used = scope.m_block_used;
    used = scope.m_used;
    innermost = scope.m_outer;
}

// Ends in the same state as an allocator that has not been used, so a later allocation on this
// thread simply takes a new buffer.
void ThreadTempAllocator::ReleaseAll() {
    while (spills)
        FreeSpill(spills);
    while (unscoped_spills)
        FreeSpill(unscoped_spills);
    FreeBlocksNewerThan(nullptr);
    if (buffer.m_size) PageAllocator::GlobalInstance().Free(buffer);
    buffer = {};
    used = 0;
    innermost = nullptr;
}

// Records positions only and allocates nothing. The allocator keeps a pointer to this object until
// the scope ends, so it must stay at the same address.
ScopedTempAllocatorUsage::ScopedTempAllocatorUsage() {
    ThreadTempAllocator& t = TempAllocator();
    m_outer = t.innermost;
    m_depth = m_outer ? m_outer->m_depth + 1 : 1;
    m_used = t.used;
    m_block = t.newest;
    // Zero when there is no block yet; EndScope then frees every block and does not use this
    // count.
    m_block_used = t.newest ? t.newest->used : 0;
    t.innermost = this;
}

ScopedTempAllocatorUsage::~ScopedTempAllocatorUsage() {
    TempAllocator().EndScope(*this);
}

namespace {

// Never destroyed, so anything that logs or allocates late in a thread's or the process's exit still
// finds a working allocator; its memory itself goes back when the thread ends (TempBufferRelease).
union TempAllocatorStorage {
    ThreadTempAllocator allocator;
    constexpr TempAllocatorStorage() : allocator(k_default_temp_allocator_size) {}
    // A union does not destroy its members by itself, and this body leaves the allocator alone on
    // purpose, so it outlives other thread_local objects.
    ~TempAllocatorStorage() {}
};
// Constant initialisation means the allocator can be reached at any point in the thread's life
// without running a constructor first.
thread_local constinit TempAllocatorStorage t_temp;

struct TempBufferRelease {
    // The value is not tested anywhere. Writing it is what counts: the first access to the
    // thread_local object makes the runtime register its destructor for this thread.
    bool armed = false;
    ~TempBufferRelease() { t_temp.allocator.ReleaseAll(); }
};
thread_local TempBufferRelease t_release;

} // namespace

ThreadTempAllocator& TempAllocator() {
    ThreadTempAllocator& t = t_temp.allocator;
    // Before the buffer is taken, make sure this thread gives it back when it ends.
    if (t.buffer.m_size == 0) t_release.armed = true;
    return t;
}

Allocator& DefaultAllocator() {
    return *DefaultAllocatorPointer;
}

void PrepareThreadTempAllocator(u64 buffer_size, bool take_buffer_now) {
    ThreadTempAllocator& t = TempAllocator();
    // The size only matters before the buffer is taken; once there is one, a new size is ignored.
    if (buffer_size != 0 && t.buffer.m_size == 0) t.buffer_size = buffer_size;
    if (take_buffer_now) t.TakeBuffer();
}

// A null allocator or a null source falls back to the thread's default. A copy made with UseTemp
// lives only as long as the temporary scope around it.
Allocator& CloneStrategy::Get(Allocator* source) const {
    switch (kind) {
    case UseAllocator:
        return allocator ? *allocator : DefaultAllocator();
    case UseTemp:
        return TempAllocator();
    case UseSource:
        return source ? *source : DefaultAllocator();
    // UseDefault arrives here, as does any value outside the enum, since `kind` is a plain u32.
    default:
        return DefaultAllocator();
    }
}

} // namespace LS
