// Paths, whole-file reads, moves across file systems and folder removal, against the standard
// library doing the same work.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/ls_file.h"
#include "core/ls_filesystem.h"
#include "core/ls_path.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder that lives as long as the object. An empty path means mkdtemp failed, and the
// destructor then removes nothing.
struct Scratch {
    std::string path;
    explicit Scratch(char const* parent) {
        // mkdtemp replaces the six X's in the string itself, so the pattern has to be a writable
        // copy.
        std::string pattern = std::string(parent) + "/files-bench-XXXXXX";
        path = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~Scratch() {
        // With an error_code, remove_all does not throw on a file system error, so a failed
        // cleanup cannot end the program from this destructor.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

LS::AbsolutePath AP(std::string const& path) {
    return LS::AbsolutePath::FromKnownAbsolute({path.data(), path.size()});
}

void WriteBytes(std::string const& path, usize size) {
    std::ofstream out(path, std::ios::binary);
    std::string block(4096, 'x');
    // Whole blocks are written until the last, which is cut to what is left: 10000 bytes go out as
    // 4096, 4096 and 1808. A size of 0 leaves an empty file.
    for (usize done = 0; done < size; done += block.size())
        out.write(block.data(), (std::streamsize)std::min(block.size(), size - done));
}

void BM_PathJoin(benchmark::State& state) {
    for (auto _ : state) {
        LS::ScopedTempAllocatorUsage scope;
        auto path =
            LS::Path::Join(LS::TempAllocator(), LS::PathFormat::Unix, "/Library/Application Support/"_ap,
                           "Larkspindle"_s, "Nimbra/"_s, "/Presets"_s);
        benchmark::DoNotOptimize(path.data());
    }
}
BENCHMARK(BM_PathJoin);

void BM_StdPathJoin(benchmark::State& state) {
    for (auto _ : state) {
        // "Presets" has no leading slash here, unlike the piece above, because operator/ drops the
        // left side when the right side is absolute: the result would be just /Presets.
        fs::path path = fs::path("/Library/Application Support/") / "Larkspindle" / "Nimbra/" / "Presets";
        benchmark::DoNotOptimize(path.c_str());
    }
}
BENCHMARK(BM_StdPathJoin);

void BM_ReadEntireFile(benchmark::State& state) {
    Scratch dir("/tmp");
    std::string const file = dir.path + "/data";
    WriteBytes(file, (usize)state.range(0));
    for (auto _ : state) {
        auto data = LS::ReadEntireFile(std::string_view(file), "rb", LS::DefaultAllocator());
        benchmark::DoNotOptimize(data.Value().data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The same read at 4096 bytes, one block of WriteBytes, and at 1048576 bytes, 256 blocks.
BENCHMARK(BM_ReadEntireFile)->Arg(4 << 10)->Arg(1 << 20);

void BM_StdReadEntireFile(benchmark::State& state) {
    Scratch dir("/tmp");
    std::string const file = dir.path + "/data";
    WriteBytes(file, (usize)state.range(0));
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        // The {} becomes the end-of-stream iterator. These are input iterators, so the vector
        // cannot learn the length beforehand and grows as the characters arrive.
        std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdReadEntireFile)->Arg(4 << 10)->Arg(1 << 20);

// Across file systems a move is a durable copy followed by removing the source.
// Times move(from, to) for an 8 MiB file from memory to disk, remaking the file untimed.
template <typename Move> void TimeMoveFromMemoryToDisk(benchmark::State& state, Move&& move) {
    // The two parents must be on different file systems: a rename cannot cross them, and on a
    // single one the move could be a mere rename.
    Scratch shm("/dev/shm"), disk("/tmp");
    std::string const from = shm.path + "/payload", to = disk.path + "/payload";
    for (auto _ : state) {
        state.PauseTiming();
        WriteBytes(from, 8 << 20);
        // The previous turn left its file here, and fs::copy_file throws if the target exists,
        // while MoveFile is told to fail. On the first turn there is nothing to remove, which is
        // no error.
        fs::remove(to);
        state.ResumeTiming();
        if (!move(from, to)) state.SkipWithError("move failed");
    }
    state.SetBytesProcessed(state.iterations() * (8 << 20));
}

void BM_MoveFileAcrossFileSystems(benchmark::State& state) {
    TimeMoveFromMemoryToDisk(state, [](std::string const& from, std::string const& to) {
        return !LS::MoveFile(AP(from), AP(to), LS::ExistingDestinationHandling::Fail).HasError();
    });
}
BENCHMARK(BM_MoveFileAcrossFileSystems)->Unit(benchmark::kMillisecond);

void BM_StdCopyThenRemove(benchmark::State& state) {
    TimeMoveFromMemoryToDisk(state, [](std::string const& from, std::string const& to) {
        // The source goes only after copy_file has succeeded. Nothing here waits for the data to
        // reach the disk, so this is less work than a durable copy.
        return fs::copy_file(from, to) && fs::remove(from);
    });
}
BENCHMARK(BM_StdCopyThenRemove)->Unit(benchmark::kMillisecond);

void MakeTree(std::string const& root) {
    for (int d = 0; d < 10; ++d) {
        std::string const sub = root + "/d" + std::to_string(d);
        fs::create_directories(sub);
        for (int f = 0; f < 20; ++f)
            std::ofstream(sub + "/f" + std::to_string(f)) << "x";
    }
}

// Times remove(tree) for a tree of 10 folders of 20 files, remaking it untimed.
template <typename Remove> void TimeTreeRemoval(benchmark::State& state, Remove&& remove) {
    Scratch dir("/tmp");
    std::string const tree = dir.path + "/tree";
    for (auto _ : state) {
        state.PauseTiming();
        MakeTree(tree);
        state.ResumeTiming();
        if (!remove(tree)) state.SkipWithError("delete failed");
    }
}

void BM_DeleteDirectory(benchmark::State& state) {
    TimeTreeRemoval(state, [](std::string const& tree) { return !LS::DeleteDirectory(AP(tree)).HasError(); });
}
BENCHMARK(BM_DeleteDirectory)->Unit(benchmark::kMicrosecond);

void BM_StdRemoveAll(benchmark::State& state) {
    // remove_all returns how many entries it removed: 211 for a whole tree, which is 200 files, 10
    // folders and the root. It throws on an error.
    TimeTreeRemoval(state, [](std::string const& tree) { return fs::remove_all(tree) > 0; });
}
BENCHMARK(BM_StdRemoveAll)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
