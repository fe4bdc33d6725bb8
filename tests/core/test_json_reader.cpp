/*
 * Feeds JSON text to Parse and checks the events its handlers receive, the errors it returns and
 * the helpers that store event values. Handlers form a stack: one may push another for a container
 * that is just starting, the new one sees that container's contents between its own started and
 * ended events, and the parent then gets the container's end. A handler's return value decides
 * whether a container it did not open is read or skipped. Many tests turn the events into a text
 * trace and compare it whole, so order, keys and values are checked together.
 */
#include "core/ls_json_reader.h"

#include "core/ls_errors.h"
#include "core/ls_semantic_version.h"
#include "core/ls_string.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

using namespace LS;
using namespace LS::JSON;

namespace {

// A view without a copy: the string must outlive each use of the span. Passing the length also
// keeps null characters inside a document.
Span<char const> S(std::string const& s) {
    return {s.data(), s.size()};
}
// Copies, so the text can be kept after the event it came from is gone.
std::string Str(Span<char const> s) {
    return {s.data(), s.size()};
}

// Turns an event into its type name, then its key if there is one, then its value. An empty key
// leaves no mark, so an array element and a member named "" look alike: the member "":"" becomes
// "String " with nothing after the space.
std::string EventText(Event const& e) {
    static char const* const names[] = {"String",     "Double",   "Int",         "UInt",
                                        "Bool",       "Null",     "ObjectStart", "ObjectEnd",
                                        "ArrayStart", "ArrayEnd", "Started",     "Ended"};
    // The type's numeric value is the index, so the names must stay in the order of the EventType
    // enumeration.
    std::string t = names[static_cast<u32>(e.type)];
    if (!e.key.empty()) t += " " + Str(e.key);
    switch (e.type) {
    case EventType::String:
        t += " " + Str(e.value.text);
        break;
    case EventType::Double:
        // std::to_string prints six decimals, which is why -2.5 appears in the expected traces as
        // -2.500000.
        t += " " + std::to_string(e.value.double_value);
        break;
    case EventType::Int:
        t += " " + std::to_string(e.value.int_value);
        break;
    case EventType::UInt:
        t += " " + std::to_string(e.value.uint_value);
        break;
    case EventType::Bool:
        t += e.value.bool_value ? " true" : " false";
        break;
    default:
        break;
    }
    return t;
}

// Records what each handler sees as "<id> <event>" lines joined by '|'. A recorder opens the
// containers whose key is `open` with a child recorder (id + "c"), and accepts or refuses the rest.
struct Recorder {
    // One string shared by the root and all its children, so the trace shows how their events
    // interleave.
    std::string* trace;
    // A list, because handlers hold pointers to its elements and push_back on a list does not move
    // the existing ones. A vector would leave those pointers dangling.
    std::list<Recorder>* children;
    // "r" for the root, "rc" for its child, "rcc" for a child of that child: the number of c's is
    // the handler's depth.
    std::string id;
    std::string open;
    bool accept;
    // A flag of its own, because an empty `open` is a real key to match: array elements have empty
    // keys.
    bool opens;

