#include "platform/xpc.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/build_variant.h"
#include "platform/copy_text.h"
#include "platform/xpc_frame.h"

namespace Platform {

// There is no virtual destructor, so the type tag must match the real struct: the casts and the
// final release choose by it alone. A new object starts with one reference, which belongs to its
// creator.
struct XpcObject {
    std::atomic<i32> references{1};
    XpcType type;
    // Set for the static error objects: retain and release leave them alone, since they were never
    // allocated and must not be deleted.
    bool immortal = false;
    explicit XpcObject(XpcType t, bool forever = false) : type(t), immortal(forever) {}
};

namespace {

struct XpcError final : XpcObject {
    char const* description;
    explicit XpcError(char const* d) : XpcObject(XpcType::Error, true), description(d) {}
};

XpcError g_interrupted{"Connection interrupted"};
XpcError g_invalid{"Connection invalid"};
XpcError g_too_large{"Message too large"};

struct XpcConnection;

// A dictionary is what a frame carries, plus the connection it came on.
struct XpcDictionary final : XpcObject, XpcFrameContents {
    XpcDictionary() : XpcObject(XpcType::Dictionary) {}
    XpcConnection* remote = nullptr; // retained while the message lives
};

// One request waiting for its answer. Whoever unlinks it from the list under the mutex owns it and
// must call the handler, so two threads cannot both answer it.
struct Pending {
    Pending* next;
    u64 id;
    xpc_handler_t handler;
    dispatch_queue_t queue;
};

enum class Kind : u8 { Client, Listener, Peer };
enum class State : u8 { Connected, Interrupted, Invalid };

struct XpcConnection final : XpcObject {
    XpcConnection() : XpcObject(XpcType::Connection) {}
    Kind kind = Kind::Client;
    std::mutex mutex;       // everything below
    std::mutex write_mutex; // taken before mutex, never after
    State state = State::Connected;
    int fd = -1;
    pthread_t thread{};
    bool has_thread = false;
    bool joiner_waiting = false;
    bool resumed = false;
    bool cancelled = false;
    xpc_handler_t event_handler;
    bool has_event_handler = false;
    Pending* pending = nullptr;
    u64 next_id = 1;
    u32 required_uid = 0; // of the service (client side)
    u32 allowed_uid = 0;  // of the clients (listener side)
    i64 peer_uid = -1;
    i64 peer_pid = -1;
    char path[PATH_MAX] = {};
    dev_t socket_dev = 0; // the socket file a listener made, so that only it is ever unlinked
    ino_t socket_ino = 0;
};

XpcConnection* AsConnection(xpc_object_t o) {
    return o && o->type == XpcType::Connection ? static_cast<XpcConnection*>(o) : nullptr;
}
XpcDictionary* AsDictionary(xpc_object_t o) {
    return o && o->type == XpcType::Dictionary ? static_cast<XpcDictionary*>(o) : nullptr;
}

std::atomic<i64> g_test_required_uid{-1};
std::mutex g_directory_mutex;
char g_service_directory[PATH_MAX] = {};

// A copy the dictionary owns; running out of memory here ends the process, as elsewhere in XPC.
char* OwnedCopy(char const* text) {
    char* const copy = CopyText(text);
    if (!copy) abort();
    return copy;
}

bool PeerCredentials(int fd, i64& uid, i64& pid) {
    // The kernel supplies these values, so the peer cannot choose them in its messages. The
    // outputs are written only on success.
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred) ||
        cred.pid <= 0)
        return false;
    uid = cred.uid;
    pid = cred.pid;
    return true;
}

// The address of the socket at path. A path longer than an address holds is reached through a
// descriptor of its folder ("/proc/self/fd/N/name"), which lives as long as the address: so any
// home or runtime folder works.
struct SocketAddress {
    sockaddr_un address{};
    int folder_fd = -1;
    SocketAddress() = default;
    SocketAddress(SocketAddress const&) = delete;
    SocketAddress& operator=(SocketAddress const&) = delete;
    ~SocketAddress() {
        if (folder_fd >= 0) close(folder_fd);
    }
};

