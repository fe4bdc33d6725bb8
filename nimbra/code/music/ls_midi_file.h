#pragma once
// Standard MIDI File output: format 0, one track, 1000 ticks per quarter note.
#include "core/ls_dynamic_array.h"
#include "core/ls_outcome.h"
#include "core/ls_span.h"
#include "core/ls_types.h"

namespace LS {

// One MIDI channel message and its delta time from the previous message (from the track's start
// for the first).
struct MidiMessageWithTime {
    u8 time_is_ticks; // 0: `milliseconds` holds the time, 1: `ticks` does
    union {
        f32 milliseconds;
        u32 ticks;
    };
    u32 message; // status byte in bits 0-7, first data byte 8-15, second data byte 16-23
};

namespace MidiFile {

inline constexpr u16 k_ticks_per_quarter_note = 1000;
// The largest delta time a four-byte variable-length quantity holds.
inline constexpr u32 k_max_delta_ticks = 0x0FFFFFFF;

// The bytes of a complete file in the thread's default allocator. Times in milliseconds are
// converted to ticks at `bpm` in place, so afterwards every message holds ticks. Refused with an
// InvalidArguments error, before any message is changed: a tempo below 1 bpm or one the file's
// 24-bit tempo cannot hold, a status byte that is not a channel message's, a data byte with its
// top bit set, and a delta time that is negative or longer than k_max_delta_ticks.
Outcome<DynamicArray<u8>> Write(Span<MidiMessageWithTime> messages, float bpm);

} // namespace MidiFile

} // namespace LS