    bool operator()(DynamicArray<EventHandler>& handlers, Event const& e) {
        if (!trace->empty()) *trace += '|';
        *trace += id + " " + EventText(e);
        bool const start = e.type == EventType::ObjectStart || e.type == EventType::ArrayStart;
        if (opens && start && Str(e.key) == open) {
            // The child takes over the same settings, so a container with the same key inside it
            // is opened by a grandchild.
            children->push_back({trace, children, id + "c", open, accept, opens});
            Recorder* child = &children->back();
            // The start event goes to the parent, whose trace line is already written; the child
            // is called from the next event on. The lambda holds just a pointer, so the child's
            // state stays in the list wherever the handler stack puts the lambda.
            return SetIfMatchingContainer(
                e.type, handlers, e, S(open),
                [child](DynamicArray<EventHandler>& h, Event const& ev) { return (*child)(h, ev); });
        }
        return accept;
    }
};

// The trace stands beside the outcome, not inside it, so events seen before an error can still be
// checked.
struct ParseResult {
    Outcome<void> outcome;
    std::string trace;
};

// Parses doc with one root recorder. By default it opens no children and accepts all containers,
// so a single handler sees everything.
ParseResult Record(std::string const& doc, ReaderSettings settings = {}, bool opens = false,
                   std::string open = "", bool accept = true) {
    ParseResult r;
    std::list<Recorder> children;
    // The recorders write through the address of r.trace, so r has to stay in place until Parse is
    // done. The root is captured by reference for the same reason: its state must not be split
    // over copies.
    Recorder root{&r.trace, &children, "r", open, accept, opens};
    r.outcome = Parse(
        S(doc), [&root](DynamicArray<EventHandler>& h, Event const& e) { return root(h, e); }, settings);
    return r;
}

TEST(JsonReader, EventSequences) {
    struct Case {
        char const* doc;
        bool opens;
        char const* open;
        bool accept;
        // The outermost container has no start or end event of its own; the root's Started and
        // Ended stand for it. Blank text has no container, so it succeeds with no events at all.
        char const* trace;
    } const cases[] = {
        {"{}", false, "", true, "r Started|r Ended"},
        {" [ ] ", false, "", true, "r Started|r Ended"},
        // Refused containers are skipped whole, contents and end.
        {R"({"a":1,"b":[true,null]})", false, "", false, "r Started|r Int a 1|r ArrayStart b|r Ended"},
        {R"([[1,[2]],3])", false, "", false, "r Started|r ArrayStart|r Int 3|r Ended"},
        {R"({"a":{"x":[1]},"z":2})", false, "", false, "r Started|r ObjectStart a|r Int z 2|r Ended"},
        // Accepted containers reach the same handler, nested starts and ends included.
        {R"({"a":{"x":"y"},"z":2})", false, "", true,
         "r Started|r ObjectStart a|r String x y|r ObjectEnd|r Int z 2|r Ended"},
        {R"({"a":[1],"b":-2.5})", false, "", true,
         "r Started|r ArrayStart a|r Int 1|r ArrayEnd|r Double b -2.500000|r Ended"},
        // A pushed handler gets its container; the end is then handed back to the parent.
        {R"({"a":1,"b":[true,null]})", true, "b", true,
         "r Started|r Int a 1|r ArrayStart b|rc Started|rc Bool true|rc Null|rc Ended|r ArrayEnd|r Ended"},
        {R"({"k":{"k":{"v":1}},"after":false})", true, "k", true,
         "r Started|r ObjectStart k|rc Started|rc ObjectStart k|rcc Started|rcc Int v 1|rcc Ended|rc "
         "ObjectEnd|"
         "rc Ended|r ObjectEnd|r Bool after false|r Ended"},
        // Like the server's answer: every object element of the top-level array gets a handler.
        {R"([{"u":"x"},7,{"u":"y"}])", true, "", true,
         "r Started|r ObjectStart|rc Started|rc String u x|rc Ended|r ObjectEnd|r Int 7|r ObjectStart|"
         "rc Started|rc String u y|rc Ended|r ObjectEnd|r Ended"},
        // A child that refuses a nested container skips it but keeps reading.
        {R"({"c":[[1],2]})", true, "c", false,
         "r Started|r ArrayStart c|rc Started|rc ArrayStart|rc Int 2|rc Ended|r ArrayEnd|r Ended"},
        {"{\"a\\\"b\":\"c\\\\d\",\"\":\"\"}", false, "", true,
         "r Started|r String a\"b c\\d|r String |r Ended"},
        {"", false, "", true, ""},
        {" \t\r\n ", false, "", true, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.doc);
        ScopedTempAllocatorUsage temp;
        auto const r = Record(c.doc, {}, c.opens, c.open, c.accept);
        EXPECT_FALSE(r.outcome.HasError());
        EXPECT_EQ(r.trace, c.trace);
    }
}

TEST(JsonReader, DeepNestingAndManyHandlers) {
    ScopedTempAllocatorUsage temp;
    // 300 nested objects, each opened by a new handler: both stacks leave their fixed buffer.
    std::string doc;
    for (int i = 0; i < 300; ++i)
        doc += "{\"k\":";
    doc += "1";
    for (int i = 0; i < 300; ++i)
        doc += "}";
    auto const r = Record(doc, {}, true, "k", true);
    ASSERT_FALSE(r.outcome.HasError());
    std::string id = "r";
    // 300 nested objects need 299 children. The innermost id is therefore "r" and 299 c's, and
    // that handler alone sees the number.
    for (int i = 0; i < 299; ++i) // the root reads the outermost object
        id += "c";
    // The leading "|" ties the match to the start of a trace line, so the id must match in full.
    EXPECT_NE(r.trace.find("|" + id + " Started|" + id + " Int k 1|" + id + " Ended|"), std::string::npos);
    EXPECT_TRUE(r.trace.ends_with("|r ObjectEnd|r Ended"));

    // Here only the nesting grows. Record opens no child by default, so the single root handler
    // takes all 5000 levels.
    std::string arrays(5000, '[');
    arrays += std::string(5000, ']');
    EXPECT_FALSE(Record(arrays).outcome.HasError());
}

// Opens every member "k" with a new handler of its own kind and reports, at its end, how many
// containers it opened. Small enough to live inside its function, so it moves with the stack.
std::vector<int>* g_opened_reports;
// Counts the children it opened and reports the count when its own container ends. Reports go
// through the global pointer, which must be set for the whole Parse; an innermost container ends
// first and so reports first.
struct Nester {
    int opened = 0;
    bool operator()(DynamicArray<EventHandler>& handlers, Event const& e) {
        if (e.type == EventType::HandlingEnded) g_opened_reports->push_back(opened);
        // The count is raised after the push, which is exactly when the stack may have moved. For
        // "k":1 nothing is pushed, since the value is a number and not an object.
        if (SetIfMatchingObject(handlers, e, "k"_s, Nester{})) ++opened;
        return true;
    }
};

// A handler that opens a child when the stack is full makes it grow: the handler must already
// run from where the stack moves to, or what it does after the push is lost with the old place.
TEST(JsonReader, AHandlerThatGrowsTheStackKeepsItsState) {
    ScopedTempAllocatorUsage temp;
    // Has to be deep enough for the handler stack to grow on the way down. At the level where it
    // grows, an increment written to the old place would turn that level's report from 1 into 0.
    constexpr int k_depth = 50;
    std::string doc;
    for (int i = 0; i < k_depth; ++i)
        doc += "{\"k\":";
    doc += "1";
    for (int i = 0; i < k_depth; ++i)
        doc += "}";
    std::vector<int> reports;
    g_opened_reports = &reports;
    ASSERT_FALSE(Parse(S(doc), Nester{}, {}).HasError());
    // The pointer refers to a local vector, so it is cleared once the parse no longer needs it.
    g_opened_reports = nullptr;
    std::vector<int> expected(k_depth, 1);
    expected[0] = 0; // the innermost object holds no "k"
    EXPECT_EQ(reports, expected);
}

struct NumberCase {
    // The number's text, wrapped in an array before parsing because a bare value at the top level
    // is refused.
    char const* run;
    // Whole numbers are Int up to 9223372036854775806; the next one, the largest signed 64-bit
    // value, already reads as UInt. Negative ones are Int down to -9223372036854775808. A point or
    // an exponent makes a Double, even where the value is whole, as in 1e2. The forms 01, -.5 and
    // 1. are accepted here although strict JSON has no such numbers.
    EventType type;
};

TEST(JsonReader, Numbers) {
    NumberCase const cases[] = {
        {"9223372036854775806", EventType::Int},
        {"9223372036854775807", EventType::UInt},
        {"18446744073709551615", EventType::UInt},
        {"-1", EventType::Int},
        {"-0", EventType::Int},
        {"-9223372036854775808", EventType::Int},
        {"01", EventType::Int},
        {"1234567890123456789", EventType::Int},
        {"1.5", EventType::Double},
        {"1e2", EventType::Double},
        {"-0.0", EventType::Double},
        {"0.1", EventType::Double},
        {"3.14159", EventType::Double},
        {"1E+22", EventType::Double},
        {"1e23", EventType::Double},
        {"1e-22", EventType::Double},
        {"2.5e-3", EventType::Double},
        {"9007199254740993.0", EventType::Double},
        {"123456789012345678901.5", EventType::Double},
        // 20 digits in all: as one integer they would not fit in 64 bits.
        {"1844674407370955161.6", EventType::Double},
        {"1.7976931348623157e308", EventType::Double},
        {"4.9e-324", EventType::Double},
        {"1e00005", EventType::Double},
        {"-.5", EventType::Double},
        {"1.", EventType::Double},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.run);
        std::string const doc = std::string("[") + c.run + "]";
        Event seen;
        // Counted so that a number split into two events cannot pass on the strength of its last
        // part.
        int count = 0;
        auto const o =
            Parse(S(doc),
                  [&](DynamicArray<EventHandler>&, Event const& e) {
                      if (e.type != EventType::HandlingStarted && e.type != EventType::HandlingEnded) {
                          seen = e;
                          ++count;
                      }
                      return true;
                  },
                  {});
        ASSERT_FALSE(o.HasError());
        ASSERT_EQ(count, 1);
        EXPECT_EQ(seen.type, c.type);
        // The value is the number reader's, whichever way the reader took.
        auto const ref = StringToNumberUnion(FromNullTerminated(c.run));
        ASSERT_FALSE(ref.HasError());
        NumberUnion const& n = ref.Value().value;
        switch (c.type) {
        case EventType::Int:
            // The number reader may hold a non-negative value as unsigned. The cast keeps it as it
            // is, since all Int cases fit a signed 64-bit integer.
            EXPECT_EQ(seen.value.int_value,
                      n.type == NumberUnion::Signed ? n.signed_value : static_cast<i64>(n.unsigned_value));
            break;
        case EventType::UInt:
            EXPECT_EQ(seen.value.uint_value, n.unsigned_value);
            break;
        default:
            // Compares the bits, because == treats -0.0 and 0.0 as equal and would miss a lost
            // sign.
            EXPECT_EQ(std::memcmp(&seen.value.double_value, &n.double_value, sizeof(f64)), 0)
                << seen.value.double_value << " vs " << n.double_value;
            break;
        }
    }
}

