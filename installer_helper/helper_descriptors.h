#pragma once
// Descriptors and file-system ids: every path the helper works on is opened beneath a folder it
// holds open, and the user's side is worked on with the client's own ids.
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ls_dynamic_array.h"
#include "core/ls_span.h"
#include "core/ls_types.h"

#include "helper_files.h"

namespace Helper {

using Text = LS::Span<char const>;
using String = LS::DynamicArray<char>;

// The answer "success", in the default allocator.
String Success();
// The text of errno.
Text Errno();
// A NUL-terminated copy in the temporary allocator.
String CText(Text t);
// The segment of path that starts at or after at (repeated '/' skipped), with at moved to its end;
// empty when no segment is left.
Text NextSegment(Text path, usize& at);

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) {
        if (this != &o) {
            Close();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { Close(); }
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    explicit operator bool() const { return fd >= 0; }
};

// The user's side is worked on with the client's own file-system ids (this thread only), so that
// the kernel refuses what the client could not do itself; the ids before are restored after.
struct FsIds {
    bool active;
    u32 uid = 0, gid = 0;
    FsIds(Roots const& roots, bool as_client) : active(roots.check_owner) {
        if (!active) return;
        gid = u32(setfsgid(as_client ? roots.client_gid : getegid()));
        uid = u32(setfsuid(as_client ? roots.client_uid : geteuid()));
    }
    ~FsIds() {
        if (!active) return;
        setfsuid(uid);
        setfsgid(gid);
    }
};

// Opens rel below dir with no symbolic link on the way and nothing leading out of dir.
Fd OpenBeneath(int dir, Text rel, int flags);
// An absolute folder, with no symbolic link anywhere on its way.
Fd OpenFolderNoLinks(Text path);

// The client's own (always, for a helper that serves its own user).
bool OwnedByClient(Roots const& roots, struct stat const& st);

} // namespace Helper
