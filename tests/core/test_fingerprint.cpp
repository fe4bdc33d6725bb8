// The device fingerprint's block and hash, and the system's name, from fixture trees that stand
// in for /sys/devices/system/cpu, /etc/machine-id and /etc/os-release.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/ls_logger.h"
#include "core/ls_mutex.h"
#include "core/ls_operating_system.h"
#include "platform/system_info.h"
#include "temp_folder.h"

namespace {

using namespace LS;

// Stores a copy of each message with its category. The copy is needed because the span only refers
// to the caller's characters, and the mutex keeps appends from different threads apart.
struct CapturingLogger final : Logger {
    Mutex mutex;
    std::vector<std::pair<LogCategory, std::string>> lines;
    void Log(Span<char const> message, LogCategory category, bool) override {
        ScopedMutexLock lock(mutex);
        lines.emplace_back(category, std::string(message.data(), message.size()));
    }
};

// The logger is created and registered on the first call only, so this must run before the code
// whose messages are wanted. The static pointer keeps it alive for later tests.
CapturingLogger& Captured() {
    static SharedPointer<CapturingLogger> logger = [] {
        auto l = SharedPointer<CapturingLogger>::Create(DefaultAllocator());
        AddLogger(l);
        return l;
    }();
    return *logger;
}

// `root` is initialised from `folder` and so must stay declared after it. The destructor body runs
// before the members are destroyed, so the path overrides are cleared while the folder object
// still exists.
struct Fixture {
    TempFolder folder;
    std::string root = folder.path;
    ~Fixture() {
        Platform::SetCpuSysfsRootForTesting(nullptr);
        Platform::SetMachineIdPathForTesting(nullptr);
        Platform::SetOsReleasePathForTesting(nullptr);
    }
    void Write(std::string const& relative, std::string const& text) {
        std::string path = root + "/" + relative;
        // Creates each parent in turn: for "cpu/online" that is root/cpu. The scan starts just
        // past the slash after root, and mkdir failing on a folder that already exists is ignored,
        // so files can share parents.
        for (usize i = root.size() + 1; i < path.size(); ++i)
            if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
        WriteText(path, text);
    }
    void Cache(int index, char const* level, char const* type, char const* size) {
        std::string d = "cpu/cpu0/cache/index" + std::to_string(index) + "/";
        Write(d + "level", std::string(level) + "\n");
        Write(d + "type", std::string(type) + "\n");
        Write(d + "size", std::string(size) + "\n");
        Write(d + "coherency_line_size", "64\n");
    }
};

TEST(DeviceFingerprint, BlockLayoutAndHash) {
    struct Case {
        char const* name;
        bool hardware;          // the full cache and frequency tree
        char const* machine_id; // null: no file
        // Zero is the value expected when no fingerprint can be made, and those rows also expect
        // one logged error. A host id written with hyphens counts as malformed, while a missing
        // final newline is accepted.
        u32 expected;
        bool error_logged;
    } const cases[] = {
        {"everything", true, "3d1219c7c4c5404aaa1f6d2a48adfda4\n", 3546344223u, false},
        {"only the last byte", false, "00000000000000000000000000000001\n", 681950470u, false},
        {"bytes taken as signed", false, "ffffffffffffffffffffffffffffffff", 2215570933u, false},
        {"nothing readable", false, nullptr, 0, true},
        {"malformed host id", false, "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4\n", 0, true},
    };
    for (auto const& c : cases) {
        Fixture f;
        f.Write("cpu/online", "0\n");
        if (c.hardware) {
            f.Cache(0, "1", "Data", "48K");
            f.Cache(1, "1", "Instruction", "32K");
            f.Cache(2, "2", "Unified", "1024K");
            f.Cache(3, "3", "Unified", "32768K");
            f.Write("cpu/cpu0/cpufreq/cpuinfo_max_freq", "3500000\n");
        }
        if (c.machine_id) f.Write("machine-id", c.machine_id);
        // Named strings keep the pointers valid during the calls below. The id path is set even
        // when no file was written, so the host's own id cannot enter the result.
        std::string cpu = f.root + "/cpu", id = f.root + "/machine-id";
        Platform::SetCpuSysfsRootForTesting(cpu.c_str());
        Platform::SetMachineIdPathForTesting(id.c_str());

        u8 block[k_device_fingerprint_block_size];
        FillDeviceFingerprintBlock(block);
        if (c.hardware) {
            // The block starts with six 8-byte numbers: line size, the two level 1 sizes, levels 2
            // and 3, then the frequency. Sizes are in bytes, so "48K" becomes 49152, and 3500000
            // kHz becomes 3500000000 Hz.
            u64 const values[6] = {64, 48 << 10, 32 << 10, 1 << 20, 32768u << 10, 3500000000ull};
            // The 32 hexadecimal digits of the id become 16 bytes, two digits each in written
            // order, and follow the 48 bytes of numbers.
            u8 expected[16] = {0x3d, 0x12, 0x19, 0xc7, 0xc4, 0xc5, 0x40, 0x4a,
                               0xaa, 0x1f, 0x6d, 0x2a, 0x48, 0xad, 0xfd, 0xa4};
            EXPECT_EQ(std::memcmp(block, values, 48), 0) << c.name;
            EXPECT_EQ(std::memcmp(block + 48, expected, 16), 0) << c.name;
        }
        // Counted after FillDeviceFingerprintBlock, so only messages from the next call are
        // measured. On the first row this also registers the logger in time.
        usize before = Captured().lines.size();
        EXPECT_EQ(DeviceFingerprint(), c.expected) << c.name;
        auto const& lines = Captured().lines;
        if (c.error_logged) {
            ASSERT_EQ(lines.size(), before + 1) << c.name;
            EXPECT_EQ(lines.back().first, LogCategory::Error);
            EXPECT_EQ(lines.back().second, "DeviceFingerprint no device fingerprint could be created");
        } else {
            EXPECT_EQ(lines.size(), before) << c.name;
        }
    }
}

// Without a fixture the value depends on the machine, so only agreement between two calls can be
// checked.
TEST(DeviceFingerprint, SameOnEveryCall) {
    EXPECT_EQ(DeviceFingerprint(), DeviceFingerprint());
}

TEST(OperatingSystemName, FromOsRelease) {
    // PRETTY_NAME is preferred, with quotes removed and escaped quotes restored. Without it NAME
    // and VERSION_ID are joined, as in "Foo 3", and "Linux" is the last resort.
    struct Case {
        char const* file; // null: missing
        char const* expected;
    } const cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single Quoted'\n", "Single Quoted"},
        {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
        {"PRETTY_NAME=Bare\n", "Bare"},
        {"NAME=Foo\nVERSION_ID=3\n", "Foo 3"},
        {"# nothing useful\n", "Linux"},
        {nullptr, "Linux"},
    };
    for (auto const& c : cases) {
        Fixture f;
        if (c.file) f.Write("os-release", c.file);
        std::string path = f.root + "/os-release";
        Platform::SetOsReleasePathForTesting(path.c_str());
        DynamicArray<char> name = OperatingSystemName();
        EXPECT_EQ(std::string(name.data(), name.size()), c.expected);
    }
}

} // namespace