TEST(JsonReader, NumbersIgnoreTheLocale) {
    // A locale whose decimal separator is a comma must not change how numbers read. The locale is
    // built into this test's own folder.
    std::string dir = NIMBRA_TEST_TMP "/json_locale_XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string const command = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE here";
    // LOCPATH tells the C library where to look for locales. It is needed for the setlocale call
    // alone and is removed right after it.
    setenv("LOCPATH", dir.c_str(), 1);
    bool const have_locale = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    if (!have_locale) GTEST_SKIP() << "no locale with a decimal comma";
    // Without a comma in force the rest of the test would pass and show nothing.
    EXPECT_STREQ(localeconv()->decimal_point, ",");

    std::vector<f64> values;
    // Short decimals and long ones, which take different ways through the reader.
    auto const o = Parse("[1.5,2.50000000000000000000001,-0.25e1]"_s,
                         [&](DynamicArray<EventHandler>&, Event const& e) {
                             if (e.type == EventType::Double) values.push_back(e.value.double_value);
                             return true;
                         },
                         {});
    // The locale belongs to the whole process. Left in place, it would make std::to_string in
    // EventText write "-2,500000" and break other tests' traces.
    setlocale(LC_NUMERIC, "C");
    std::system(("rm -rf " + dir).c_str());
    EXPECT_FALSE(o.HasError());
    // The long second number lies closer to 2.5 than to the next double, so it rounds to exactly
    // 2.5; -0.25e1 is -2.5.
    EXPECT_EQ(values, (std::vector<f64>{1.5, 2.5, -2.5}));
}

