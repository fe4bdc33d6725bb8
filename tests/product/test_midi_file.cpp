/*
 * Checks the MIDI file writer from three sides: an outside reader lists the events it finds, the
 * raw bytes are compared for the header, tempo and deltas, and input the format cannot hold must
 * be refused. Messages are built by Ms or Ticks around a word packed by Msg, then go through
 * Write. Writing changes the messages it is given, so tests that reuse a list depend on its state
 * after the first call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/temp_folder.h"
#include "music/ls_midi_file.h"

namespace {

using LS::MidiMessageWithTime;

MidiMessageWithTime Ms(f32 milliseconds, u32 message) {
    MidiMessageWithTime m{};
    m.milliseconds = milliseconds;
    m.message = message;
    return m;
}

MidiMessageWithTime Ticks(u32 ticks, u32 message) {
    MidiMessageWithTime m = Ms(0, message);
    m.time_is_ticks = 1;
    m.ticks = ticks;
    return m;
}

// The status sits in the lowest byte, so 0x90, 60, 100 packs to 0x643C90 and shifting down from
// the low end gives the bytes in file order.
constexpr u32 Msg(u8 status, u8 data1, u8 data2 = 0) {
    return u32(status) | (u32(data1) << 8) | (u32(data2) << 16);
}

// Takes a mutable reference because the writer turns the times into ticks in place. A failure
// yields no bytes, so the caller's comparison fails too.
std::vector<u8> Write(std::vector<MidiMessageWithTime>& messages, f32 bpm) {
    auto out = LS::MidiFile::Write({messages.data(), messages.size()}, bpm);
    EXPECT_FALSE(out.HasError());
    if (out.HasError()) return {};
    return {out.Value().begin(), out.Value().end()};
}

// The file as the independent reader (python3-mido, system python) lists it.
std::string ReadBack(std::vector<u8> const& bytes) {
    TempFolder dir;
    std::string const path = dir / "out.mid";
    WriteText(path, std::string(bytes.begin(), bytes.end()));
    // Error output joins the text, so a failing reader shows up in the comparison.
    std::string const command =
        "/usr/bin/python3 '" NIMBRA_SOURCE_DIR "/tests/product/read_midi.py' '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(MidiFile, AnIndependentReaderSeesEveryEventAndDelta) {
    // Each beat has 1000 ticks and times count from the previous message. At 120 bpm a beat lasts
    // 500 ms, so 500 ms is 1000 ticks, and 0.4 ms is 0.8 ticks, cut to 0. At 120.9 bpm, 500 ms
    // comes to about 1007.5 and is written as 1007, while the tempo stays 60000000 / 120 = 500000.
    struct Case {
        char const* label;
        f32 bpm;
        std::vector<MidiMessageWithTime> messages;
        std::string expected;
    } const cases[] = {
        {"no messages", 120, {}, "file 0 1 1000\n0 tempo 500000\n0 end\n"},
        {"every kind of channel message",
         120,
         {Ms(0, Msg(0x90, 60, 100)), Ms(500, Msg(0x80, 60, 64)), Ticks(127, Msg(0xC5, 7)),
          Ticks(128, Msg(0xD2, 0x40)), Ticks(16383, Msg(0xB0, 7, 100)), Ticks(16384, Msg(0xA1, 60, 10)),
          Ticks(0x0FFFFFFF, Msg(0xE3, 0x00, 0x40)), Ms(0.4f, Msg(0xCF, 127))},
         "file 0 1 1000\n0 tempo 500000\n0 90 3c 64\n1000 80 3c 40\n127 c5 07\n128 d2 40\n16383 b0 07 64\n"
         "16384 a1 3c 0a\n268435455 e3 00 40\n0 cf 7f\n0 end\n"},
        // The times use the whole bpm, the tempo only its integer part.
        {"fractional bpm",
         120.9f,
         {Ms(500, Msg(0x90, 1, 2))},
         "file 0 1 1000\n0 tempo 500000\n1007 90 01 02\n0 end\n"},
        {"slow tempo",
         60,
         {Ms(250, Msg(0x91, 62, 1)), Ms(1000, Msg(0x81, 62, 0))},
         "file 0 1 1000\n0 tempo 1000000\n250 91 3e 01\n1000 81 3e 00\n0 end\n"},
        {"slowest tempo the file holds",
         4,
         {Ms(15000, Msg(0x90, 1, 1))},
         "file 0 1 1000\n0 tempo 15000000\n1000 90 01 01\n0 end\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<MidiMessageWithTime> messages = c.messages;
        std::vector<u8> const bytes = Write(messages, c.bpm);
        EXPECT_EQ(ReadBack(bytes), c.expected);
        // Afterwards every message holds ticks, and writing again gives the same bytes.
        for (auto const& m : messages)
            EXPECT_EQ(m.time_is_ticks, 1);
        EXPECT_EQ(Write(messages, c.bpm), bytes);
    }
}

TEST(MidiFile, BytesOfTheHeaderTempoAndDeltas) {
    std::vector<MidiMessageWithTime> none;
    std::vector<u8> const empty = Write(none, 120);
    // The 33 bytes are 14 of file header, 8 of track header, 7 of tempo event and 4 of end event.
    // 0x03E8 is 1000 ticks per beat, 0x07A120 is 500000 microseconds.
    std::vector<u8> const expected_empty = {'M', 'T',  'h',  'd',  0,    0,    0,    6, 0,    0,    0,
                                            1,   0x03, 0xE8, 'M',  'T',  'r',  'k',  0, 0,    0,    11,
                                            0,   0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0, 0xFF, 0x2F, 0};
    EXPECT_EQ(empty, expected_empty);

    // A delta holds seven bits per byte, highest first, with the top bit set on each byte but the
    // last: 1000 = 7 * 128 + 104 gives 0x87, 0x68.
    struct Case {
        u32 ticks;
        std::vector<u8> delta;
    } const deltas[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {1000, {0x87, 0x68}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (auto const& c : deltas) {
        SCOPED_TRACE(c.ticks);
        for (u32 message : {Msg(0x90, 60, 100), Msg(0xC0, 5)}) {
            std::vector<MidiMessageWithTime> one = {Ticks(c.ticks, message)};
            std::vector<u8> const bytes = Write(one, 120);
            usize const message_size = (message & 0xF0) == 0xC0 ? 2 : 3;
            usize const event_size = c.delta.size() + message_size;
            ASSERT_EQ(bytes.size(), 33 + event_size);
            // The track length fills bytes 18 to 21; looking at the lowest is enough, as the
            // largest here is 11 + 4 + 3 = 18.
            EXPECT_EQ(bytes[21], 11 + event_size) << "track length";
            std::vector<u8> expected_event = c.delta;
            for (usize i = 0; i < message_size; ++i)
                expected_event.push_back(u8(message >> (8 * i)));
            // The event starts after the two headers and the tempo event, 14 + 8 + 7 = 29, and
            // ends before the 4-byte end event.
            EXPECT_EQ(std::vector<u8>(bytes.begin() + 29, bytes.end() - 4), expected_event);
        }
    }
}

TEST(MidiFile, RefusesWhatTheFileCannotHold) {
    f32 const nan = std::numeric_limits<f32>::quiet_NaN();
    f32 const inf = std::numeric_limits<f32>::infinity();
    // The tempo must fit 24 bits, at most 16777215: 3.9 bpm counts as 3 and needs 20000000. At
    // 120000000 bpm it would round down to 0. A delta ends at 0x0FFFFFFF, and 3e8 ms at 120 bpm is
    // 600000000 ticks, well past it.
    struct Case {
        char const* label;
        f32 bpm;
        MidiMessageWithTime message;
    } const cases[] = {
        {"bpm below 1", 0.5f, Ms(10, Msg(0x90, 1, 1))},
        {"bpm 0", 0, Ms(10, Msg(0x90, 1, 1))},
        {"negative bpm", -120, Ms(10, Msg(0x90, 1, 1))},
        {"bpm NaN", nan, Ms(10, Msg(0x90, 1, 1))},
        {"bpm infinite", inf, Ms(10, Msg(0x90, 1, 1))},
        {"tempo beyond 24 bits", 3.9f, Ms(10, Msg(0x90, 1, 1))},
        {"bpm above a microsecond per beat", 6e7f * 2, Ms(10, Msg(0x90, 1, 1))},
        {"no status bit", 120, Ms(10, Msg(0x3C, 1, 1))},
        {"system exclusive", 120, Ms(10, Msg(0xF0, 1, 1))},
        {"meta status", 120, Ms(10, Msg(0xFF, 0x2F, 0))},
        {"data byte with its top bit", 120, Ms(10, Msg(0x90, 0x80, 1))},
        {"second data byte with its top bit", 120, Ms(10, Msg(0xB0, 1, 0xFF))},
        {"negative time", 120, Ms(-1, Msg(0x90, 1, 1))},
        {"time NaN", 120, Ms(nan, Msg(0x90, 1, 1))},
        {"time beyond four delta bytes", 120, Ms(3e8f, Msg(0x90, 1, 1))},
        {"ticks beyond four delta bytes", 120, Ticks(0x10000000, Msg(0x90, 1, 1))},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The valid message goes first, so a writer that converted times while still checking
        // would be caught with it already changed.
        std::vector<MidiMessageWithTime> messages = {Ms(5, Msg(0x90, 2, 2)), c.message};
        auto out = LS::MidiFile::Write({messages.data(), messages.size()}, c.bpm);
        ASSERT_TRUE(out.HasError());
        EXPECT_TRUE(out.GetError() == LS::InvalidArguments);
        EXPECT_EQ(messages[0].time_is_ticks, 0) << "nothing changed before the refusal";
    }
    // A program change's second byte is not looked at: it is not written.
    std::vector<MidiMessageWithTime> program = {Ticks(0, Msg(0xC0, 1, 0xFF))};
    // The event takes one delta byte, the status and one data byte, hence 3.
    EXPECT_EQ(Write(program, 120).size(), 33u + 3);
}

} // namespace
