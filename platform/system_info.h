#pragma once
// Facts about this computer and system, read from /sys, /etc/machine-id and /etc/os-release.
#include "core/ls_types.h"

namespace Platform {

// The hardware values that identify this computer; each is 0 when it cannot be read.
struct HardwareValues {
    u64 cache_line_size; // bytes, of the first-level data cache
    u64 l1_data_cache;   // bytes
    u64 l1_instruction_cache;
    u64 l2_cache;
    u64 l3_cache;
    u64 cpu_frequency_max; // Hz
};

HardwareValues ReadHardwareValues();

// The 16 bytes of the host id (the 32 hex digits of the machine id). False, and out untouched,
// when it cannot be read or is malformed.
bool ReadHostId(u8 (&out)[16]);

// The system's display name (os-release PRETTY_NAME, else NAME and VERSION_ID, else "Linux")
// written into buffer with a NUL; returns its length, cut to size - 1.
usize OperatingSystemPrettyName(char* buffer, usize size);

// Test setters: redirect the roots read above; null restores the system's own.
void SetCpuSysfsRootForTesting(char const* cpu_folder); // default /sys/devices/system/cpu
void SetMachineIdPathForTesting(char const* path);      // default /etc/machine-id
void SetOsReleasePathForTesting(char const* path);      // default /etc/os-release

} // namespace Platform
