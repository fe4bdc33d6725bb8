/*
 * Shares ownership of an object through counts kept in the block just before it. Create makes
 * block and object in one allocation, copies raise the strong count, and moves hand it over
 * unchanged. Release by the last owner destroys the object and, once the weak count is also used
 * up, returns the memory to the allocator that gave it. That allocator must therefore outlive the
 * pointers.
 */
#pragma once
// A reference-counted pointer to objects stored behind their control block in one allocation.
#include "core/ls_allocators.h"
#include "core/ls_assert.h"
#include "core/ls_types.h"

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

namespace LS {

struct SharedControlBlock {
    std::atomic<i64> strong;
    std::atomic<i64> weak;
    std::atomic<i64> completion;
    Allocator* allocator;
    u64 object_count;
    // The size of the whole allocation, so a pointer converted to a base type frees what was taken.
    u64 block_size;
};
// Objects start right behind the block. As 48 is a multiple of 16, they keep the 16-byte alignment
// that Create asks for.
static_assert(sizeof(SharedControlBlock) == 48);

template <typename T> struct SharedPointer {

    static constexpr usize k_header_size = sizeof(SharedControlBlock);

    SharedControlBlock* m_block = nullptr;

    constexpr SharedPointer() = default;
    constexpr SharedPointer(decltype(nullptr)) {}
    SharedPointer(SharedPointer const& o) : m_block(o.m_block) { Retain(); }
    SharedPointer(SharedPointer&& o) : m_block(o.m_block) { o.m_block = nullptr; }
    // A pointer to a derived type converts when destroying through T is sound.
    template <typename U>
    requires(!std::is_same_v<U, T> && std::is_base_of_v<T, U> && std::has_virtual_destructor_v<T>)
        SharedPointer(SharedPointer<U> const& o)
        : m_block(o.m_block) {
        // The conversion keeps just the block, and Get later computes the address for T from it,
        // so both types must share one address.
        CheckBaseAtStart(o.Get());
        Retain();
    }
    template <typename U>
    requires(!std::is_same_v<U, T> && std::is_base_of_v<T, U> && std::has_virtual_destructor_v<T>)
        SharedPointer(SharedPointer<U>&& o)
        : m_block(o.m_block) {
        CheckBaseAtStart(o.Get());
        o.m_block = nullptr;
    }
    SharedPointer& operator=(SharedPointer const& o) {
        // The copy takes its count before the old block is let go, which also makes
        // self-assignment harmless; the old block is released when the copy goes out of scope.
        SharedPointer copy(o);
        std::swap(m_block, copy.m_block);
        return *this;
    }
    SharedPointer& operator=(SharedPointer&& o) {
        if (this != &o) {
            Release();
            m_block = o.m_block;
            o.m_block = nullptr;
        }
        return *this;
    }
    ~SharedPointer() { Release(); }

    template <typename... Args> static SharedPointer Create(Allocator& a, Args&&... args) {
        static_assert(alignof(T) <= 16);
        usize const size = k_header_size + sizeof(T);
        Span<u8> mem = a.AllocateRaw({}, size, 16);
        auto* block = new (mem.m_data) SharedControlBlock;
        // Relaxed stores are enough, as no other thread can know the block yet.
        block->strong.store(1, std::memory_order_relaxed);
        block->weak.store(1, std::memory_order_relaxed);
        block->completion.store(0, std::memory_order_relaxed);
        block->allocator = &a;
        block->object_count = 1;
        block->block_size = size;
        new (mem.m_data + k_header_size) T(std::forward<Args>(args)...);
        SharedPointer p;
        // The pointer takes over the strong count of 1 set above, so there is no Retain.
        p.m_block = block;
        return p;
    }

    T* Get() const { return m_block ? ObjectOf(m_block) : nullptr; }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    explicit operator bool() const { return m_block != nullptr; }
    // Compares identity, not the objects' contents; two empty pointers are equal.
    bool operator==(SharedPointer const& o) const { return m_block == o.m_block; }

    void Release() {
        SharedControlBlock* b = m_block;
        if (!b) return;
        m_block = nullptr;
        // Acquire and release order lets the last owner see what the others wrote to the object
        // before it is destroyed.
        if (b->strong.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0) return;
        i64 const old_weak = b->weak.fetch_sub(1, std::memory_order_acq_rel);
        DestroyObjects(b);
        i64 old_completion = b->completion.fetch_add(1, std::memory_order_acq_rel);
        // The block is freed at the second completion: one stands for the destroyed objects, one
        // for the weak count reaching zero. With no other weak count, old_weak is 1, completion
        // goes 0, 1, 2 here, and the block is freed. With old_weak 2 it stops at 1 and the block
        // stays.
        if (old_weak == 1) old_completion = b->completion.fetch_add(1, std::memory_order_acq_rel);
        if (old_completion == 1) b->allocator->Free({reinterpret_cast<u8*>(b), b->block_size});
    }

private:
    template <typename U> friend struct SharedPointer;

    static T* ObjectOf(SharedControlBlock* b) {
        return std::launder(reinterpret_cast<T*>(reinterpret_cast<u8*>(b) + k_header_size));
    }
    static void DestroyObjects(SharedControlBlock* b) {
        T* objects = ObjectOf(b);
        for (u64 i = 0; i < b->object_count; ++i)
            objects[i].~T();
    }
    // Objects are found at a fixed offset, so a base must lie at the start of the derived object
    // (single inheritance from a polymorphic base, as with the loggers).
    template <typename U> static void CheckBaseAtStart(U* object) {
        LS_ASSERT_MSG(static_cast<T*>(object) == reinterpret_cast<T*>(object),
                      "SharedPointer converted to a base that does not start the object");
    }
    void Retain() {
        // Relaxed is enough: the caller already holds a count, so the object cannot go away
        // meanwhile.
        if (m_block) m_block->strong.fetch_add(1, std::memory_order_relaxed);
    }
};

template <typename T, typename... Args> SharedPointer<T> MakeShared(Allocator& a, Args&&... args) {
    return SharedPointer<T>::Create(a, std::forward<Args>(args)...);
}

} // namespace LS
