/*
 * Turns a pitch class into a spelled note name and holds a constant table of chord interval
 * patterns. The name lookup checks its index, picks one of four parallel arrays by notation and
 * returns a view of static text, so it neither allocates nor keeps state. Chord rows are grouped
 * by rising note count, and the semitone steps of each add up to 12, such as 4, 3, 5. Steps a row
 * leaves out are zero, so note_count marks its end. Some patterns occur under two names, 2, 2, 3,
 * 5 for one, so a pattern alone need not settle the row.
 */
#include "music/ls_chord_identifier.h"

namespace LS {

namespace {

using Text = Span<char const>;

// The index is the number of semitones above C, so the order of the entries is the lookup itself
// and must stay chromatic. The four arrays share that order: index 6 is F# here and Gb in the flat
// spelling. The natural notes read the same in each array; the entries at 1, 3, 6, 8 and 10 are
// the ones that differ.
constexpr Text note_letters_sharps[12] = {"C"_s,  "C#"_s, "D"_s,  "D#"_s, "E"_s,  "F"_s,
                                          "F#"_s, "G"_s,  "G#"_s, "A"_s,  "A#"_s, "B"_s};
// An altered note takes its letter from the natural above it, where the sharp array uses the one
// below: index 3 is Eb here and D# there.
constexpr Text note_letters_flats[12] = {"C"_s,  "Db"_s, "D"_s,  "Eb"_s, "E"_s,  "F"_s,
                                         "Gb"_s, "G"_s,  "Ab"_s, "A"_s,  "Bb"_s, "B"_s};
// The sharp sign U+266F takes three bytes in UTF-8, so C♯ is four bytes long where C# is two. A
// buffer sized for the ASCII names would be too small for these.
constexpr Text note_letters_sharps_utf8[12] = {"C"_s,       "C\u266F"_s, "D"_s,       "D\u266F"_s,
                                               "E"_s,       "F"_s,       "F\u266F"_s, "G"_s,
                                               "G\u266F"_s, "A"_s,       "A\u266F"_s, "B"_s};
// The flat sign U+266D is three bytes long as well. A change of letter in one flat array has to be
// made in the other too, since nothing ties them together.
constexpr Text note_letters_flats_utf8[12] = {"C"_s,       "D\u266D"_s, "D"_s,       "E\u266D"_s,
                                              "E"_s,       "F"_s,       "G\u266D"_s, "G"_s,
                                              "A\u266D"_s, "A"_s,       "B\u266D"_s, "B"_s};

} // namespace

// The result points into the arrays above, which last as long as the program, so the caller may
// keep it and must not free it. Note 10 gives A#, Bb, A♯ or B♭, depending on the notation.
Span<char const> GetNoteString(int note, MusicalNoteNotation notation) {
    // This one test guards the index for all four arrays. Octaves are not wrapped: a MIDI note
    // such as 61 gives the empty text unless the caller reduces it first, 61 % 12 = 1, the C# or
    // Db entry.
    if (note < 0 || note > 11) return {};
    switch (notation) {
    case MusicalNoteNotation::Flats:
        return note_letters_flats[note];
    case MusicalNoteNotation::SharpsUtf8:
        return note_letters_sharps_utf8[note];
    case MusicalNoteNotation::FlatsUtf8:
        return note_letters_flats_utf8[note];
    // Sharps has no case of its own and lands here, so every path through the switch returns a
    // name.
    default:
        return note_letters_sharps[note];
    }
}

// Constant data: complete before any code runs, readable from any thread.
ChordTemplate const chord_templates[k_num_chord_templates] = {
    // 3 notes
    {3, {4, 3, 5}, "Maj"},
    {3, {3, 4, 5}, "Min"},
    {3, {7, 4, 1}, "Maj7 No3"},
    {3, {4, 7, 1}, "Maj7 No5"},
    {3, {7, 3, 2}, "Min7 No3"},
    {3, {3, 7, 2}, "Min7 No5"},
    {3, {5, 2, 5}, "Sus4"},
    {3, {2, 5, 5}, "Sus2"},
    {3, {3, 3, 6}, "Dim"},
    {3, {4, 4, 4}, "Aug"},
    {3, {4, 6, 2}, "Dom7 No5"},
    // 4 notes
    {4, {4, 3, 4, 1}, "Maj7"},
    {4, {3, 4, 3, 2}, "Min7"},
    {4, {2, 2, 3, 5}, "Maj Add M9"},
    {4, {1, 3, 3, 5}, "Maj Add m9"},
    {4, {4, 1, 2, 5}, "Maj Add 4"},
    {4, {4, 2, 1, 5}, "Maj Add -5"},
    {4, {4, 3, 2, 3}, "Maj Add M6"},
    {4, {4, 3, 1, 4}, "Maj Add m6"},
    {4, {3, 4, 4, 1}, "Maj7 -3"},
    {4, {4, 2, 5, 1}, "Maj7 -5"},
    {4, {4, 4, 3, 1}, "Maj7 +5"},
    {4, {2, 5, 4, 1}, "Maj9 No3"},
    {4, {2, 2, 7, 1}, "Maj9 No5"},
    {4, {2, 2, 3, 5}, "Maj9 No7"},
    {4, {2, 1, 4, 5}, "Min Add M9"},
    {4, {1, 2, 4, 5}, "Min Add m9"},
    {4, {3, 2, 2, 5}, "Min Add 4"},
    {4, {3, 3, 1, 5}, "Min Add -5"},
    {4, {3, 4, 2, 3}, "Min Add M6"},
    {4, {3, 4, 1, 4}, "Min Add m6"},
    {4, {3, 5, 2, 2}, "Min7 +5"},
    {4, {2, 5, 3, 2}, "Min9 No3"},
    {4, {2, 1, 7, 2}, "Min9 No5"},
    {4, {2, 1, 4, 5}, "Min9 No7"},
    {4, {2, 1, 2, 7}, "Min11 No5 No7"},
    {4, {3, 2, 5, 2}, "Min11 No5 No9"},
    {4, {5, 2, 2, 3}, "Sus4 Add M6"},
    {4, {5, 2, 1, 4}, "Sus4 Add m6"},
    {4, {2, 3, 2, 5}, "Sus4 Add M9"},
    {4, {1, 4, 2, 5}, "Sus4 Add m9"},
    {4, {5, 2, 4, 1}, "Sus4 Add M7"},
    {4, {5, 2, 3, 2}, "Sus4 Add m7"},
    {4, {2, 5, 2, 3}, "Sus2 Add M6"},
    {4, {2, 5, 1, 4}, "Sus2 Add m6"},
    {4, {2, 3, 2, 5}, "Sus2 Add 4"},
    {4, {2, 5, 4, 1}, "Sus2 Add M7"},
    {4, {2, 5, 3, 2}, "Sus2 Add m7"},
    {4, {3, 1, 3, 5}, "Mixed 3rd"},
    {4, {3, 3, 4, 2}, "Half-Dim7"},
    {4, {3, 3, 3, 3}, "Dim7"},
    {4, {4, 4, 2, 2}, "Aug7"},
    {4, {5, 2, 3, 2}, "Sus7"},
    {4, {4, 3, 3, 2}, "Dom7"},
    {4, {4, 2, 4, 2}, "Dom7 -5"},
    {4, {2, 2, 6, 2}, "Dom9 No5"},
    // 5 notes
    {5, {2, 2, 3, 4, 1}, "Maj9"},
    {5, {2, 1, 4, 3, 2}, "Min9"},
    {5, {2, 2, 3, 2, 3}, "Maj Add 6/9"},
    {5, {2, 1, 4, 4, 1}, "Maj9 -3"},
    {5, {2, 2, 2, 5, 1}, "Maj9 -5"},
    {5, {2, 2, 4, 3, 1}, "Maj9 +5"},
    {5, {1, 3, 2, 5, 1}, "Maj7 -5 -9"},
    {5, {3, 1, 2, 5, 1}, "Maj7 -5 +9"},
    {5, {1, 3, 4, 3, 1}, "Maj7 +5 -9"},
    {5, {3, 1, 4, 3, 1}, "Maj7 +5 +9"},
    {5, {1, 3, 3, 4, 1}, "Maj7 -9"},
    {5, {3, 1, 3, 4, 1}, "Maj7 +9"},
    {5, {2, 3, 2, 4, 1}, "Maj11 No3"},
    {5, {2, 2, 1, 6, 1}, "Maj11 No5"},
    {5, {2, 2, 1, 2, 5}, "Maj11 No7"},
    {5, {4, 1, 2, 4, 1}, "Maj11 No9"},
    {5, {2, 1, 4, 2, 3}, "Min Add 6/9"},
    {5, {1, 2, 4, 3, 2}, "Min7 -9"},
    {5, {2, 3, 2, 3, 2}, "Min11 No3"},
    {5, {2, 1, 2, 5, 2}, "Min11 No5"},
    {5, {2, 1, 2, 2, 5}, "Min11 No7"},
    {5, {3, 2, 2, 3, 2}, "Min11 No9"},
    {5, {2, 3, 2, 3, 2}, "Sus9"},
    {5, {2, 1, 3, 4, 2}, "Half-Dim9"},
    {5, {2, 1, 3, 3, 3}, "Dim9"},
    {5, {2, 2, 4, 2, 2}, "Aug9"},
    {5, {2, 3, 2, 3, 2}, "Sus9"},
    {5, {3, 1, 4, 2, 2}, "Aug7 +9"},
    {5, {1, 3, 4, 2, 2}, "Aug7 -9"},
    {5, {2, 2, 3, 3, 2}, "Dom9"},
    {5, {2, 2, 2, 4, 2}, "Dom9 -5"},
    // The one altered dominant seventh the table lacks otherwise.
    {5, {1, 3, 2, 4, 2}, "Dom7 -5 -9"},
    {5, {2, 2, 4, 2, 2}, "Dom9 +5"},
    {5, {3, 1, 2, 4, 2}, "Dom7 -5 +9"},
    {5, {1, 3, 3, 3, 2}, "Dom7 -9"},
    {5, {3, 1, 3, 3, 2}, "Dom7 +9"},
    {5, {2, 2, 1, 5, 2}, "Dom11 No5"},
    {5, {4, 1, 2, 3, 2}, "Dom11 No9"},
    // 6 notes
    {6, {2, 2, 1, 2, 4, 1}, "Maj11"},
    {6, {2, 1, 2, 2, 3, 2}, "Min11"},
    {6, {2, 2, 1, 1, 5, 1}, "Maj11 -5"},
    {6, {2, 2, 1, 3, 3, 1}, "Maj11 +5"},
    {6, {1, 3, 1, 3, 3, 1}, "Maj11 +5 -9"},
    {6, {3, 1, 1, 3, 3, 1}, "Maj11 +5 +9"},
    {6, {1, 3, 1, 2, 4, 1}, "Maj11 -9"},
    {6, {3, 1, 1, 2, 4, 1}, "Maj11 +9"},
    {6, {2, 2, 2, 1, 4, 1}, "Maj9 +11"},
    {6, {1, 2, 2, 1, 5, 1}, "Min11 -5 -9"},
    {6, {1, 2, 2, 2, 3, 2}, "Min11 -9"},
    {6, {2, 1, 2, 1, 3, 3}, "Dim11"},
    {6, {1, 2, 2, 1, 4, 2}, "Dim | Min"},
    {6, {2, 2, 1, 2, 3, 2}, "Dom11"},
    {6, {2, 2, 1, 1, 4, 2}, "Dom11 -5"},
    {6, {2, 2, 1, 3, 2, 2}, "Dom11 +5"},
    {6, {1, 3, 1, 1, 4, 2}, "Dom11 -5 -9"},
    {6, {3, 1, 1, 3, 2, 2}, "Dom11 +5 +9"},
    {6, {1, 3, 1, 2, 3, 2}, "Dom11 -9"},
    {6, {3, 1, 1, 2, 3, 2}, "Dom11 +9"},
    // 7 notes
    {7, {2, 2, 1, 2, 2, 2, 1}, "Maj13"},
    {7, {2, 2, 1, 2, 2, 1, 2}, "Dom13"},
    {7, {1, 3, 1, 2, 2, 1, 2}, "Dom13 -9"},
    {7, {3, 1, 1, 2, 2, 1, 2}, "Dom13 +9"},
};

} // namespace LS