bool FillAddress(char const* path, SocketAddress& out) {
    out.address.sun_family = AF_UNIX;
    usize const n = strlen(path);
    if (n == 0) return false;
    if (n < sizeof(out.address.sun_path)) {
        memcpy(out.address.sun_path, path, n + 1);
        return true;
    }
    char const* slash = strrchr(path, '/');
    if (!slash || !slash[1] || usize(slash - path) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    char folder[PATH_MAX];
    usize const folder_size = slash == path ? 1 : usize(slash - path);
    memcpy(folder, path, folder_size);
    folder[folder_size] = '\0';
    out.folder_fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.folder_fd < 0) return false;
    int const written = snprintf(out.address.sun_path, sizeof(out.address.sun_path), "/proc/self/fd/%d/%s",
                                 out.folder_fd, slash + 1);
    if (written <= 0 || usize(written) >= sizeof(out.address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// A connected socket whose other end runs as required_uid, or -1.
int ConnectToService(char const* path, u32 required_uid, i64& peer_uid, i64& peer_pid) {
    SocketAddress address;
    if (!FillAddress(path, address)) return -1;
    int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int r;
    do {
        r = connect(fd, reinterpret_cast<sockaddr*>(&address.address), sizeof(address.address));
    } while (r != 0 && errno == EINTR);
    i64 uid = -1, pid = -1;
    if (r != 0 || !PeerCredentials(fd, uid, pid) || uid != static_cast<i64>(required_uid)) {
        close(fd);
        return -1;
    }
    peer_uid = uid;
    peer_pid = pid;
    return fd;
}

using Lock = std::unique_lock<std::mutex>;
using Guard = std::lock_guard<std::mutex>;

void CallIfSet(xpc_handler_t& handler, xpc_object_t object) {
    if (handler) handler(object);
}

void* ReaderMain(void* argument);
void* AcceptMain(void* argument);

// Called with c->mutex held by lock. Waits out a thread that is ending, unless it is the
// caller's own; true when it waited.
bool ForgetFinishedThreadLocked(XpcConnection* c, Lock& lock) {
    if (!c->has_thread) return false;
    if (pthread_equal(c->thread, pthread_self())) {
        pthread_detach(c->thread);
        c->has_thread = false;
        return false;
    }
    c->joiner_waiting = true;
    pthread_t const t = c->thread;
    lock.unlock();
    pthread_join(t, nullptr);
    lock.lock();
    c->has_thread = false;
    c->joiner_waiting = false;
    return true;
}

void StartThreadLocked(XpcConnection* c, void* (*main)(void*)) {
    // The thread owns this reference and drops it as its last act. Releasing the handle alone
    // therefore doesn't stop a resumed connection; cancelling it or the end of the stream does.
    c->references.fetch_add(1, std::memory_order_relaxed);
    // The new thread first takes the mutex held here, so it cannot look at c->thread or has_thread
    // before both are set.
    if (pthread_create(&c->thread, nullptr, main, c) != 0) abort();
    c->has_thread = true;
}

// Answers every pending reply with error (and frees the list), then tells the event handler.
void TellAll(XpcConnection* c, Pending* pending, bool report, xpc_object_t error) {
    while (pending) {
        Pending* next = pending->next;
        CallIfSet(pending->handler, error);
        dispatch_release(pending->queue);
        delete pending;
        pending = next;
    }
    if (report && c->has_event_handler) c->event_handler(error);
}

// The end of a reader's session: every pending reply and the event handler learn why.
void EndSession(XpcConnection* c, int fd) {
    Pending* pending = nullptr;
    bool report = false;
    xpc_object_t error;
    {
        Guard write(c->write_mutex);
        {
            Guard guard(c->mutex);
            if (c->fd == fd) {
                c->fd = -1;
                if (c->state == State::Connected)
                    c->state = c->kind == Kind::Client && !c->cancelled ? State::Interrupted : State::Invalid;
                pending = c->pending;
                c->pending = nullptr;
                report = true;
            }
            error = c->state == State::Interrupted ? XPC_ERROR_CONNECTION_INTERRUPTED
                                                   : XPC_ERROR_CONNECTION_INVALID;
        }
        close(fd);
    }
    TellAll(c, pending, report, error);
}

void* ReaderMain(void* argument) {
    auto* c = static_cast<XpcConnection*>(argument);
    int fd;
    {
        Guard guard(c->mutex);
        fd = c->fd;
    }
    while (fd >= 0) {
        auto* message = new XpcDictionary;
        if (!ReadXpcFrame(fd, *message)) {
            delete message;
            break;
        }
        if (message->reply_to != 0) {
            Pending* found = nullptr;
            {
                Guard guard(c->mutex);
                for (Pending** p = &c->pending; *p; p = &(*p)->next) {
                    if ((*p)->id == message->reply_to) {
                        found = *p;
                        *p = found->next;
                        break;
                    }
                }
            }
            // A reply that answers nothing pending is dropped.
            if (found) {
                CallIfSet(found->handler, message);
                dispatch_release(found->queue);
                delete found;
            }
        } else {
            message->remote = c;
            c->references.fetch_add(1, std::memory_order_relaxed);
            if (c->has_event_handler) c->event_handler(message);
        }
        xpc_release(message);
    }
    if (fd >= 0) EndSession(c, fd);
    {
        Guard guard(c->mutex);
        if (!c->joiner_waiting && c->has_thread && pthread_equal(c->thread, pthread_self())) {
            pthread_detach(c->thread);
            c->has_thread = false;
        }
    }
    xpc_release(c);
    return nullptr;
}

void* AcceptMain(void* argument) {
    auto* listener = static_cast<XpcConnection*>(argument);
    int listen_fd;
    {
        Guard guard(listener->mutex);
        listen_fd = listener->fd;
    }
    while (listen_fd >= 0) {
        int const fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        i64 uid = -1, pid = -1;
        bool allowed;
        {
            Guard guard(listener->mutex);
            allowed = !listener->cancelled && PeerCredentials(fd, uid, pid) &&
                      uid == static_cast<i64>(listener->allowed_uid);
        }
        if (!allowed) {
            close(fd);
            continue;
        }
        auto* peer = new XpcConnection;
        peer->kind = Kind::Peer;
        peer->fd = fd;
        peer->peer_uid = uid;
        peer->peer_pid = pid;
        if (listener->has_event_handler) listener->event_handler(peer);
        xpc_release(peer);
    }
    {
        Guard guard(listener->mutex);
        if (!listener->joiner_waiting && listener->has_thread) {
            pthread_detach(listener->thread);
            listener->has_thread = false;
        }
    }
    xpc_release(listener);
    return nullptr;
}

void FreeDictionary(XpcDictionary* d) {
    FreeXpcFrameEntries(*d);
    if (d->remote) xpc_release(d->remote);
    delete d;
}

// A listener removes its socket only while the one it made still stands at its path.
void UnlinkOwnSocket(XpcConnection* c) {
    struct stat st;
    if (c->kind == Kind::Listener && lstat(c->path, &st) == 0 && st.st_dev == c->socket_dev &&
        st.st_ino == c->socket_ino)
        unlink(c->path);
}

void FreeConnection(XpcConnection* c) {
    // The last reference: no thread runs for it any more.
    if (c->fd >= 0) {
        close(c->fd);
        UnlinkOwnSocket(c);
    }
    while (c->pending) {
        Pending* next = c->pending->next;
        dispatch_release(c->pending->queue);
        delete c->pending;
        c->pending = next;
    }
    delete c;
}

// Null with errno set when the socket cannot be made.
xpc_connection_t CreateListener(char const* path) {
    SocketAddress address;
    if (!FillAddress(path, address)) return nullptr;
    // A socket left behind by an earlier run is replaced; anything else at the path is kept.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) unlink(path);
    int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address.address), sizeof(address.address)) != 0) {
        int const error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    // Only the listener's user may connect until it names the one client it accepts.
    if (lstat(path, &st) != 0 || chmod(path, 0600) != 0 || listen(fd, 8) != 0) {
        int const error = errno;
        close(fd);
        unlink(path);
        errno = error;
        return nullptr;
    }
    auto* c = new XpcConnection;
    c->kind = Kind::Listener;
    c->fd = fd;
    c->allowed_uid = geteuid();
    c->socket_dev = st.st_dev;
    c->socket_ino = st.st_ino;
    strcpy(c->path, path);
    return c;
}

} // namespace

