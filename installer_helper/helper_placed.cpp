/*
 * Remembers what was placed as a list sorted by path, so that a lookup is a binary search.
 * AddPlaced merges a move's entries and restores the order; IsPlaced compares the stored identity
 * with one made from the current stat.
 */
#include "helper_placed.h"

#include <algorithm>
#include <cstring>

#include "core/ls_allocators.h"
#include "core/ls_format.h"

namespace Helper {

String Identity(struct stat const& st) {
    if (S_ISDIR(st.st_mode)) return String(LS::DefaultAllocator());
    // Inode 12, 300 bytes, changed at 5 s and 7 ns gives "12:300:5.7": the nanoseconds are not
    // padded, as the text is only compared for equality.
    return LS::Format("{}:{}:{}.{}"_s, u64(st.st_ino), i64(st.st_size), i64(st.st_mtim.tv_sec),
                      i64(st.st_mtim.tv_nsec));
}

namespace {

bool Before(Text a, Text b) {
    usize const n = a.size() < b.size() ? a.size() : b.size();
    // A path sorts before its extensions: "/a" comes before "/a/b".
    int const order = n ? memcmp(a.data(), b.data(), n) : 0;
    return order < 0 || (order == 0 && a.size() < b.size());
}

PlacedEntry* FindPlaced(LS::Span<PlacedEntry> sorted, Text path) {
    usize low = 0, high = sorted.size();
    while (low < high) {
        usize const middle = low + (high - low) / 2;
        if (Before(Text(sorted[middle].path), path))
            low = middle + 1;
        else
            high = middle;
    }
    return low < sorted.size() && Text(sorted[low].path) == path ? &sorted[low] : nullptr;
}

} // namespace

// Adds what one move put in place; a path known already takes its new identity.
void AddPlaced(Placed& placed, LS::DynamicArray<PlacedEntry>& moved) {
    // Appended entries stand unsorted behind this count, so the search covers only the sorted part
    // until SortPlaced runs.
    usize const known = placed.entries.size();
    for (PlacedEntry& m : moved) {
        PlacedEntry* const e =
            FindPlaced(LS::Span<PlacedEntry>(placed.entries).SubSpan(0, known), Text(m.path));
        if (e)
            e->identity = static_cast<String&&>(m.identity);
        else
            placed.entries.Append(static_cast<PlacedEntry&&>(m));
    }
    if (moved.empty()) return;
    SortPlaced(placed);
    placed.unsaved = true;
}

bool IsPlaced(Placed const& placed, Text path, struct stat const& st) {
    PlacedEntry const* const e = FindPlaced(placed.entries, path);
    // A folder's identity is empty, so any folder at a recorded folder's path matches.
    return e && Text(e->identity) == Text(Identity(st));
}

void SortPlaced(Placed& placed) {
    std::sort(placed.entries.begin(), placed.entries.end(),
              [](PlacedEntry const& a, PlacedEntry const& b) { return Before(Text(a.path), Text(b.path)); });
}

} // namespace Helper
