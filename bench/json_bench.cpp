// Throughput of LS::JSON::Parse against RapidJSON's SAX reader (used here only, as a yardstick),
// both with a handler that reads every key and value, on generated 5 MB documents: an array of
// components shaped like the download server's answer, and a numbers-heavy array; and on an 11 MB
// array of a million strings that each hold an escape, with the memory a parse leaves behind.
#define RAPIDJSON_SSE2
#include <rapidjson/reader.h>

#include "core/ls_allocators.h"
#include "core/ls_json_reader.h"
#include "core/ls_semantic_version.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// A lower bound, not an exact length: the builders test it before adding an item, so a document
// ends up to one item and the closing bracket past 5,000,000 bytes. EscapedStringsDocument counts
// strings instead.
constexpr size_t k_document_size = 5 * 1000 * 1000;

// A small deterministic generator, so every run reads the same documents.
struct Random {
    // Must not be zero. Next only shifts and xors, so a zero state would return zero for ever;
    // from a nonzero one, zero is never reached. Each builder makes its own Random, so a
    // document's content doesn't depend on which benchmarks ran before.
    unsigned long long state = 0x9E3779B97F4A7C15ull;
    unsigned long long Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

std::string const& ComponentsDocument() {
    // Built on the first call and kept for the process's life, so every benchmark that takes it
    // reads the same bytes. The callers fetch it before their timing loop, which keeps the
    // building out of the measurement.
    static std::string const doc = [] {
        static char const* const types[] = {"vst2", "vst2 32-bit", "au2", "library", "presets"};
        Random r;
        std::string s = "[";
        char buffer[512];
        for (int n = 0; s.size() < k_document_size; ++n) {
            // One random number serves as both the url's token and, reduced, the file size. Sizes
            // run up to 19,999,999,999, so some fit 32 bits and others need 64. The remaining
            // fields follow n: n = 5 gives version "1.5.5-Beta2" and type "vst2".
            unsigned long long const token = r.Next();
            std::snprintf(
                buffer, sizeof buffer,
                "%s{\"url\":\"https://downloads.larkspindle.example/files/%d/Nimbra_Component_%d.zip"
                "?token=%016llx\",\"file_name\":\"Nimbra_Component_%d.zip\",\"version\":\"%d.%d.%d%s\","
                "\"type\":\"%s\",\"file_size\":%llu}",
                n ? "," : "", n, n, token, n, n % 4, n % 10, n % 7, n % 5 == 0 ? "-Beta2" : "", types[n % 5],
                token % 20000000000ull);
            s += buffer;
        }
        s += "]";
        return s;
    }();
    return doc;
}

// Rows of integers and short decimals, as measurements or coordinates are written.
std::string const& NumbersDocument() {
    static std::string const doc = [] {
        Random r;
        std::string s = "[";
        char buffer[256];
        for (int n = 0; s.size() < k_document_size; ++n) {
            // With a = 1234567891, b = 7654321 and n = 1 the row is
            // ,[234567891,-54321,34.567891,-654.321,1.21e-2,1]. The exponent is b % 9 + 1, so it
            // stays between -1 and -9, and a % 10 gives a single digit before the point, since
            // JSON allows no leading zeros.
            unsigned long long const a = r.Next(), b = r.Next();
            std::snprintf(buffer, sizeof buffer, "%s[%llu,-%llu,%.6f,-%.3f,%llu.%02llue-%llu,%d]",
                          n ? "," : "", a % 1000000000ull, b % 100000ull,
                          static_cast<double>(a % 100000000ull) / 1e6,
                          static_cast<double>(b % 1000000ull) / 1e3, a % 10, b % 100, b % 9 + 1, n % 2);
            s += buffer;
        }
        s += "]";
        return s;
    }();
    return doc;
}

// Doubles printed to full precision (17 significant digits): mostly beyond the reader's quick path.
std::string const& FullPrecisionDocument() {
    static std::string const doc = [] {
        Random r;
        std::string s = "[";
        char buffer[64];
        for (int n = 0; s.size() < k_document_size; ++n) {
            // Sevenths have no finite binary or decimal form, so 1 / 7 prints as
            // 0.14285714285714285. Where the random number is a multiple of 7, the quotient is
            // whole and %.17g writes it without a point, as in 14 / 7 giving 2; such items are
            // integers to a parser.
            double const d = static_cast<double>(r.Next() % 1000000000ull) / 7.0;
            std::snprintf(buffer, sizeof buffer, "%s%.17g", n ? "," : "", d);
            s += buffer;
        }
        s += "]";
        return s;
    }();
    return doc;
}

// A million short strings, each with an escaped quote: every one is decoded into temporary memory.
std::string const& EscapedStringsDocument() {
    static std::string const doc = [] {
        std::string s = "[";
        char buffer[32];
        for (int n = 0; n < 1000000; ++n) {
            // For n = 7 this writes ,"\"000007" which is 11 bytes of JSON and decodes to 7: the
            // quote and six digits. The largest n, 999999, still fits six digits, so all the
            // strings decode to the same length.
            std::snprintf(buffer, sizeof buffer, "%s\"\\\"%06d\"", n ? "," : "", n);
            s += buffer;
        }
        s += "]";
        return s;
    }();
    return doc;
}

// The process's resident memory in bytes.
double ResidentBytes() {
    // The first two fields of statm are counts of pages. If the file can't be opened or read, the
    // resident count stays 0 and so does the result; kept_MiB then shows 0 rather than an error.
    long pages_total = 0, pages_resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// What both handlers compute from every key and value, so that nothing is skipped.
struct Totals {
    unsigned long long text_bytes = 0;
    // Unsigned, so that overflow wraps instead of being undefined. A negative value is added
    // modulo 2^64: -5 becomes 2^64 - 5, which has the effect of subtracting 5.
    unsigned long long integers = 0;
    double doubles = 0;
    unsigned long long others = 0;
};

void ParseWithLS(benchmark::State& state, std::string const& doc) {
    // Taken after the caller has built the document, so the document's own memory isn't counted as
    // kept. Only growth during this call is reported.
    double const resident_before = ResidentBytes();
    for (auto _ : state) {
        // Opened anew in each iteration, so that temporary memory doesn't pile up over the run.
        // Declared first, it is destroyed last, after the outcome.
        LS::ScopedTempAllocatorUsage temp;
        Totals totals;
        auto const outcome =
            LS::JSON::Parse({doc.data(), doc.size()},
                            [&totals](LS::DynamicArray<LS::JSON::EventHandler>&, LS::JSON::Event const& e) {
                                using LS::JSON::EventType;
                                // Here a key comes in the same event as its value; RapidJSON
                                // reports it in a separate Key call.
                                totals.text_bytes += e.key.size();
                                switch (e.type) {
                                case EventType::String:
                                    totals.text_bytes += e.value.text.size();
                                    break;
                                case EventType::Int:
                                    totals.integers += static_cast<unsigned long long>(e.value.int_value);
                                    break;
                                case EventType::UInt:
                                    totals.integers += e.value.uint_value;
                                    break;
                                case EventType::Double:
                                    totals.doubles += e.value.double_value;
                                    break;
                                // Takes every event type without a case above, including whatever
                                // structural events the parser sends. The count need not equal the
                                // one RapidHandler makes.
                                default:
                                    ++totals.others;
                                    break;
                                }
                                return true;
                            },
                            {});
        if (outcome.HasError()) state.SkipWithError("parse failed");
        // Makes the totals count as used; without it the compiler could drop the sums and part of
        // the work being timed.
        benchmark::DoNotOptimize(totals);
    }
    // Must follow the loop, when iterations() is the number of parses done. The library divides
    // the bytes by the time to get the throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    // What the parses left resident once their temporary scopes had ended.
    state.counters["kept_MiB"] = (ResidentBytes() - resident_before) / (1024.0 * 1024.0);
}

// The reader calls these methods by their static type, with no virtual calls, so a wrong signature
// would leave the base's version in use. Each updates the totals first and then yields true
// through the comma operator; false would end the parse with an error.
struct RapidHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidHandler> {
    Totals totals;
    bool Null() { return ++totals.others, true; }
    bool Bool(bool) { return ++totals.others, true; }
    // RapidJSON picks the call by sign and size: negative integers come to Int or Int64, the
    // others to Uint or Uint64.
    bool Int(int i) { return totals.integers += static_cast<unsigned long long>(i), true; }
    bool Uint(unsigned u) { return totals.integers += u, true; }
    bool Int64(int64_t i) { return totals.integers += static_cast<unsigned long long>(i), true; }
    bool Uint64(uint64_t u) { return totals.integers += u, true; }
    bool Double(double d) { return totals.doubles += d, true; }
    bool String(char const*, rapidjson::SizeType length, bool) { return totals.text_bytes += length, true; }
    bool Key(char const*, rapidjson::SizeType length, bool) { return totals.text_bytes += length, true; }
    bool StartObject() { return ++totals.others, true; }
    bool EndObject(rapidjson::SizeType) { return ++totals.others, true; }
    bool StartArray() { return ++totals.others, true; }
    bool EndArray(rapidjson::SizeType) { return ++totals.others, true; }
};

// The flags are a template argument because the reader is compiled separately for each set.
// Handler and reader are made anew in every iteration, so the reader's buffer allocations are part
// of the time. StringStream stops at the terminating null, hence c_str() instead of a pointer and
// a length.
template <unsigned flags> void ParseWithRapidJson(benchmark::State& state, std::string const& doc) {
    for (auto _ : state) {
        RapidHandler handler;
        rapidjson::Reader reader;
        rapidjson::StringStream stream(doc.c_str());
        if (reader.Parse<flags>(stream, handler).IsError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(handler.totals);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// The answer read as the installer reads it: a handler pushed per component object, values stored
// by key. RapidJSON's handler does the same by hand.
struct ComponentRecord {
    // Views that own no text: they are good only while the memory they point at is.
    // ComponentTotals::Add reads nothing but their sizes.
    LS::Span<char const> url, file_name, type;
    LS::Optional<LS::SemanticVersion<u8>> version;
    u64 file_size = 0;
};

struct ComponentTotals {
    unsigned long long components = 0, bytes = 0, versions = 0;
    void Add(ComponentRecord const& c) {
        ++components;
        // Every field adds something, so that none can be left unread. The file size adds only its
        // remainder, 0 to 6: texts of 100, 24 and 4 bytes with a size of 1000 add 134.
        bytes += c.url.size() + c.file_name.size() + c.type.size() + c.file_size % 7;
        versions += c.version.HasValue();
    }
};

void BM_ComponentRecords_LS(benchmark::State& state) {
    std::string const& doc = ComponentsDocument();
    for (auto _ : state) {
        LS::ScopedTempAllocatorUsage temp;
        ComponentTotals totals;
        ComponentRecord record;
        // The inner handler goes on being called after the outer one has returned, so what it
        // writes to lives here, outside both, and is reached by pointer. It must outlast the Parse
        // call.
        struct Context {
            ComponentTotals* totals;
            ComponentRecord* record;
        } context{&totals, &record};
        auto const outcome = LS::JSON::Parse(
            {doc.data(), doc.size()},
            [&context](LS::DynamicArray<LS::JSON::EventHandler>& handlers, LS::JSON::Event const& e) {
                return LS::JSON::SetIfMatchingObject(
                    handlers, e, {},
                    [c = &context](LS::DynamicArray<LS::JSON::EventHandler>&, LS::JSON::Event const& ev) {
                        using LS::JSON::EventType;
                        // Without this reset, a field absent from one component would keep the
                        // value of the component before it.
                        if (ev.type == EventType::HandlingStarted) *c->record = {};
                        // Counted only at the end, when all the object's fields have been offered
                        // to the setters below.
                        if (ev.type == EventType::HandlingEnded) c->totals->Add(*c->record);
                        ComponentRecord& r = *c->record;
                        // The chain stops at the first setter that matches, and an event none of
                        // them knows returns false. The order is that of the generated document,
                        // so a url costs one comparison and a file_size five.
                        return LS::JSON::SetIfMatchingRef(ev, "url"_s, r.url) ||
                               LS::JSON::SetIfMatchingRef(ev, "file_name"_s, r.file_name) ||
                               LS::JSON::SetIfMatching(ev, "version"_s, r.version) ||
                               LS::JSON::SetIfMatchingRef(ev, "type"_s, r.type) ||
                               LS::JSON::SetIfMatching(ev, "file_size"_s, r.file_size);
                    });
            },
            {});
        if (outcome.HasError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(totals);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// Calls not defined here, such as Null and Double, fall to the base class, which accepts them and
// does nothing.
struct RapidComponentHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidComponentHandler> {
    ComponentTotals totals;
    ComponentRecord record;
    char const* key = nullptr;
    rapidjson::SizeType key_length = 0;
    // Arrays and objects share this count of open levels: the outer array is 1 and a component
    // inside it 2. Anything nested in a component is deeper and leaves the record alone.
    int depth = 0;

    bool IsKey(char const* name) const {
        // The lengths are compared first, so before any Key call, with key null and key_length 0,
        // a non-empty name fails without reaching memcmp. "file_name" and "file_size" are equally
        // long, and only their bytes tell them apart.
        return std::strlen(name) == key_length && std::memcmp(key, name, key_length) == 0;
    }
    bool Key(char const* s, rapidjson::SizeType n, bool) { return key = s, key_length = n, true; }
    bool String(char const* s, rapidjson::SizeType n, bool) {
        LS::Span<char const> const text{s, n};
        if (depth != 2) return true;
        if (IsKey("url"))
            record.url = text;
        else if (IsKey("file_name"))
            record.file_name = text;
        else if (IsKey("version"))
            record.version = LS::CreateSemanticVersionFromString<u8>(text);
        else if (IsKey("type"))
            record.type = text;
        return true;
    }
    bool Uint64(uint64_t u) {
        if (depth == 2 && IsKey("file_size")) record.file_size = u;
        return true;
    }
    // Sizes arrive through different calls: 1000 as Uint, 19999999999 as Uint64. All are sent to
    // Uint64 so that small files aren't missed; negative values are accepted but not stored.
    bool Uint(unsigned u) { return Uint64(u); }
    bool Int(int i) { return i >= 0 ? Uint64(static_cast<uint64_t>(i)) : true; }
    bool Int64(int64_t i) { return i >= 0 ? Uint64(static_cast<uint64_t>(i)) : true; }
    bool StartObject() {
        // Increments before testing, so the record is cleared on entering level 2.
        if (++depth == 2) record = {};
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        // Tests the level before leaving it, the mirror of StartObject: a component's closing
        // brace sees 2, adds the record, and leaves 1.
        if (depth-- == 2) totals.Add(record);
        return true;
    }
    bool StartArray() { return ++depth, true; }
    bool EndArray(rapidjson::SizeType) { return --depth, true; }
};

void BM_ComponentRecords_RapidJson(benchmark::State& state) {
    std::string const& doc = ComponentsDocument();
    for (auto _ : state) {
        // RapidJSON's strings live only during the call; the totals use only their lengths.
        RapidComponentHandler handler;
        rapidjson::Reader reader;
        rapidjson::StringStream stream(doc.c_str());
        if (reader.Parse<rapidjson::kParseDefaultFlags>(stream, handler).IsError())
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(handler.totals);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// BENCHMARK registers functions that take only the state, so these small functions bind each
// parser to its document and, for RapidJSON, its flags.
void BM_Components_LS(benchmark::State& s) {
    ParseWithLS(s, ComponentsDocument());
}
void BM_Components_RapidJson(benchmark::State& s) {
    ParseWithRapidJson<rapidjson::kParseDefaultFlags>(s, ComponentsDocument());
}
void BM_Numbers_LS(benchmark::State& s) {
    ParseWithLS(s, NumbersDocument());
}
void BM_Numbers_RapidJson(benchmark::State& s) {
    ParseWithRapidJson<rapidjson::kParseDefaultFlags>(s, NumbersDocument());
}
// RapidJSON's default number reading may be off in the last bit; ours is exactly rounded, as its
// full-precision mode is.
void BM_Numbers_RapidJsonFullPrecision(benchmark::State& s) {
    ParseWithRapidJson<rapidjson::kParseFullPrecisionFlag>(s, NumbersDocument());
}
void BM_FullPrecisionDoubles_LS(benchmark::State& s) {
    ParseWithLS(s, FullPrecisionDocument());
}
// Only the full-precision mode is compared on this document, since that is the one that rounds
// exactly as LS does.
void BM_FullPrecisionDoubles_RapidJsonFullPrecision(benchmark::State& s) {
    ParseWithRapidJson<rapidjson::kParseFullPrecisionFlag>(s, FullPrecisionDocument());
}

void BM_EscapedStrings_LS(benchmark::State& s) {
    ParseWithLS(s, EscapedStringsDocument());
}
void BM_EscapedStrings_RapidJson(benchmark::State& s) {
    ParseWithRapidJson<rapidjson::kParseDefaultFlags>(s, EscapedStringsDocument());
}

// Registered before main runs and run in this order. Each document is built by the first benchmark
// that uses it, so one filtered out on the command line costs nothing.
BENCHMARK(BM_Components_LS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Components_RapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentRecords_LS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentRecords_RapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Numbers_LS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Numbers_RapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Numbers_RapidJsonFullPrecision)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullPrecisionDoubles_LS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullPrecisionDoubles_RapidJsonFullPrecision)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscapedStrings_LS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscapedStrings_RapidJson)->Unit(benchmark::kMillisecond);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
