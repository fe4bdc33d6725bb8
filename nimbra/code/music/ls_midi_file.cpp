/*
 * Builds a complete MIDI file in memory from a list of channel messages. Write checks the tempo
 * and every message, then converts times to ticks while adding up the encoded sizes, and last
 * appends the header, the tempo, the messages and the end marker. The track length stands ahead of
 * the track's data, so the size helpers must agree byte for byte with what is appended later.
 */
#include "music/ls_midi_file.h"

#include "core/ls_errors.h"

namespace LS::MidiFile {

namespace {

constexpr u32 k_microseconds_per_minute = 60000000;
constexpr u32 k_max_tempo = 0xFFFFFF; // microseconds per quarter note, 24 bits

// 500 ms at 120 bpm is one quarter note and gives 1000 ticks. The factor 1000 has to match
// k_ticks_per_quarter_note.
f32 TicksFromMilliseconds(f32 milliseconds, f32 bpm) {
    return (milliseconds * (bpm / 60000.0f)) * 1000.0f;
}

// Program change and channel pressure carry one data byte, every other channel message two.
usize MessageSize(u32 message) {
    u8 const kind = message & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

usize VariableLengthSize(u32 value) {
    usize n = 1;
    while (value >>= 7)
        ++n;
    return n;
}

// Writes seven bits per byte, highest group first, with the top bit set on all but the last: 200
// splits into 72 and 1 and becomes 0x81 0x48. Four groups hold 28 bits, the range IsValidDelta
// enforces.
void AppendVariableLength(DynamicArray<u8>& out, u32 value) {
    u8 groups[4];
    usize n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value && n < 4);
    while (n-- > 1)
        out.Append(u8(groups[n] | 0x80));
    out.Append(groups[0]);
}

void AppendBigEndian(DynamicArray<u8>& out, u32 value, usize bytes) {
    while (bytes--)
        out.Append(u8(value >> (8 * bytes)));
}

bool IsValidMessage(u32 message) {
    u8 const status = message & 0xFF;
    if (status < 0x80 || status >= 0xF0) return false;
    if (((message >> 8) & 0xFF) >= 0x80) return false;
    return MessageSize(message) == 2 || ((message >> 16) & 0xFF) < 0x80;
}

bool IsValidDelta(MidiMessageWithTime const& m, f32 bpm) {
    if (m.time_is_ticks) return m.ticks <= k_max_delta_ticks;
    // As a float the limit rounds up to 2^28, so the test below must be a strict less-than to keep
    // the truncated ticks within 28 bits.
    f32 const ticks = TicksFromMilliseconds(m.milliseconds, bpm);
    // Also false for NaN.
    return m.milliseconds >= 0 && ticks < f32(k_max_delta_ticks);
}

} // namespace

Outcome<DynamicArray<u8>> Write(Span<MidiMessageWithTime> messages, float bpm) {
    // The tempo divides by the whole bpm; its quotient must fit the file's 24 bits.
    if (!(bpm >= 1.0f && bpm <= f32(k_microseconds_per_minute)))
        return CreateLSError(InvalidArguments, LS_DEBUG_INFO_NOTE("MIDI tempo"));
    // 120 bpm gives 500000. 3 bpm gives 20000000, too large for 24 bits, while 4 bpm gives
    // 15000000 and passes.
    u32 const tempo = k_microseconds_per_minute / u32(bpm);
    if (tempo > k_max_tempo) return CreateLSError(InvalidArguments, LS_DEBUG_INFO_NOTE("MIDI tempo"));
    for (auto const& m : messages) {
        if (!IsValidMessage(m.message))
            return CreateLSError(InvalidArguments, LS_DEBUG_INFO_NOTE("MIDI message"));
        if (!IsValidDelta(m, bpm))
            return CreateLSError(InvalidArguments, LS_DEBUG_INFO_NOTE("MIDI delta time"));
    }

    usize events_size = 0;
    for (auto& m : messages) {
        if (!m.time_is_ticks) {
            m.ticks = u32(TicksFromMilliseconds(m.milliseconds, bpm));
            // The flag changes along with the union member, so a second Write of the same messages
            // does not convert them again.
            m.time_is_ticks = 1;
        }
        events_size += VariableLengthSize(m.ticks) + MessageSize(m.message);
    }
    // Seven bytes for the tempo event and four for the end of track.
    usize const track_size = events_size + 11; // the tempo and end-of-track events
    DynamicArray<u8> out;
    out.Reserve(14 + 8 + track_size);

    for (u8 c : {'M', 'T', 'h', 'd'})
        out.Append(c);
    AppendBigEndian(out, 6, 4);
    AppendBigEndian(out, 0, 2); // format 0
    AppendBigEndian(out, 1, 2); // one track
    AppendBigEndian(out, k_ticks_per_quarter_note, 2);

    for (u8 c : {'M', 'T', 'r', 'k'})
        out.Append(c);
    AppendBigEndian(out, u32(track_size), 4);
    for (u8 b : {0x00, 0xFF, 0x51, 0x03})
        out.Append(b);
    AppendBigEndian(out, tempo, 3);

    for (auto const& m : messages) {
        AppendVariableLength(out, m.ticks);
        usize const size = MessageSize(m.message);
        // The status byte is lowest, so shifting upwards gives file order: 0x643C90 is written as
        // 90 3C 64.
        for (usize i = 0; i < size; ++i)
            out.Append(u8(m.message >> (8 * i)));
    }
    for (u8 b : {0x00, 0xFF, 0x2F, 0x00})
        out.Append(b);
    return out;
}

} // namespace LS::MidiFile
