/*
 * Reads facts about the machine from small text files: cache sizes and clock rate from sysfs, a
 * 16-byte host id from machine-id, and the system's name from os-release. All of them go through
 * ReadSmallFile and are then parsed in place on the stack. Each source path can be replaced by a
 * test setter. Missing hardware values stay 0, a missing id returns false, and a missing name
 * falls back to "Linux".
 */
#include "platform/system_info.h"

#include <cstdio>
#include <cstring>

namespace Platform {

// Null selects the real path. Only the pointer is kept, so a test's string must outlive its use,
// and nothing here locks against concurrent readers.
static char const* g_cpu_root = nullptr;
static char const* g_machine_id_path = nullptr;
static char const* g_os_release_path = nullptr;

void SetCpuSysfsRootForTesting(char const* cpu_folder) {
    g_cpu_root = cpu_folder;
}
void SetMachineIdPathForTesting(char const* path) {
    g_machine_id_path = path;
}
void SetOsReleasePathForTesting(char const* path) {
    g_os_release_path = path;
}

// Reads a small text file whole into buffer with a NUL; false when it cannot be opened.
static bool ReadSmallFile(char const* path, char* buffer, usize size) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    // One byte is held back for the NUL, so size must be at least 1. A longer file is cut off at
    // size - 1 bytes without an error.
    usize n = std::fread(buffer, 1, size - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    return true;
}

// A sysfs number with an optional K, M or G suffix (cache sizes read "48K").
static u64 ParseSizedNumber(char const* text) {
    u64 value = 0;
    char const* p = text;
    if (*p < '0' || *p > '9') return 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Checked before multiplying: up to this bound, ten times value plus a digit of 9 still
        // fits in 64 bits. Larger numbers give 0, the same answer as text without a leading digit.
        if (value > (~u64{0} - 9) / 10) return 0;
        value = value * 10 + static_cast<u64>(*p - '0');
    }
    switch (*p) {
    case 'K':
        // "48K" gives 48 * 1024 = 49152.
        return value << 10;
    case 'M':
        return value << 20;
    case 'G':
        return value << 30;
    default:
        return value;
    }
}

static u64 ReadSysfsNumber(char const* path) {
    char text[64];
    if (!ReadSmallFile(path, text, sizeof(text))) return 0;
    return ParseSizedNumber(text);
}

static bool ReadSysfsWord(char const* path, char* out, usize size) {
    if (!ReadSmallFile(path, out, size)) return false;
    // sysfs ends its values with a newline, which would make the strcmp tests on level and type
    // fail.
    out[std::strcspn(out, "\n")] = 0;
    return true;
}

