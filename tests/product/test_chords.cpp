/*
 * Checks the spelling of the twelve note names and the consistency of the chord template table.
 * The table is walked once for rules that hold for each template, then its order, its group sizes
 * and a few sample rows are compared with fixed values. Inserting, removing or moving a template
 * therefore means updating the counts and row indexes here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "music/ls_chord_identifier.h"

namespace {

using LS::MusicalNoteNotation;

std::string Note(int note, u32 notation) {
    // The cast lets a number outside the known notations through, as the case with 7 needs.
    auto s = LS::GetNoteString(note, MusicalNoteNotation(notation));
    return {s.data(), s.size()};
}

TEST(NoteNames, EverySpelling) {
    struct Case {
        u32 notation;
        char const* names[12];
    } const cases[] = {
        {0, {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}},
        {1, {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"}},
        {2, {"C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"}},
        {3, {"C", "D♭", "D", "E♭", "E", "F", "G♭", "G", "A♭", "A", "B♭", "B"}},
        {7, {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}}, // unknown: sharps
    };
    for (auto const& c : cases)
        for (int note = 0; note < 12; ++note)
            EXPECT_EQ(Note(note, c.notation), c.names[note]) << c.notation << " " << note;
    EXPECT_EQ(Note(10, 3), "B\xE2\x99\xAD"); // U+266D in UTF-8
    for (int outside : {-1, 12, 1000})
        EXPECT_EQ(Note(outside, 0), "") << outside;
}

TEST(ChordTemplates, EveryTemplateSpansOneOctave) {
    usize per_size[8] = {};
    std::set<std::string> names;
    for (auto const& t : LS::chord_templates) {
        SCOPED_TRACE(t.name);
        // These two are assertions because `note_count` indexes `per_size` below, which has room
        // for 0 to 7.
        ASSERT_GE(t.note_count, 3);
        ASSERT_LE(t.note_count, 7);
        int sum = 0;
        for (int i = 0; i < 7; ++i) {
            if (i < t.note_count) {
                EXPECT_GT(t.intervals[i], 0);
                sum += t.intervals[i];
            } else {
                EXPECT_EQ(t.intervals[i], 0);
            }
        }
        // The last interval leads back to the root an octave up: "Maj" is 4 + 3 + 5 = 12.
        EXPECT_EQ(sum, 12);
        ++per_size[t.note_count];
        names.insert(t.name);
    }
    // Grouped by size, in this order and number.
    EXPECT_EQ(per_size[3], 11u);
    EXPECT_EQ(per_size[4], 45u);
    EXPECT_EQ(per_size[5], 38u);
    EXPECT_EQ(per_size[6], 20u);
    EXPECT_EQ(per_size[7], 4u);
    for (usize i = 1; i < LS::k_num_chord_templates; ++i)
        EXPECT_LE(LS::chord_templates[i - 1].note_count, LS::chord_templates[i].note_count) << i;
    // The set merges equal names, so the 118 templates (11 + 45 + 38 + 20 + 4) give 117 names.
    EXPECT_EQ(names.size(), LS::k_num_chord_templates - 1) << "only \"Sus9\" is listed twice";

    struct Row {
        usize index;
        char const* name;
        u8 intervals[7];
    } const rows[] = {
        {0, "Maj", {4, 3, 5}},
        {10, "Dom7 No5", {4, 6, 2}},
        {53, "Dom7", {4, 3, 3, 2}},
        {82, "Sus9", {2, 3, 2, 3, 2}},
        {87, "Dom7 -5 -9", {1, 3, 2, 4, 2}},
        {90, "Dom7 -9", {1, 3, 3, 3, 2}},
        {91, "Dom7 +9", {3, 1, 3, 3, 2}},
        {106, "Dim | Min", {1, 2, 2, 1, 4, 2}},
        {117, "Dom13 +9", {3, 1, 1, 2, 2, 1, 2}},
    };
    for (auto const& r : rows) {
        auto const& t = LS::chord_templates[r.index];
        EXPECT_STREQ(t.name, r.name) << r.index;
        // Compares all seven slots; those a row leaves out are zero, so stray intervals past the
        // chord's end are caught too.
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(t.intervals[i], r.intervals[i]) << r.index;
    }
}

} // namespace
