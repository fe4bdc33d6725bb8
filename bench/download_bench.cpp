// Downloads one batch of files with LS::CreateFileDownloader, as the installer does, and reports
// the throughput and the process's CPU time. bench/download_bench.py serves the files with a
// local web server and compares the figures with the curl command line.
//
//   download_bench [benchmark flags] --url=<url> ... --destination=<folder> [--ca=<file>]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/ls_web.h"
#include "platform/url_session.h"

namespace {

std::vector<std::string> g_urls;
std::string g_destination;

void BM_FileDownloader(benchmark::State& state) {
    std::vector<std::string> paths;
    for (usize i = 0; i < g_urls.size(); ++i)
        paths.push_back(g_destination + "/file" + std::to_string(i) + ".bin");
    u64 bytes = 0;
    for (auto _ : state) {
        std::vector<LS::DownloadRequest> requests;
        for (usize i = 0; i < g_urls.size(); ++i)
            requests.push_back({{g_urls[i].data(), g_urls[i].size()},
                                LS::AbsolutePath::FromKnownAbsolute({paths[i].data(), paths[i].size()})});
        std::atomic<bool> completed{false};
        LS::FileDownloader* downloader = LS::CreateFileDownloader(
            {requests.data(), requests.size()}, [&completed](LS::DownloadFilesEvent event) {
                if (event.type == LS::DownloadFilesEvent::Completed) completed = true;
            });
        downloader->done.Wait();
        bytes += downloader->bytes_downloaded.load();
        LS::DestroyFileDownloader(downloader);
        state.PauseTiming();
        if (!completed) state.SkipWithError("the batch failed");
        for (auto const& path : paths)
            unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(i64(bytes));
}

BENCHMARK(BM_FileDownloader)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);

bool Flag(char const* argument, char const* name, std::string& value) {
    usize const n = std::strlen(name);
    if (std::strncmp(argument, name, n) != 0) return false;
    value = argument + n;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string ca_file, value;
    for (int i = 1; i < argc; ++i) {
        if (Flag(argv[i], "--url=", value))
            g_urls.push_back(value);
        else if (Flag(argv[i], "--destination=", value))
            g_destination = value;
        else if (Flag(argv[i], "--ca=", value))
            ca_file = value;
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (g_urls.empty() || g_destination.empty()) {
        std::fprintf(stderr, "usage: %s --url=<url> ... --destination=<folder> [--ca=<file>]\n", argv[0]);
        return 2;
    }
    // The local server speaks plain http too and has its own CA; download files are made beside
    // their destinations so that moving them is a rename, as it is for the installer.
    Platform::UrlSessionTestHooks hooks;
    hooks.allow_http = true;
    hooks.ca_file = ca_file.empty() ? nullptr : ca_file.c_str();
    hooks.temporary_folder = g_destination.c_str();
    Platform::SetUrlSessionTestHooks(hooks);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
