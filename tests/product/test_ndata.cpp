/*
 * Builds small library data files in memory, writes them behind filler bytes in a temporary folder
 * and checks what ParseLibraryHeader makes of them. Fixture assembles the bytes, ParseFile runs
 * the parser through the file callback, and Parsed carries back the result with the distance the
 * offset moved. That distance shows how far a failing input got: 0, 72 or 80 bytes, or 80 plus the
 * body. The remaining tests need no file and cover a failing callback, the name hash and the
 * string pool lookup.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/ls_file.h"
#include "core/temp_folder.h"
#include "ndata/nimbra_ndata_common.h"
#include "ndata/nimbra_ndata_read.h"
#include "nimbra_errors.h"

namespace {

using State = ParseLibraryHeaderResult::State;

// Writes the lowest byte first whatever the host's byte order, so 0x01020304 becomes 04 03 02 01.
void PutU32(std::string& out, u32 v) {
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// A library data file's beginning: header, INFO chunk header, body.
struct Fixture {
    // The defaults form a valid file, so a test can break one field at a time. Magic (4), name
    // (64) and value (4) make a 72-byte header; chunk id and size add 8, which puts the body at
    // byte 80.
    std::string magic = "NDTA";
    std::string name = "Strings";
    bool name_terminated = true;
    u32 value = 0x01020304;
    std::string chunk_id = "INFO";
    std::optional<u32> size; // the body's length when not given
    std::string body = "{}";

    std::string Bytes() const {
        std::string out = magic;
        // The name field is 64 bytes whatever the name's length: a longer name is cut, and
        // "Strings" is followed by 57 padding bytes. Padding with 'x' leaves the field without a
        // NUL.
        std::string field = name.substr(0, 64);
        field.resize(64, name_terminated ? '\0' : 'x');
        // A name of 64 or more characters fills the field and gets no padding, so its last byte is
        // given up for the terminator.
        if (name_terminated) field[63] = '\0';
        out += field;
        PutU32(out, value);
        out += chunk_id;
        // An explicit size may disagree with the body, which is still appended whole. That is how
        // the chunk size cases are made.
        PutU32(out, size ? *size : u32(body.size()));
        return out + body;
    }
};

struct Parsed {
    ParseLibraryHeaderResult result;
    u64 offset;
};

// Reads through the file callback, starting `prefix` bytes into the file.
Parsed ParseFile(std::string const& bytes, usize prefix = 0) {
    TempFolder dir;
    // With the filler in front, a parser that ignored the starting offset would meet 0x7f bytes
    // instead of the magic.
    WriteText(dir / "lib.ndata", std::string(prefix, '\x7f') + bytes);
    auto file = LS::CreateOpenFile(dir / "lib.ndata", "rb");
    EXPECT_FALSE(file.HasError());
    // Goes in as the start position and is advanced by the parser, so the difference from prefix
    // is the number of bytes consumed.
    u64 offset = prefix;
    auto result = ParseLibraryHeader(offset, &file.Value(), 0, ReadFileSectionCallback);
    return {std::move(result), offset - prefix};
}

std::string Str(LS::DynamicArray<char> const& s) {
    return {s.data(), s.size()};
}

// The beta part shows up when it is non-zero, so comparing with "0.0.0" also proves that beta
// stayed unset.
std::string Version(LS::SemanticVersion<u8> const& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) +
           (v.beta ? "-beta" : "");
}

TEST(NdataHeader, ReadsTheHeaderAndTheInfoChunk) {
    // A version part must be a JSON integer that fits a u8: 255 is kept, while 256, -1, 2.0, "1"
    // and true leave 0. With a repeated key the last value wins, values of another type leave the
    // field empty, and keys inside nested objects don't count. A top-level array is still a
    // Header, with nothing filled in.
    struct Case {
        char const* body;
        std::string description, url, folder, extension, version;
    } const cases[] = {
        {"{}", "", "", "", "", "0.0.0"},
        {R"({"description": "Warm strings", "url": "https://example.invalid/s", "default_inst_relative_folder":
             "Strings/Inst", "file_extension": "nmb", "required_nimbra_version_major": 2,
             "required_nimbra_version_minor": 0, "required_nimbra_version_patch": 3})",
         "Warm strings", "https://example.invalid/s", "Strings/Inst", "nmb", "2.0.3"},
        {R"({"required_nimbra_version_major": 256, "required_nimbra_version_minor": 255,
             "required_nimbra_version_patch": -1})",
         "", "", "", "", "0.255.0"},
        {R"({"required_nimbra_version_major": 2.0, "required_nimbra_version_minor": "1",
             "required_nimbra_version_patch": true})",
         "", "", "", "", "0.0.0"},
        {R"({"url": "first", "url": "second", "description": 5, "file_extension": null})", "", "second", "",
         "", "0.0.0"},
        {R"({"other": {"url": "nested"}, "description": {"url": "x"}, "file_extension": ["a"], "url": "top"})",
         "", "top", "", "", "0.0.0"},
        {"[\"description\"]", "", "", "", "", "0.0.0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        Fixture f;
        f.body = c.body;
        auto [result, offset] = ParseFile(f.Bytes(), 3);
        // Stops the test on a wrong state, as the header checks below assume a parsed header.
        ASSERT_EQ(result.state, State::Header);
        LibraryHeader const& h = result.header;
        EXPECT_EQ(h.magic, k_ndata_magic);
        EXPECT_EQ(h.Name(), "Strings");
        EXPECT_EQ(h.header_value, 0x01020304u);
        // The file holds "Strings" and the hash is taken of "strings", so the id must ignore case.
        EXPECT_EQ(h.id, GetUniqueIDFromNDName("strings"));
        EXPECT_EQ(Str(h.description), c.description);
        EXPECT_EQ(Str(h.url), c.url);
        EXPECT_EQ(Str(h.default_inst_relative_folder), c.folder);
        EXPECT_EQ(Str(h.file_extension), c.extension);
        EXPECT_EQ(Version(h.required_version), c.version);
        // For the body "{}" this is 82.
        EXPECT_EQ(offset, 80 + f.body.size()) << "positioned after the INFO chunk";
    }
}

TEST(NdataHeader, MalformedFilesGiveErrorsNeverACrash) {
    Fixture const valid;
    std::string const whole = valid.Bytes();
    // Starts from a fresh Fixture on each call, so changes never add up between cases.
    auto with = [](auto change) {
        Fixture f;
        change(f);
        return f.Bytes();
    };
    struct Case {
        char const* label;
        std::string bytes;
        State state;
        // A header that is cut short or rejected leaves the offset at 0, and a cut chunk header
        // leaves it at 72. Once the chunk header is read it stands at 80, even when the chunk is
        // then refused. A body that was read counts too, valid JSON or not: "garbage" gives 80 + 7
        // = 87.
        u64 offset;       // how far the reader moved
        // Tells a failed read from a failed check. The oversized chunks have a two-byte body, so
        // an error from the common unit shows that the size was refused before the body was read.
        // Null for InvalidJson, where the error is not examined.
        char const* unit; // the source of the NB error
    } const cases[] = {
        {"empty file", "", State::Error, 0, "nimbra_ndata_read"},
        {"truncated header", whole.substr(0, 71), State::Error, 0, "nimbra_ndata_read"},
        {"magic off by one byte", with([](Fixture& f) { f.magic = "NDTB"; }), State::Error, 0,
         "nimbra_ndata_common"},
        {"name without its NUL", with([](Fixture& f) { f.name_terminated = false; }), State::Error, 0,
         "nimbra_ndata_common"},
        {"truncated chunk header", whole.substr(0, 79), State::Error, 72, "nimbra_ndata_read"},
        {"chunk size 0", with([](Fixture& f) { f.size = 0; }), State::Error, 80, "nimbra_ndata_common"},
        {"chunk not INFO", with([](Fixture& f) { f.chunk_id = "DATA"; }), State::Error, 80,
         "nimbra_ndata_common"},
        {"negative chunk size", with([](Fixture& f) { f.size = 0xFFFFFFF0u; }), State::Error, 80,
         "nimbra_ndata_common"},
        {"oversized chunk", with([](Fixture& f) { f.size = 0x7FFFFFFFu; }), State::Error, 80,
         "nimbra_ndata_common"},
        {"chunk just over the bound", with([](Fixture& f) { f.size = u32(k_ndata_max_info_chunk_size) + 1; }),
         State::Error, 80, "nimbra_ndata_common"},
        {"truncated body", with([](Fixture& f) { f.size = 100; }), State::Error, 80, "nimbra_ndata_read"},
        {"body ends inside a string", with([](Fixture& f) { f.body = R"({"url": "unfinish)"; }),
         State::InvalidJson, 80 + 17, nullptr},
        {"body with trailing bytes", with([](Fixture& f) { f.body = "{} {}"; }), State::InvalidJson, 85,
         nullptr},
        {"body not JSON", with([](Fixture& f) { f.body = "garbage"; }), State::InvalidJson, 87, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto [result, offset] = ParseFile(c.bytes, 5);
        EXPECT_EQ(result.state, c.state);
        EXPECT_EQ(offset, c.offset);
        if (c.state == State::InvalidJson) {
            EXPECT_TRUE(result.header.Name().empty()) << "nothing half-read";
        }
        if (c.state != State::Error) continue;
        EXPECT_TRUE(result.error == NimbraErrorCode::NdataInvalid);
        std::string const debug = result.error.extra_debug_info;
        // Matches the path up to the line number, so edits inside that source don't break the
        // test.
        EXPECT_NE(debug.find(std::string("nimbra/code/ndata/") + c.unit + ".cpp. Line: "), std::string::npos)
            << debug;
    }
}

// A failing source: its own error comes back unchanged.
TEST(NdataHeader, ReadErrorsPassThrough) {
    LS::Error const refused = LS::CreateLSError(LS::AccessDenied, "");
    // Non-zero, so that both a reset and an advance after the failed read would be noticed.
    u64 offset = 9;
    // The callback takes a plain void*, hence the cast. The error is declared const, so the
    // callback may read it but must not write to it.
    auto result = ParseLibraryHeader(offset, const_cast<LS::Error*>(&refused), 0,
                                     [](void* user_data, void*, u64, u64) -> LS::Outcome<void> {
                                         return *static_cast<LS::Error*>(user_data);
                                     });
    EXPECT_EQ(result.state, State::Error);
    EXPECT_TRUE(result.error == LS::AccessDenied);
    EXPECT_EQ(offset, 9u);
}

TEST(NdataNames, IdsIgnoreAsciiCase) {
    u32 h = 5381;
    // 0xC3 counts as -61 and 0xA9 as -87, and the sum wraps modulo 2^32. Going through signed char
    // gives the same values where plain char is unsigned.
    for (signed char b : {'a', char(0xC3), char(0xA9)})
        h = h * 33 + u32(i32(b)); // bytes count as signed values
    // 'A' hashes as 'a': 5381 * 33 + 97 = 177670. The two bytes above 0x7F are not folded.
    struct Case {
        std::string_view name;
        u32 id;
    } const cases[] = {
        {"", 5381}, {"a", 5381 * 33 + 'a'}, {"A", 5381 * 33 + 'a'}, {"a\xC3\xA9", h}, {"A\xC3\xA9", h},
    };
    for (auto const& c : cases)
        EXPECT_EQ(GetUniqueIDFromNDName(c.name), c.id) << c.name;
    EXPECT_EQ(GetUniqueIDFromNDName("Grand Piano"), GetUniqueIDFromNDName("GRAND piano"));
    // A trailing space is part of the name and changes the id.
    EXPECT_NE(GetUniqueIDFromNDName("Grand Piano"), GetUniqueIDFromNDName("Grand Piano "));
    EXPECT_EQ(LibraryHeader().id, 5381u);
}

TEST(NdataNames, StringsOfThePool) {
    NDContextBase context;
    context.string_pool.Append("hello world"_s);
    // The low 32 bits are the offset into the pool and the high 32 bits the length: 6 and 5 select
    // "world". The u64 cast is needed because shifting a 32-bit int by 32 is undefined.
    EXPECT_EQ(GetStrFromNDString(context, NDString{6 | (u64(5) << 32)}), "world"_s);
    EXPECT_EQ(GetStrFromNDString(context, NDString{0}).size(), 0u);
}

} // namespace