TEST(JsonReader, StringEscapes) {
    struct Case {
        char const* doc;
        std::string text;
    } const cases[] = {
        {R"(["a\u00e9"])", "a\xC3\xA9"},
        {R"(["\u0041\u07FF\uFFFF"])", "A\xDF\xBF\xEF\xBF\xBF"},
        // A surrogate pair is one code point; a lone half becomes U+FFFD.
        {R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},
        {R"(["\uD83D\uDE00x"])", "\xF0\x9F\x98\x80x"},
        {R"(["\ud83d"])", "\xEF\xBF\xBD"},
        {R"(["\ude00\ud83d"])", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"(["\ud83d\u0041"])", "\xEF\xBF\xBD"
                                "A"},
        // Only an escape can be the second half: here the text goes on after a lone half.
        {R"(["\ud83dxxde00"])", "\xEF\xBF\xBD"
                                "xxde00"},
        {R"(["\"\\\/\b\f\n\r\t"])", "\"\\/\b\f\n\r\t"},
        {R"(["x\u0000y"])", std::string("x\0y", 3)},
        // Raw control characters and high bytes inside strings are kept as they are.
        {"[\"\x01\xC3\xA9\t\"]", "\x01\xC3\xA9\t"},
        {R"(["plain"])", "plain"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.doc);
        ScopedTempAllocatorUsage temp;
        // Tells "no string event came" apart from an empty string.
        std::string text = "(none)";
        auto const o = Parse(FromNullTerminated(c.doc),
                             [&](DynamicArray<EventHandler>&, Event const& e) {
                                 // Copied inside the handler, while the event's text is certain to
                                 // be valid.
                                 if (e.type == EventType::String) text = Str(e.value.text);
                                 return true;
                             },
                             {});
        EXPECT_FALSE(o.HasError());
        EXPECT_EQ(text, c.text);
    }
}

