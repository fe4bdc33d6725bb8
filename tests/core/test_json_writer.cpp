/*
 * Tests the JSON writer, which appends text to a character array as its functions are called.
 * Write sets up the array and the writer, runs a list of calls and returns the text, so one list
 * can be checked in both compact and pretty form. The tests cover layout, commas, indentation and
 * escaping, and the last one feeds the output to the reader to show that nothing is lost.
 * Compile-time checks fix which value types are accepted.
 */
#include "core/ls_json_writer.h"

#include "core/ls_json_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

using namespace LS;
using namespace LS::JSON;

namespace {

// A text value must be a span: a string literal must not quietly become `true`.
template <typename V>
concept WritableValue = requires(Writer* w, V v) {
    // The concept holds for V exactly when this call would compile.
    WriteKeyValue(w, "k"_s, v);
};
// A literal has an array type and a char pointer does not, but both convert to bool implicitly, so
// both are ruled out.
static_assert(!WritableValue<decltype("text")>);
static_assert(!WritableValue<char const*>);
// The counterpart: shows that the restriction has not shut out the types that are meant to work.
static_assert(WritableValue<bool> && WritableValue<int> && WritableValue<unsigned> &&
              WritableValue<Span<char const>>);

std::string Str(DynamicArray<char> const& s) {
    return {s.data(), s.size()};
}
Span<char const> S(std::string const& s) {
    return {s.data(), s.size()};
}

// Runs `calls` on a new writer whose output already holds `prefix`. There is no finishing call, so
// the text has to be complete once the last container is closed.
std::string Write(bool pretty, std::function<void(Writer*)> const& calls, std::string const& prefix = "") {
    DynamicArray<char> out;
    out.Append(S(prefix));
    Writer w;
    InitWriter(&w, &out, pretty);
    calls(&w);
    return Str(out);
}

// Runs the same calls in both layouts. Pretty output puts a tab per level, one element per line
// and a space after the colon, and ends without a newline. Empty containers stay on one line as {}
// or [].
TEST(JsonWriter, CompactAndPretty) {
    struct Case {
        char const* name;
        std::function<void(Writer*)> calls;
        char const* compact;
        char const* pretty;
    } const cases[] = {
        {"helper message",
         [](Writer* w) {
             WriteObjectBegin(w);
             WriteKeyValue(w, "install plugin"_s, true);
             WriteKeyArrayBegin(w, "install libraries"_s);
             WriteObjectBegin(w);
             WriteKeyValue(w, "name"_s, "a"_s);
             WriteKeyValue(w, "path"_s, "/b"_s);
             WriteObjectEnd(w);
             WriteArrayEnd(w);
             WriteObjectEnd(w);
         },
         R"({"install plugin":true,"install libraries":[{"name":"a","path":"/b"}]})",
         "{\n\t\"install plugin\": true,\n\t\"install libraries\": [\n\t\t{\n\t\t\t\"name\": \"a\",\n"
         "\t\t\t\"path\": \"/b\"\n\t\t}\n\t]\n}"},
        {"empty object", [](Writer* w) { WriteObjectBegin(w), WriteObjectEnd(w); }, "{}", "{}"},
        {"empty array", [](Writer* w) { WriteArrayBegin(w), WriteArrayEnd(w); }, "[]", "[]"},
        {"empty containers behind keys",
         [](Writer* w) {
             WriteObjectBegin(w);
             WriteKeyArrayBegin(w, "a"_s);
             WriteArrayEnd(w);
             WriteKeyObjectBegin(w, "o"_s);
             WriteObjectEnd(w);
             WriteObjectEnd(w);
         },
         R"({"a":[],"o":{}})", "{\n\t\"a\": [],\n\t\"o\": {}\n}"},
        {"numbers and flags",
         [](Writer* w) {
             WriteObjectBegin(w);
             WriteKeyValue(w, "i"_s, -5);
             // The smallest int has no positive counterpart, so a writer that simply negates it
             // would go wrong. The next value is too large for a signed int.
             WriteKeyValue(w, "min"_s, INT_MIN);
             WriteKeyValue(w, "u"_s, 4294967295u);
             WriteKeyValue(w, "zero"_s, 0);
             WriteKeyValue(w, "f"_s, false);
             WriteObjectEnd(w);
         },
         R"({"i":-5,"min":-2147483648,"u":4294967295,"zero":0,"f":false})",
         "{\n\t\"i\": -5,\n\t\"min\": -2147483648,\n\t\"u\": 4294967295,\n\t\"zero\": 0,\n\t\"f\": false\n}"},
        {"array elements",
         [](Writer* w) {
             WriteArrayBegin(w);
             WriteValue(w, "a"_s);
             // Nested containers check the commas: none before the first element of a new level,
             // and one after a closed container when another element follows.
             WriteArrayBegin(w);
             WriteValue(w, "b"_s);
             WriteArrayEnd(w);
             WriteArrayBegin(w);
             WriteArrayEnd(w);
             WriteObjectBegin(w);
             // A key and its value written by separate calls must give the same text as
             // WriteKeyValue.
             WriteKey(w, "k"_s);
             WriteValue(w, ""_s);
             WriteObjectEnd(w);
             WriteValue(w, "c"_s);
             WriteArrayEnd(w);
         },
         R"(["a",["b"],[],{"k":""},"c"])",
         "[\n\t\"a\",\n\t[\n\t\t\"b\"\n\t],\n\t[],\n\t{\n\t\t\"k\": \"\"\n\t},\n\t\"c\"\n]"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write(false, c.calls), c.compact);
        EXPECT_EQ(Write(true, c.calls), c.pretty);
    }
}

// Existing text must not count as an earlier element: no comma or line break comes between it and
// the first brace, and indentation starts from zero.
TEST(JsonWriter, AppendsBehindExistingText) {
    auto const calls = [](Writer* w) {
        WriteObjectBegin(w);
        WriteKeyValue(w, "set home"_s, "/home/u"_s);
        WriteObjectEnd(w);
    };
    EXPECT_EQ(Write(false, calls, "body="), R"(body={"set home":"/home/u"})");
    EXPECT_EQ(Write(true, calls, "x\n"), "x\n{\n\t\"set home\": \"/home/u\"\n}");
}

TEST(JsonWriter, DeepNestingIndentsEveryLevel) {
    // The number of nested objects, the outermost included.
    for (int depth : {10, 8, 9, 17, 40}) {
        SCOPED_TRACE(depth);
        auto const calls = [depth](Writer* w) {
            WriteObjectBegin(w);
            for (int i = 1; i < depth; ++i)
                WriteKeyObjectBegin(w, "k"_s);
            WriteKeyValue(w, "leaf"_s, 1);
            // One more round than the loop above, because the outermost object was opened before
            // it.
            for (int i = 0; i < depth; ++i)
                WriteObjectEnd(w);
        };
        std::string const text = Write(true, calls);
        // Line n (from 0) of the opening half sits at depth n; the closing half mirrors it.
        std::vector<std::string> lines;
        for (usize start = 0;;) {
            usize const end = text.find('\n', start);
            // For the last line `end` is npos, and substr cuts the oversized length down to what
            // is left.
            lines.push_back(text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // `depth` opening lines, the leaf and `depth` closing lines: 17 for a depth of 8. The
        // checks below index into the list, so a wrong count must stop the test here.
        ASSERT_EQ(lines.size(), static_cast<usize>(2 * depth + 1));
        for (int n = 0; n <= depth; ++n) {
            std::string const tabs(n, '\t');
            std::string const open = n == 0 ? "{" : n == depth ? "\"leaf\": 1" : "\"k\": {";
            EXPECT_EQ(lines[n], tabs + open) << "line " << n;
        }
        for (int n = 0; n < depth; ++n)
            EXPECT_EQ(lines[2 * depth - n], std::string(n, '\t') + "}") << "closing depth " << n;
        EXPECT_NE(text.back(), '\n');

        std::string const compact = Write(false, calls);
        // Neither the keys nor the value contain white space, so whatever is found would come from
        // the layout.
        EXPECT_EQ(compact.find_first_of(" \t\n\r"), std::string::npos);
    }
}

TEST(JsonWriter, Escaping) {
    struct Case {
        std::string text;
        std::string written;
    } const cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"/path/\xC3\xA9", "\"/path/\xC3\xA9\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.written);
        std::string const doc = Write(false, [&](Writer* w) {
            WriteArrayBegin(w);
            WriteValue(w, S(c.text));
            WriteArrayEnd(w);
        });
        EXPECT_EQ(doc, "[" + c.written + "]");
    }
}

// Writes all 256 byte values as a key and as a value and reads them back. Taken together they are
// not valid UTF-8, so this also shows that neither side rejects or repairs such text.
TEST(JsonWriter, EveryByteReadsBackUnchanged) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    for (bool pretty : {false, true}) {
        ScopedTempAllocatorUsage temp;
        std::string const doc = Write(pretty, [&](Writer* w) {
            WriteObjectBegin(w);
            WriteKeyValue(w, S(all), S(all));
            WriteObjectEnd(w);
        });
        std::string key, value;
        auto const o = Parse(S(doc),
                             [&](DynamicArray<EventHandler>&, Event const& e) {
                                 if (e.type == EventType::String) {
                                     // Copies by length, since the very first byte is zero and
                                     // would end a null-terminated string.
                                     key.assign(e.key.data(), e.key.size());
                                     value.assign(e.value.text.data(), e.value.text.size());
                                 }
                                 return true;
                             },
                             {});
        ASSERT_FALSE(o.HasError());
        EXPECT_EQ(key, all);
        EXPECT_EQ(value, all);
    }
}

} // namespace