xpc_object_t const XPC_ERROR_CONNECTION_INTERRUPTED = &g_interrupted;
xpc_object_t const XPC_ERROR_CONNECTION_INVALID = &g_invalid;
xpc_object_t const XPC_ERROR_MESSAGE_TOO_LARGE = &g_too_large;

xpc_type_t xpc_get_type(xpc_object_t o) {
    // The object must not be null; unlike most calls here, this one doesn't test for it.
    return o->type;
}

xpc_object_t xpc_retain(xpc_object_t o) {
    if (o && !o->immortal) o->references.fetch_add(1, std::memory_order_relaxed);
    return o;
}

void xpc_release(xpc_object_t o) {
    if (!o || o->immortal) return;
    // The acquire-release order makes changes by other former owners visible to the thread that
    // frees. The object has to be freed as its real type, hence the choice below.
    if (o->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (auto* d = AsDictionary(o))
        FreeDictionary(d);
    else if (auto* c = AsConnection(o))
        FreeConnection(c);
}

xpc_object_t xpc_dictionary_create_empty() {
    return new XpcDictionary;
}

void xpc_dictionary_set_string(xpc_object_t o, char const* key, char const* value) {
    XpcDictionary* d = AsDictionary(o);
    if (!d || !key || !value) return;
    char* const copy = OwnedCopy(value);
    for (u32 i = 0; i < d->count; ++i) {
        if (strcmp(d->entries[i].key, key) == 0) {
            free(d->entries[i].value);
            d->entries[i].value = copy;
            return;
        }
    }
    if (d->count == d->capacity) {
        u32 const capacity = d->capacity ? d->capacity * 2 : 4;
        auto* entries = static_cast<XpcEntry*>(realloc(d->entries, capacity * sizeof(XpcEntry)));
        if (!entries) abort();
        d->entries = entries;
        d->capacity = capacity;
    }
    d->entries[d->count++] = {OwnedCopy(key), copy};
}

// The pointer belongs to the object: it ends when the key is set again or the dictionary is freed.
// An error object answers only to its description key.
char const* xpc_dictionary_get_string(xpc_object_t o, char const* key) {
    if (o && o->type == XpcType::Error)
        return strcmp(key, XPC_ERROR_KEY_DESCRIPTION) == 0 ? static_cast<XpcError*>(o)->description : nullptr;
    XpcDictionary* d = AsDictionary(o);
    if (!d) return nullptr;
    for (u32 i = 0; i < d->count; ++i)
        if (strcmp(d->entries[i].key, key) == 0) return d->entries[i].value;
    return nullptr;
}

usize xpc_dictionary_get_count(xpc_object_t o) {
    XpcDictionary* d = AsDictionary(o);
    return d ? d->count : 0;
}

xpc_object_t xpc_dictionary_create_reply(xpc_object_t request) {
    XpcDictionary* r = AsDictionary(request);
    // Null unless the request came in through a reader and its sender waits for an answer, so
    // locally built dictionaries and one-way messages give none.
    if (!r || !r->wants_reply || !r->remote) return nullptr;
    auto* d = new XpcDictionary;
    d->reply_to = r->id;
    d->remote = r->remote;
    xpc_retain(d->remote);
    return d;
}

xpc_connection_t xpc_dictionary_get_remote_connection(xpc_object_t message) {
    XpcDictionary* d = AsDictionary(message);
    // Borrowed from the message; the caller must retain it to use it beyond the message's life.
    return d ? d->remote : nullptr;
}

xpc_connection_t xpc_connection_create_mach_service(char const* name, dispatch_queue_t, u64 flags) {
    char path[PATH_MAX];
    if (!name || !XpcServiceSocketPath(name, path, sizeof(path))) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (flags & XPC_CONNECTION_MACH_SERVICE_LISTENER) return CreateListener(path);
    u32 const required = (flags & XPC_CONNECTION_MACH_SERVICE_PRIVILEGED) ? XpcRequiredServiceUid()
                                                                          : static_cast<u32>(geteuid());
    i64 uid = -1, pid = -1;
    int const fd = ConnectToService(path, required, uid, pid);
    if (fd < 0) return nullptr;
    auto* c = new XpcConnection;
    c->fd = fd;
    c->required_uid = required;
    c->peer_uid = uid;
    c->peer_pid = pid;
    strcpy(c->path, path);
    return c;
}

void xpc_connection_set_event_handler(xpc_connection_t connection, xpc_handler_t&& handler) {
    XpcConnection* c = AsConnection(connection);
    if (!c) return;
    Guard guard(c->mutex);
    if (!c->resumed) {
        c->event_handler = static_cast<xpc_handler_t&&>(handler);
        c->has_event_handler = static_cast<bool>(c->event_handler);
    }
}

void xpc_connection_resume(xpc_connection_t connection) {
    XpcConnection* c = AsConnection(connection);
    if (!c) return;
    Guard guard(c->mutex);
    if (!c->resumed && !c->cancelled) {
        c->resumed = true;
        if (c->fd >= 0) StartThreadLocked(c, c->kind == Kind::Listener ? AcceptMain : ReaderMain);
    }
}

void xpc_listener_set_allowed_client_uid(xpc_connection_t listener, u32 uid) {
    XpcConnection* c = AsConnection(listener);
    if (!c) return;
    Guard guard(c->mutex);
    c->allowed_uid = uid;
    // The socket itself is reachable by that user alone.
    struct stat st;
    if (c->kind == Kind::Listener && lstat(c->path, &st) == 0 && st.st_dev == c->socket_dev &&
        st.st_ino == c->socket_ino && st.st_uid != uid)
        (void)!lchown(c->path, uid, static_cast<gid_t>(-1));
}

static void Send(XpcConnection* c, XpcDictionary* d, dispatch_queue_t queue, xpc_handler_t* handler) {
    Lock lock(c->mutex);
    // After an interruption the next message connects again, as a relaunched service would be.
    if (c->kind == Kind::Client && c->state == State::Interrupted && c->resumed && !c->cancelled) {
        ForgetFinishedThreadLocked(c, lock);
        if (c->state == State::Interrupted) {
            i64 uid = -1, pid = -1;
            int const fd = ConnectToService(c->path, c->required_uid, uid, pid);
            if (fd >= 0) {
                c->fd = fd;
                c->peer_uid = uid;
                c->peer_pid = pid;
                c->state = State::Connected;
                StartThreadLocked(c, ReaderMain);
            } else {
                c->state = State::Invalid;
                lock.unlock();
                if (handler) CallIfSet(*handler, XPC_ERROR_CONNECTION_INVALID);
                if (c->has_event_handler) c->event_handler(XPC_ERROR_CONNECTION_INVALID);
                return;
            }
        }
    }
    if (c->state != State::Connected || c->fd < 0) {
        lock.unlock();
        if (handler)
            CallIfSet(*handler, c->state == State::Interrupted ? XPC_ERROR_CONNECTION_INTERRUPTED
                                                               : XPC_ERROR_CONNECTION_INVALID);
        return;
    }
    u64 const id = c->next_id++;
    int const fd = c->fd;
    usize size = 0;
    u8* frame = EncodeXpcFrame(*d, id, handler != nullptr, size);
    if (!frame) {
        lock.unlock();
        if (handler) CallIfSet(*handler, XPC_ERROR_MESSAGE_TOO_LARGE);
        return;
    }
    if (handler) {
        if (queue) dispatch_retain(queue);
        c->pending = new Pending{c->pending, id, static_cast<xpc_handler_t&&>(*handler), queue};
    }
    lock.unlock();
    {
        Guard write(c->write_mutex);
        lock.lock();
        bool const same_session = c->fd == fd;
        lock.unlock();
        // A failed write ends the session in the reader, which then answers the pending reply.
        if (same_session && !WriteXpcFrame(fd, frame, size)) shutdown(fd, SHUT_RDWR);
    }
    free(frame);
}

void xpc_connection_send_message(xpc_connection_t connection, xpc_object_t message) {
    XpcConnection* c = AsConnection(connection);
    XpcDictionary* d = AsDictionary(message);
    if (c && d && c->kind != Kind::Listener) Send(c, d, nullptr, nullptr);
}

void xpc_connection_send_message_with_reply(xpc_connection_t connection, xpc_object_t message,
                                            dispatch_queue_t queue, xpc_handler_t&& handler) {
    XpcConnection* c = AsConnection(connection);
    XpcDictionary* d = AsDictionary(message);
    if (!c || !d || c->kind == Kind::Listener) {
        CallIfSet(handler, XPC_ERROR_CONNECTION_INVALID);
        return;
    }
    Send(c, d, queue, &handler);
}

void xpc_connection_cancel(xpc_connection_t connection) {
    XpcConnection* c = AsConnection(connection);
    if (!c) return;
    Lock lock(c->mutex);
    if (c->cancelled) return;
    c->cancelled = true;
    bool const had_thread = c->has_thread;
    if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
    bool const joined = ForgetFinishedThreadLocked(c, lock);
    // Without a thread nobody has told the handlers yet.
    bool report = false;
    Pending* pending = nullptr;
    if (c->state != State::Invalid) {
        c->state = State::Invalid;
        report = !had_thread || c->kind == Kind::Listener;
        pending = c->pending;
        c->pending = nullptr;
    }
    // A reader still running (the caller's own thread) closes its socket itself.
    if (c->fd >= 0 && (!had_thread || joined)) {
        close(c->fd);
        UnlinkOwnSocket(c);
        c->fd = -1;
    }
    lock.unlock();
    TellAll(c, pending, report, XPC_ERROR_CONNECTION_INVALID);
}

i64 xpc_connection_get_euid(xpc_connection_t connection) {
    XpcConnection* c = AsConnection(connection);
    if (!c) return -1;
    Guard guard(c->mutex);
    return c->peer_uid;
}

i64 xpc_connection_get_pid(xpc_connection_t connection) {
    XpcConnection* c = AsConnection(connection);
    if (!c) return -1;
    Guard guard(c->mutex);
    return c->peer_pid;
}

bool DefaultSandboxRoot(char (&out)[PATH_MAX]) {
    char const* data = getenv("XDG_DATA_HOME");
    int n;
    if (data && data[0] == '/') {
        n = snprintf(out, PATH_MAX, "%s/larkspindle-sandbox", data);
    } else {
        char const* home = getenv("HOME");
        if (!home || home[0] != '/') return false;
        n = snprintf(out, PATH_MAX, "%s/.local/share/larkspindle-sandbox", home);
    }
    return n > 0 && n < PATH_MAX;
}

bool XpcServiceSocketPath(char const* name, char* out, usize size) {
    // Names are plain reverse-domain identifiers; nothing that could leave the folder.
    if (!name[0] || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    char directory[PATH_MAX];
    {
        Guard guard(g_directory_mutex);
        memcpy(directory, g_service_directory, sizeof(g_service_directory));
    }
    if (!directory[0]) {
        // A folder of the service's own, in the system's runtime folder; in the sandbox build the
        // user's, else one below the sandbox root: never a name in a folder others share.
        char const* d = IsSandboxBuild() ? getenv("XDG_RUNTIME_DIR") : "/run";
        char sandbox[PATH_MAX];
        int n;
        if (!d || d[0] != '/') {
            if (!DefaultSandboxRoot(sandbox)) return false;
            n = snprintf(directory, sizeof(directory), "%s/run/%s", sandbox, name);
        } else {
            n = snprintf(directory, sizeof(directory), "%s/%s", d, name);
        }
        if (n <= 0 || static_cast<usize>(n) >= sizeof(directory)) return false;
    }
    int const total = snprintf(out, size, "%s/%s", directory, k_xpc_socket_name);
    return total > 0 && static_cast<usize>(total) < size && static_cast<usize>(total) < PATH_MAX;
}

u32 XpcRequiredServiceUid() {
    i64 const t = g_test_required_uid.load(std::memory_order_relaxed);
    if (t >= 0) return static_cast<u32>(t);
    return IsSandboxBuild() ? static_cast<u32>(geteuid()) : 0;
}

void SetXpcServiceDirectory(char const* directory) {
    Guard guard(g_directory_mutex);
    g_service_directory[0] = '\0';
    if (directory && strlen(directory) < sizeof(g_service_directory)) strcpy(g_service_directory, directory);
}

namespace Testing {

void SetXpcRequiredServiceUid(i64 uid) {
    g_test_required_uid.store(uid, std::memory_order_relaxed);
}

} // namespace Testing

} // namespace Platform