TEST(JsonReader, Errors) {
    ReaderSettings const strict{};
    ReaderSettings const comments{true, false};
    ReaderSettings const trailing{false, true};
    struct Case {
        // A std::string, since one document contains a null character and is built with its
        // length.
        std::string doc;
        ReaderSettings settings;
        char const* message; // null: success
    } const cases[] = {
        {R"(["abc)", strict, "Expected quote at end of string"},
        {R"(["ab\"])", strict, "Expected quote at end of string"},
        {R"(["ab\)", strict, "Expected quote at end of string"},
        {R"(["\x"])", strict, "Invalid escape characters"},
        {R"(["\u12"])", strict, "Invalid escape characters"},
        {R"(["\u12G4"])", strict, "Invalid escape characters"},
        {"[tru]", strict, "Unknown alphanumeric value"},
        {"[True]", strict, "Unknown alphanumeric value"},
        {"[nullx]", strict, "Unknown alphanumeric value"},
        {"[trux]", strict, "Unknown alphanumeric value"},
        {"[falsE]", strict, "Unknown alphanumeric value"},
        {"[nul1]", strict, "Unknown alphanumeric value"},
        {"[1-2]", strict, "The number is not in a correct format"},
        {"[1.5.3]", strict, "The number is not in a correct format"},
        {"[1e]", strict, "The number is not in a correct format"},
        {"[+1]", strict, "Unexpected character"},
        {"[.5]", strict, "Unexpected character"},
        {"[\x01]", strict, "Unexpected character"},
        {"[\xC3\xA9]", strict, "Unexpected character"},
        {std::string("[\0]", 3), strict, "Unexpected character"},
        {"[1,]", strict, "Trailing commas are not allowed"},
        {"[1,]", trailing, nullptr},
        {R"({"a":1,})", strict, "Trailing commas are not allowed"},
        {R"({"a":1,})", trailing, nullptr},
        {"[1,,]", trailing, "Unexpected comma"},
        {"[,1]", strict, "Unexpected comma"},
        {"[1 2]", strict, "Unexpected value"},
        {R"({"a" 1})", strict, "Unexpected value"},
        {R"({"a":})", strict, "Unexpected close brace"},
        {R"({"a":1)", strict, "Unexpected end of file"},
        {"[[]", strict, "Unexpected end of file"},
        {"[}", strict, "Unexpected close brace"},
        {"{]", strict, "Unexpected close bracket"},
        {"]", strict, "Unexpected close bracket"},
        {"[1}", strict, "Unexpected close brace"},
        {R"({"a":1])", strict, "Unexpected close bracket"},
        {R"({"a":[1}})", strict, "Unexpected close brace"},
        {R"({"a"::1})", strict, "Unexpected colon"},
        {"[1:2]", strict, "Unexpected colon"},
        {"{1:2}", strict, "Unexpected value"},
        {R"({"a":1 "b":2})", strict, "Unexpected string"},
        {R"({"a":{} {}})", strict, "Unexpected open brace"},
        {"1", strict, "Unexpected value"},
        {R"("s")", strict, "Unexpected string"},
        {"null", strict, "Unexpected value"},
        // One top-level container only.
        {"{}{}", strict, "Unexpected open brace"},
        {"[] []", strict, "Unexpected open bracket"},
        {"{},", strict, "Unexpected comma"},
        // Comments.
        {"// c\n{}", strict, "Unexpected character"},
        {"// c\n{}", comments, nullptr},
        {"{/* c */\"a\":/**/1}", comments, nullptr},
        {"[1,/* c */]", comments, "Trailing commas are not allowed"},
        {"{} // c", comments, "No end of comment"},
        {"{} // c\r", comments, nullptr},
        {"{}/", comments, "No end of comment"},
        {"{}/x", comments, "No end of comment"},
        {"{}/xy", comments, "Unexpected character"},
        {"{}/*/", comments, "No end of comment"},
        {"{}/**/", comments, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.doc);
        ScopedTempAllocatorUsage temp;
        auto const r = Record(c.doc, c.settings);
        if (!c.message) {
            EXPECT_FALSE(r.outcome.HasError());
            // A row without a message has no error to look into.
            continue;
        }
        ASSERT_TRUE(r.outcome.HasError());
        Error const& e = r.outcome.GetError();
        // All these failures share one error code; only the message at the front of the debug text
        // tells them apart.
        EXPECT_TRUE(e == JsonError);
        std::string const debug = e.extra_debug_info;
        EXPECT_EQ(debug.rfind(std::string(c.message) + ". File: ", 0), 0u) << debug;
        // The text also names the source file and line that raised the error, so renaming
        // ls_json_reader.cpp means changing this check.
        EXPECT_NE(debug.find("ls_json_reader.cpp. Line: "), std::string::npos) << debug;
        EXPECT_TRUE(debug.ends_with(".")) << debug;
    }
}

