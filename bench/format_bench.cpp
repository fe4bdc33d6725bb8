// LS::Format against snprintf and fmt on the installer's status line and on an error's text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fmt/format.h>
#include <string>

#include "core/ls_errors.h"
#include "core/ls_format.h"

namespace {

// With these three values the status line reads "Downloading files... 734MB/2048MB (11.4MB/s)", 44
// characters; the rate is cut to one decimal.
u64 const k_downloaded = 734;
u64 const k_total = 2048;
double const k_rate = 11.4375;

void StatusLine_LSFormat(benchmark::State& state) {
    for (auto _ : state) {
        auto text = LS::Format("Downloading files... {}MB/{}MB ({.1f}MB/s)"_s, k_downloaded, k_total, k_rate);
        benchmark::DoNotOptimize(text.data());
    }
}

// The array outlives the turns and is only cleared, so the gap to StatusLine_LSFormat shows what
// making and destroying a new array costs each time.
void StatusLine_LSFormatAppendReused(benchmark::State& state) {
    LS::DynamicArray<char> text;
    for (auto _ : state) {
        text.Clear();
        LS::FormatAppend(text, "Downloading files... {}MB/{}MB ({.1f}MB/s)"_s, k_downloaded, k_total, k_rate);
        benchmark::DoNotOptimize(text.data());
    }
}

void StatusLine_snprintf(benchmark::State& state) {
    char buffer[128];
    for (auto _ : state) {
        // The casts make the arguments match %llu exactly, whichever 64-bit type u64 is; a
        // variadic call does not convert them.
        int n = std::snprintf(buffer, sizeof(buffer), "Downloading files... %lluMB/%lluMB (%.1fMB/s)",
                              static_cast<unsigned long long>(k_downloaded),
                              static_cast<unsigned long long>(k_total), k_rate);
        benchmark::DoNotOptimize(n);
        // Keeping n alone would not be enough: the buffer must count as used too, or the compiler
        // could drop the writing of the text.
        benchmark::DoNotOptimize(buffer);
    }
}

void StatusLine_fmt(benchmark::State& state) {
    for (auto _ : state) {
        std::string text =
            fmt::format("Downloading files... {}MB/{}MB ({:.1f}MB/s)", k_downloaded, k_total, k_rate);
        benchmark::DoNotOptimize(text.data());
    }
}

// Made once, before main runs, so that the HttpError benchmarks time only the formatting and not
// the making of the error.
LS::Error const k_http_error = LS::CreateHttpError(404, LS_DEBUG_INFO_NOTE("GetServerData"));

void HttpError_LSFormat(benchmark::State& state) {
    for (auto _ : state) {
        auto text = LS::Format("{}"_s, k_http_error);
        benchmark::DoNotOptimize(text.data());
    }
}

// The same text by hand: the debug text's leading ". " is already gone.
char const* DebugTextAfterNote() {
    return k_http_error.extra_debug_info;
}

void HttpError_snprintf(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        // The code appears twice, in the sentence and after the type's id: "HTTP status 404.",
        // then a new line with "Error code: ", the id and "-404. ", and last the debug text. A
        // change to the error's text in LS::Format needs the same change here and in
        // HttpError_fmt, or the three no longer do equal work.
        int n = std::snprintf(buffer, sizeof(buffer), "HTTP status %lld.\nError code: %s-%lld. %s",
                              static_cast<long long>(k_http_error.code), k_http_error.type->CodeTypeId(),
                              static_cast<long long>(k_http_error.code), DebugTextAfterNote());
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer);
    }
}

void HttpError_fmt(benchmark::State& state) {
    for (auto _ : state) {
        std::string text =
            fmt::format("HTTP status {}.\nError code: {}-{}. {}", k_http_error.code,
                        k_http_error.type->CodeTypeId(), k_http_error.code, DebugTextAfterNote());
        benchmark::DoNotOptimize(text.data());
    }
}

} // namespace

BENCHMARK(StatusLine_LSFormat);
BENCHMARK(StatusLine_LSFormatAppendReused);
BENCHMARK(StatusLine_snprintf);
BENCHMARK(StatusLine_fmt);
BENCHMARK(HttpError_LSFormat);
BENCHMARK(HttpError_snprintf);
BENCHMARK(HttpError_fmt);

BENCHMARK_MAIN();
