/*
 * Stores a callable of a given signature behind a virtual holder and calls it through that.
 * m_functor_holder points at the live holder, in m_stack or in m_allocation, and is null when the
 * function is empty. A heap block can outlast its holder: move assignment may leave it in place
 * for reuse, and the destructor frees it.
 */
#pragma once
// A move-only type-erased callable. Small holders live in a 16-byte inline buffer, others in a
// heap block from the function's allocator.
#include "core/ls_allocators.h"
#include "core/ls_span.h"
#include "core/ls_types.h"

#include <new>
#include <type_traits>
#include <utility>

namespace LS {

template <typename Sig> struct Function;

template <typename R, typename... Args> struct alignas(16) Function<R(Args...)> {
    struct FunctorHolderBase {
        virtual ~FunctorHolderBase() = default;
        // The source holder stays alive in a moved-from state; the caller must still destroy it.
        virtual R operator()(Args... args) = 0;
        // Builds a holder of the same type at dest from this one's callable; returns it.
        virtual FunctorHolderBase* MoveInto(void* dest) = 0;
        // Move assignment needs the size of a holder whose type it no longer knows.
        virtual usize Size() const = 0;
    };

    template <typename F> struct FunctorHolder final : FunctorHolderBase {
        F f;
        template <typename G> explicit FunctorHolder(G&& g) : f(std::forward<G>(g)) {}
        R operator()(Args... args) override { return f(std::forward<Args>(args)...); }
        FunctorHolderBase* MoveInto(void* dest) override { return new (dest) FunctorHolder(std::move(f)); }
        usize Size() const override { return sizeof(FunctorHolder); }
    };

    // The holder's vtable pointer counts too: on a 64-bit platform a lambda capturing one pointer
    // takes 16 bytes and fits, one capturing two takes 24 and goes to the heap.
    static constexpr usize k_inline_size = 16;
    // Heap blocks are always this aligned, so any holder fits any block of enough bytes.
    static constexpr usize k_heap_alignment = 16;

    alignas(16) u8 m_stack[k_inline_size];
    Allocator* m_a;
    Span<u8> m_allocation{};
    FunctorHolderBase* m_functor_holder = nullptr;

    Function() : m_a(&DefaultAllocator()) {}
    explicit Function(Allocator& a) : m_a(&a) {}
    Function(decltype(nullptr)) : m_a(&DefaultAllocator()) {}

    // Function itself is excluded, so that moving one picks the move constructor instead of
    // wrapping it in another holder.
    template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, Function> &&
             std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
        Function(F&& f, Allocator& a = DefaultAllocator())
        : m_a(&a) {
        using Holder = FunctorHolder<std::decay_t<F>>;
        static_assert(alignof(Holder) <= k_heap_alignment, "over-aligned callables are not supported");
        if constexpr (sizeof(Holder) <= k_inline_size) {
            m_functor_holder = new (m_stack) Holder(std::forward<F>(f));
        } else {
            m_allocation = m_a->AllocateRaw({}, sizeof(Holder), k_heap_alignment);
            m_functor_holder = new (m_allocation.m_data) Holder(std::forward<F>(f));
        }
    }

    Function(Function&& other) : m_a(other.m_a) {
        if (!other.m_functor_holder) return;
        if (other.IsInline()) {
            // An inline holder lives inside `other`, so its address cannot be taken over; it is
            // rebuilt here and the old one destroyed.
            m_functor_holder = other.m_functor_holder->MoveInto(m_stack);
            other.m_functor_holder->~FunctorHolderBase();
            other.m_functor_holder = nullptr;
        } else {
            m_functor_holder = other.m_functor_holder;
            m_allocation = other.m_allocation;
            other.m_functor_holder = nullptr;
            other.m_allocation = {};
        }
    }

    Function& operator=(Function&& other) {
        if (this == &other) return *this;
        // Must come before the new holder is built, which may go into the same storage.
        DestroyHolder();
        if (!other.m_functor_holder) return *this;
        // Taking the block over needs the same allocator, as the destructor frees it through m_a,
        // and no block of our own that would be lost.
        if (!other.IsInline() && m_a == other.m_a && m_allocation.m_size == 0) {
            m_functor_holder = other.m_functor_holder;
            Span<u8> const t = m_allocation;
            m_allocation = other.m_allocation;
            other.m_allocation = t;
            other.m_functor_holder = nullptr;
            return *this;
        }
        usize const n = other.m_functor_holder->Size();
        void* dest;
        // An owned block is preferred even for small holders: with a 48-byte block, a holder of 16
        // or 32 bytes goes there and nothing is allocated.
        if (m_allocation.m_size >= n) {
            dest = m_allocation.m_data;
        } else if (n <= k_inline_size) {
            dest = m_stack;
        } else {
            m_allocation = m_a->AllocateRaw({m_allocation, 0, nullptr}, n, k_heap_alignment);
            dest = m_allocation.m_data;
        }
        m_functor_holder = other.m_functor_holder->MoveInto(dest);
        // Only the holder goes; `other` keeps its block, if it has one, for a later assignment.
        other.DestroyHolder();
        return *this;
    }

    Function(Function const&) = delete;
    Function& operator=(Function const&) = delete;

    ~Function() {
        DestroyHolder();
        if (m_allocation.m_size) m_a->Free(m_allocation);
    }

    // Must not be called while empty. The const covers the pointer only, so the callable may still
    // change its own state.
    R operator()(Args... args) const { return (*m_functor_holder)(std::forward<Args>(args)...); }
    explicit operator bool() const { return m_functor_holder != nullptr; }
    // False for an empty function, as a null pointer lies outside m_stack.
    bool IsInline() const {
        return reinterpret_cast<u8 const*>(m_functor_holder) >= m_stack &&
               reinterpret_cast<u8 const*>(m_functor_holder) < m_stack + k_inline_size;
    }

private:
    void DestroyHolder() {
        if (m_functor_holder) {
            m_functor_holder->~FunctorHolderBase();
            m_functor_holder = nullptr;
        }
    }
};

} // namespace LS