TEST(JsonReader, NumberErrorsAreTheNumberReaders) {
    struct Case {
        char const* doc;
        // These errors keep the number reader's own code instead of JsonError. The two long
        // integers are each one step outside the 64-bit ranges. The exponent 4294967296 is 2 to
        // the power 32: cut to 32 bits it would be 0 and the number would wrongly read as 1.
        LSErrorType code;
    } const cases[] = {
        {"[1e400]", NumberTooLargeForType},
        {"[-1e400]", NumberTooLargeForType},
        {"[18446744073709551616]", NumberTooLargeForType},
        {"[-9223372036854775809]", NumberTooLargeForType},
        {"[-]", StringIsNotANumber},
        {"[--1]", StringIsNotANumber},
        // An exponent that no int holds.
        {"[1e4294967296]", NumberTooLargeForType},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.doc);
        auto const r = Record(c.doc);
        ASSERT_TRUE(r.outcome.HasError());
        EXPECT_TRUE(r.outcome.GetError() == c.code);
    }
}

// Events are handed out while the text is being read, not after it has proved valid. The 1 and
// "two" have arrived when x fails, and no Ended follows, so a handler cannot count on Ended to
// finish its work.
TEST(JsonReader, EventsBeforeAnErrorStand) {
    auto const r = Record("[1,\"two\",x]");
    ASSERT_TRUE(r.outcome.HasError());
    EXPECT_EQ(r.trace, "r Started|r Int 1|r String two");
}

