#pragma once
// Note names in four spellings and a table of chord templates (interval patterns).
#include "core/ls_span.h"
#include "core/ls_types.h"

namespace LS {

enum class MusicalNoteNotation : u32 {
    Sharps = 0,     // "C#"
    Flats = 1,      // "Db"
    SharpsUtf8 = 2, // "C♯"
    FlatsUtf8 = 3,  // "D♭"
};

// The name of the pitch class `note` (0 = C to 11 = B); any other notation value spells sharps.
// A note outside 0 to 11 gives the empty text.
Span<char const> GetNoteString(int note, MusicalNoteNotation notation);

struct ChordTemplate {
    u8 note_count;   // 3 to 7
    u8 intervals[7]; // semitones from each chord note to the next, the last back to the octave
    char const* name;
};

inline constexpr usize k_num_chord_templates = 118;
extern ChordTemplate const chord_templates[k_num_chord_templates];

} // namespace LS