HardwareValues ReadHardwareValues() {
    HardwareValues v{};
    char const* root = g_cpu_root ? g_cpu_root : "/sys/devices/system/cpu";
    char path[512];
    // cpu0's cache folders, each saying its level and type; the line size is the L1 data cache's.
    for (int index = 0; index < 16; ++index) {
        char level[16], type[32];
        std::snprintf(path, sizeof(path), "%s/cpu0/cache/index%d/level", root, index);
        if (!ReadSysfsWord(path, level, sizeof(level))) continue;
        std::snprintf(path, sizeof(path), "%s/cpu0/cache/index%d/type", root, index);
        if (!ReadSysfsWord(path, type, sizeof(type))) continue;
        std::snprintf(path, sizeof(path), "%s/cpu0/cache/index%d/size", root, index);
        u64 size = ReadSysfsNumber(path);
        bool data = std::strcmp(type, "Data") == 0;
        bool instruction = std::strcmp(type, "Instruction") == 0;
        bool unified = std::strcmp(type, "Unified") == 0;
        if (std::strcmp(level, "1") == 0 && data) {
            v.l1_data_cache = size;
            std::snprintf(path, sizeof(path), "%s/cpu0/cache/index%d/coherency_line_size", root, index);
            v.cache_line_size = ReadSysfsNumber(path);
        } else if (std::strcmp(level, "1") == 0 && instruction) {
            v.l1_instruction_cache = size;
        } else if (std::strcmp(level, "2") == 0 && (unified || data)) {
            // The L2 and L3 caches usually hold code and data together and report "Unified"; a
            // pure instruction cache is not counted here.
            v.l2_cache = size;
        } else if (std::strcmp(level, "3") == 0 && (unified || data)) {
            v.l3_cache = size;
        }
    }
    std::snprintf(path, sizeof(path), "%s/cpu0/cpufreq/cpuinfo_max_freq", root);
    // 3600000 in the file becomes 3,600,000,000 Hz; an absent file leaves 0.
    v.cpu_frequency_max = ReadSysfsNumber(path) * 1000; // kHz
    return v;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ReadHostId(u8 (&out)[16]) {
    char text[64];
    if (!ReadSmallFile(g_machine_id_path ? g_machine_id_path : "/etc/machine-id", text, sizeof(text)))
        return false;
    // Decoded into a local array first, so out keeps its old content when a later digit is bad.
    // The pair "a3" becomes 10 * 16 + 3 = 163.
    u8 bytes[16];
    for (int i = 0; i < 16; ++i) {
        int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<u8>(hi * 16 + lo);
    }
    // Exactly 32 digits are accepted, followed by the end of the text or a newline; a longer word
    // is refused.
    if (text[32] != 0 && text[32] != '\n') return false;
    std::memcpy(out, bytes, 16);
    return true;
}

// One os-release value: unquotes "..." (with backslash escapes) and '...'.
static usize UnquoteValue(char const* value, char* out, usize size) {
    usize n = 0;
    auto put = [&](char c) {
        // Stops storing one short of size to leave room for the NUL; the rest of a long value is
        // dropped.
        if (n + 1 < size) out[n++] = c;
    };
    char quote = (*value == '"' || *value == '\'') ? *value++ : 0;
    for (char const* p = value; *p && *p != '\n'; ++p) {
        if (quote && *p == quote) break;
        // Steps over the backslash so that the next character is stored as it is: "a\"b" yields
        // a"b, and the escaped quote does not end the value. Within single quotes a backslash is
        // ordinary text.
        if (quote == '"' && *p == '\\' && p[1] && p[1] != '\n') ++p;
        put(*p);
    }
    if (size) out[n] = 0;
    return n;
}

static bool FindValue(char const* text, char const* key, char* out, usize size) {
    usize key_len = std::strlen(key);
    for (char const* line = text; *line;) {
        // Compared only at the start of a line and with '=' right after the key, so looking for
        // NAME does not stop at PRETTY_NAME.
        if (std::strncmp(line, key, key_len) == 0 && line[key_len] == '=') {
            UnquoteValue(line + key_len + 1, out, size);
            // The first matching line decides, and an empty value counts as not found. Reading
            // out[0] needs a size of at least 1.
            return out[0] != 0;
        }
        char const* next = std::strchr(line, '\n');
        if (!next) break;
        line = next + 1;
    }
    return false;
}

usize OperatingSystemPrettyName(char* buffer, usize size) {
    if (size == 0) return 0;
    char local[8192];
    // A test path replaces both real files, with no fallback to them. The second real file is
    // tried only when the first cannot be opened.
    bool read = g_os_release_path ? ReadSmallFile(g_os_release_path, local, sizeof(local))
                                  : (ReadSmallFile("/etc/os-release", local, sizeof(local)) ||
                                     ReadSmallFile("/usr/lib/os-release", local, sizeof(local)));
    if (read) {
        if (FindValue(local, "PRETTY_NAME", buffer, size)) return std::strlen(buffer);
        char name[256], version[256];
        // Without a pretty name, NAME=Foo and VERSION_ID=12 give "Foo 12", or just "Foo" when
        // there is no version.
        if (FindValue(local, "NAME", name, sizeof(name))) {
            if (FindValue(local, "VERSION_ID", version, sizeof(version)))
                std::snprintf(buffer, size, "%s %s", name, version);
            else
                std::snprintf(buffer, size, "%s", name);
            return std::strlen(buffer);
        }
    }
    std::snprintf(buffer, size, "Linux");
    // Measured from the buffer, so a name cut short by snprintf reports its stored length.
    return std::strlen(buffer);
}

} // namespace Platform