// The key is a view of the given text, which must outlive the event; the tests pass literals. The
// value is left for the caller to fill in to match the type.
Event MakeEvent(char const* key, EventType type) {
    Event e;
    e.key = FromNullTerminated(key);
    e.type = type;
    return e;
}
Event IntEvent(char const* key, i64 v) {
    Event e = MakeEvent(key, EventType::Int);
    e.value.int_value = v;
    return e;
}

TEST(JsonReader, ValueSetters) {
    Event u_max = MakeEvent("n", EventType::UInt);
    // The largest unsigned 64-bit value, which fits none of the other targets.
    u_max.value.uint_value = 18446744073709551615ull;
    Event yes = MakeEvent("n", EventType::Bool);
    yes.value.bool_value = true;
    Event text = MakeEvent("n", EventType::String);
    text.value.text = "hello"_s;

    struct Case {
        Event event;
        char const* name;
        // Whether a target of each type takes the event. The number must fit the target's range:
        // 255 fits a u8 and 256 does not, -1 fits an int but no unsigned type, and 2147483648 is
        // one too many for an int. Numbers and booleans are not converted into each other.
        bool int_ok, u8_ok, u64_ok, bool_ok;
    } const cases[] = {
        {IntEvent("n", 7), "n", true, true, true, false},
        {IntEvent("n", 255), "n", true, true, true, false},
        {IntEvent("n", 256), "n", true, false, true, false},
        {IntEvent("n", -1), "n", true, false, false, false},
        {IntEvent("n", 0), "n", true, true, true, false},
        {IntEvent("n", 2147483647), "n", true, false, true, false},
        {IntEvent("n", 2147483648), "n", false, false, true, false},
        {IntEvent("n", -2147483648), "n", true, false, false, false},
        {IntEvent("n", -2147483649), "n", false, false, false, false},
        {u_max, "n", false, false, true, false},
        {yes, "n", false, false, false, true},
        {text, "n", false, false, false, false},
        // Keys must match whole: no prefix, no other length; the empty name matches the empty key.
        {IntEvent("n", 1), "nn", false, false, false, false},
        {IntEvent("nn", 1), "n", false, false, false, false},
        {IntEvent("", 1), "", true, true, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(EventText(c.event) + " name " + c.name);
        Span<char const> const name = FromNullTerminated(c.name);
        // The starting values are ones that no accepted row would store, so the checks below also
        // show that a refused setter leaves its target alone.
        int i = -99;
        u8 b = 99;
        u64 u = 99;
        bool flag = false;
        EXPECT_EQ(SetIfMatching(c.event, name, i), c.int_ok);
        EXPECT_EQ(SetIfMatching(c.event, name, b), c.u8_ok);
        EXPECT_EQ(SetIfMatching(c.event, name, u), c.u64_ok);
        EXPECT_EQ(SetIfMatching(c.event, name, flag), c.bool_ok);
        EXPECT_EQ(i, c.int_ok ? c.event.value.int_value : -99);
        EXPECT_EQ(b, c.u8_ok ? c.event.value.int_value : 99);
        // A UInt event keeps its number in another member of the value than an Int event does. Int
        // rows that a u64 accepts are not negative, so the cast does not change them.
        u64 const u_expected = c.event.type == EventType::UInt ? c.event.value.uint_value
                                                               : static_cast<u64>(c.event.value.int_value);
        EXPECT_EQ(u, c.u64_ok ? u_expected : 99u);
        // The flag starts false and the one accepted event is true, so the flag must equal bool_ok
        // in each row.
        EXPECT_EQ(flag, c.bool_ok);
    }
}

TEST(JsonReader, TextAndVersionSetters) {
    Event text = MakeEvent("name", EventType::String);
    text.value.text = "hello"_s;

    GeneralPurposeAllocator& gpa = GeneralPurposeAllocator::GlobalInstance();
    DynamicArray<char> out(gpa);
    // Longer than "hello", so the new text fits in the memory already there.
    out.Append("old text that is long"_s);
    usize const capacity = out.m_capacity;
    EXPECT_TRUE(SetIfMatching(text, "name"_s, out));
    EXPECT_EQ(Str(out), "hello");
    EXPECT_EQ(out.m_allocator, &gpa);
    // An unchanged capacity shows that the setter replaces the text within the existing buffer
    // rather than swapping in a new array.
    EXPECT_EQ(out.m_capacity, capacity);
    EXPECT_FALSE(SetIfMatching(IntEvent("name", 1), "name"_s, out));
    EXPECT_EQ(Str(out), "hello");

    Span<char const> ref;
    EXPECT_TRUE(SetIfMatchingRef(text, "name"_s, ref));
    // Same address, so nothing was copied: the result is valid only as long as the event's text
    // is.
    EXPECT_EQ(ref.data(), text.value.text.data());
    EXPECT_FALSE(SetIfMatchingRef(text, "other"_s, ref));
    EXPECT_FALSE(SetIfMatchingRef(IntEvent("name", 1), "name"_s, ref));
    // Two refused calls, one for the key and one for the type, have left the earlier view in
    // place.
    EXPECT_EQ(ref.data(), text.value.text.data());

    Optional<SemanticVersion<u8>> version;
    Event v = MakeEvent("version", EventType::String);
    v.value.text = "1.0.0-Beta2"_s;
    EXPECT_TRUE(SetIfMatching(v, "version"_s, version));
    ASSERT_TRUE(version.HasValue());
    EXPECT_EQ(version->major, 1);
    EXPECT_TRUE(version->beta.HasValue());
    EXPECT_EQ(*version->beta, 2);
    v.value.text = "not a version"_s;
    // True means that the key matched and the value was a string, not that the text was
    // understood. A bad version clears the earlier one, so callers must check HasValue as well.
    EXPECT_TRUE(SetIfMatching(v, "version"_s, version));
    EXPECT_FALSE(version.HasValue());
    EXPECT_FALSE(SetIfMatching(IntEvent("version", 1), "version"_s, version));
}

TEST(JsonReader, StringListArray) {
    GeneralPurposeAllocator& gpa = GeneralPurposeAllocator::GlobalInstance();
    DynamicArray<DynamicArray<char>> out(gpa);
    // An element from before the parse, to show that the list is added to and not replaced.
    out.Append(DynamicArray<char>("kept"_s, gpa));
    std::string trace;
    auto const o = Parse(R"({"list":["a",1,["b"],"",{"c":"d"},"longer text"],"x":"y"})"_s,
                         [&](DynamicArray<EventHandler>& handlers, Event const& e) {
                             trace += EventText(e) + "|";
                             // The result is also the root's answer to the parser. For "x":"y" it
                             // is false, which does no harm, as refusing matters only for
                             // containers.
                             return SetIfMatchingArray(handlers, e, "list"_s, out, gpa);
                         },
                         {});
    EXPECT_FALSE(o.HasError());
    // The root sees the array's start and end only; the list's handler took the rest.
    EXPECT_EQ(trace, "Started|ArrayStart list|ArrayEnd|String x y|Ended|");
    // The kept element and three strings. The number, the inner array and the object are passed
    // over without ending the list or leaving gaps in it.
    ASSERT_EQ(out.size(), 4u);
    char const* const expected[] = {"kept", "a", "", "longer text"};
    for (usize i = 0; i < 4; ++i) {
        EXPECT_EQ(Str(out[i]), expected[i]);
        // New elements must use the allocator passed in, just as the kept one does, so that they
        // can outlive the parse.
        EXPECT_EQ(out[i].m_allocator, &gpa);
    }
    // An empty string still gets a capacity of 4, while the 11 characters of "longer text" get
    // exactly 11.
    EXPECT_EQ(out[2].m_capacity, 4u);
    EXPECT_EQ(out[3].m_capacity, 11u);
}

} // namespace
