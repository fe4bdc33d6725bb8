#pragma once
// A test allocator over malloc that returns exactly what it is asked for and records every call.
#include "core/ls_allocators.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

struct RecordingAllocator final : LS::Allocator {
    std::vector<usize> requests;     // sizes asked for by AllocateRaw (size > 0)
    std::vector<usize> alignments;   // their alignments
    std::vector<bool> had_existing;  // whether they came with an existing block
    std::vector<usize> frees;        // sizes given to Free (non-null blocks)
    std::map<u8 const*, usize> live; // block -> size handed out
    int mismatched_frees = 0;        // Free with a size other than the one handed out
    int calls = 0;                   // every AllocateRaw, size 0 included

    ~RecordingAllocator() override {
        for (auto& [p, size] : live)
            std::free(const_cast<u8*>(p));
    }

    LS::Span<u8> AllocateRaw(LS::ExistingMemory existing, usize size, usize alignment) override {
        ++calls;
        if (size == 0) {
            if (existing.memory.m_size) Free(existing.memory);
            return {};
        }
        requests.push_back(size);
        alignments.push_back(alignment);
        had_existing.push_back(existing.memory.m_size != 0);
        auto* p = static_cast<u8*>(std::aligned_alloc(16, (size + 15) / 16 * 16));
        if (existing.memory.m_size) {
            LS::CarryOver(existing, {p, size});
            Free(existing.memory);
        }
        live[p] = size;
        return {p, size};
    }
    void Free(LS::Span<u8> memory) override {
        if (!memory.m_data) return;
        frees.push_back(memory.m_size);
        auto it = live.find(memory.m_data);
        if (it == live.end() || it->second != memory.m_size) ++mismatched_frees;
        if (it != live.end()) {
            live.erase(it);
            std::free(memory.m_data);
        }
    }
    bool ContainsNoData() const override { return true; }
};
