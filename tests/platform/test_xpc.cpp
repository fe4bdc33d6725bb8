// The transport under the helper client: frames, replies by id, peer checks, errors.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/build_variant.h"
#include "platform/dispatch.h"
#include "platform/xpc.h"
#include "platform/xpc_frame.h"

namespace {

using namespace Platform;

constexpr char k_service[] = "com.larkspindle.test";

struct TempFolder {
    char path[64];
    TempFolder() {
        strcpy(path, "/tmp/nbxpc-XXXXXX");
        EXPECT_NE(mkdtemp(path), nullptr);
    }
    ~TempFolder() {
        std::string const command = std::string("rm -rf '") + path + "'";
        (void)!system(command.c_str());
    }
};

// What a reply handler saw, for the test thread to wait on.
struct Outcome {
    dispatch_semaphore_t done = dispatch_semaphore_create(0);
    std::string reply;
    xpc_object_t error = nullptr;
    ~Outcome() { dispatch_release(done); }
    bool Wait(int seconds = 10) {
        return dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, seconds * NSEC_PER_SEC)) == 0;
    }
    xpc_handler_t Handler() {
        return [this](xpc_object_t o) {
            if (xpc_get_type(o) == XPC_TYPE_ERROR)
                error = o;
            else if (char const* r = xpc_dictionary_get_string(o, "reply"))
                reply = r;
            dispatch_semaphore_signal(done);
        };
    }
};

void Send(xpc_connection_t c, char const* data, Outcome& o) {
    xpc_object_t m = xpc_dictionary_create_empty();
    xpc_dictionary_set_string(m, "data", data);
    xpc_connection_send_message_with_reply(c, m, nullptr, o.Handler());
    xpc_release(m);
}

// An echo service: answers "data" with "echo: " + data; "drop" makes it close the connection.
struct EchoService {
    xpc_connection_t listener = nullptr;
    std::atomic<int> peers{0};
    std::mutex mutex;
    std::vector<xpc_connection_t> connections;

    EchoService() {
        listener =
            xpc_connection_create_mach_service(k_service, nullptr, XPC_CONNECTION_MACH_SERVICE_LISTENER);
        if (!listener) return;
        xpc_connection_set_event_handler(listener, [this](xpc_object_t peer) {
            if (xpc_get_type(peer) != XPC_TYPE_CONNECTION) return;
            peers.fetch_add(1);
            {
                std::lock_guard<std::mutex> lock(mutex);
                connections.push_back(xpc_retain(peer));
            }
            xpc_connection_set_event_handler(peer, [peer](xpc_object_t m) {
                if (xpc_get_type(m) == XPC_TYPE_ERROR) return;
                std::string const data = xpc_dictionary_get_string(m, "data");
                if (data == "drop") {
                    xpc_connection_cancel(peer);
                    return;
                }
                xpc_object_t reply = xpc_dictionary_create_reply(m);
                xpc_dictionary_set_string(reply, "reply", ("echo: " + data).c_str());
                xpc_connection_send_message(xpc_dictionary_get_remote_connection(m), reply);
                xpc_release(reply);
            });
            xpc_connection_resume(peer);
        });
        xpc_connection_resume(listener);
    }
    ~EchoService() {
        if (!listener) return;
        xpc_connection_cancel(listener);
        xpc_release(listener);
        for (xpc_connection_t peer : connections) {
            xpc_connection_cancel(peer);
            xpc_release(peer);
        }
    }
};

class Xpc : public ::testing::Test {
protected:
    TempFolder folder;
    void SetUp() override {
        SetXpcServiceDirectory(folder.path);
        Testing::SetXpcRequiredServiceUid(geteuid());
    }
    void TearDown() override {
        SetXpcServiceDirectory(nullptr);
        Testing::SetXpcRequiredServiceUid(-1);
    }
    xpc_connection_t Connect(std::atomic<int>* events = nullptr) {
        xpc_connection_t c =
            xpc_connection_create_mach_service(k_service, nullptr, XPC_CONNECTION_MACH_SERVICE_PRIVILEGED);
        if (!c) return nullptr;
        xpc_connection_set_event_handler(c, [events](xpc_object_t o) {
            if (events && xpc_get_type(o) == XPC_TYPE_ERROR) events->fetch_add(1);
        });
        xpc_connection_resume(c);
        return c;
    }
    static void Close(xpc_connection_t c) {
        xpc_connection_cancel(c);
        xpc_release(c);
    }
};

TEST_F(Xpc, EachReplyReachesItsOwnRequest) {
    EchoService service;
    ASSERT_NE(service.listener, nullptr);
    xpc_connection_t c = Connect();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(xpc_connection_get_euid(c), i64(geteuid()));
    constexpr int k_count = 16;
    Outcome outcomes[k_count];
    std::string texts[k_count];
    std::thread senders[4];
    for (int t = 0; t < 4; ++t) {
        senders[t] = std::thread([&, t] {
            for (int i = t; i < k_count; i += 4) {
                // Texts of every size the frames must carry, escapes and line breaks included.
                texts[i] = std::string(size_t(i) * 4099, 'a' + char(i)) + "\n\t\"\\" + std::to_string(i);
                Send(c, texts[i].c_str(), outcomes[i]);
            }
        });
    }
    for (auto& s : senders)
        s.join();
    for (int i = 0; i < k_count; ++i) {
        ASSERT_TRUE(outcomes[i].Wait());
        EXPECT_EQ(outcomes[i].error, nullptr);
        EXPECT_EQ(outcomes[i].reply, "echo: " + texts[i]);
    }
    Close(c);
}

TEST_F(Xpc, PeerUsersAreChecked) {
    EchoService service;
    ASSERT_NE(service.listener, nullptr);
    // The service accepts only its one user: another one is disconnected unanswered.
    xpc_listener_set_allowed_client_uid(service.listener, geteuid() + 1);
    // The installer accepts only a service of the required user.
    Testing::SetXpcRequiredServiceUid(geteuid() + 1);
    EXPECT_EQ(xpc_connection_create_mach_service(k_service, nullptr, XPC_CONNECTION_MACH_SERVICE_PRIVILEGED),
              nullptr);
    Testing::SetXpcRequiredServiceUid(geteuid());
    xpc_connection_t c = Connect();
    ASSERT_NE(c, nullptr);
    Outcome o;
    Send(c, "hello", o);
    ASSERT_TRUE(o.Wait());
    EXPECT_EQ(o.error, XPC_ERROR_CONNECTION_INTERRUPTED);
    EXPECT_EQ(service.peers.load(), 0);
    Close(c);
}

TEST_F(Xpc, InterruptedThenConnectedAgainThenInvalid) {
    std::atomic<int> events{0};
    xpc_connection_t c = nullptr;
    {
        EchoService service;
        ASSERT_NE(service.listener, nullptr);
        c = Connect(&events);
        ASSERT_NE(c, nullptr);
        Outcome dropped;
        Send(c, "drop", dropped);
        ASSERT_TRUE(dropped.Wait());
        EXPECT_EQ(dropped.error, XPC_ERROR_CONNECTION_INTERRUPTED);

        // The next message connects again.
        Outcome again;
        Send(c, "again", again);
        ASSERT_TRUE(again.Wait());
        EXPECT_EQ(again.reply, "echo: again");
        EXPECT_EQ(service.peers.load(), 2);
    }
    // The service is gone: the session ends (interrupted), and it cannot be reached again.
    Outcome gone;
    Send(c, "gone", gone);
    ASSERT_TRUE(gone.Wait());
    EXPECT_NE(gone.error, nullptr);
    Outcome after;
    Send(c, "after", after);
    ASSERT_TRUE(after.Wait());
    EXPECT_EQ(after.error, XPC_ERROR_CONNECTION_INVALID);
    EXPECT_GE(events.load(), 2);
    Close(c);
}

// However long the socket's folder, the service is bound there and reached: a path longer than
// an address holds goes through a descriptor of its folder.
TEST_F(Xpc, SocketsInFoldersOfAnyLength) {
    std::string deep = folder.path;
    while (deep.size() < 300) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    struct Row {
        char const* name;
        std::string folder;
    } const rows[] = {{"short", folder.path}, {"longer than an address", deep}};
    for (Row const& r : rows) {
        SCOPED_TRACE(r.name);
        SetXpcServiceDirectory(r.folder.c_str());
        char path[4096];
        ASSERT_TRUE(XpcServiceSocketPath(k_service, path, sizeof(path)));
        EXPECT_EQ(std::string(path), r.folder + "/" + k_xpc_socket_name);
        EchoService service;
        ASSERT_NE(service.listener, nullptr);
        struct stat st;
        ASSERT_EQ(lstat(path, &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        xpc_connection_t c = Connect();
        ASSERT_NE(c, nullptr);
        Outcome o;
        Send(c, "hello", o);
        ASSERT_TRUE(o.Wait());
        EXPECT_EQ(o.reply, "echo: hello");
        Close(c);
    }
}

// A raw peer: frames written by hand, to reach what our own side never sends.
struct RawServer {
    int listen_fd = -1;
    std::string path;
    explicit RawServer(char const* folder) : path(std::string(folder) + "/" + k_xpc_socket_name) {
        listen_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, path.c_str());
        EXPECT_EQ(bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        EXPECT_EQ(listen(listen_fd, 4), 0);
    }
    ~RawServer() { close(listen_fd); }
    static void Put(std::string& s, u64 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s.push_back(char(v >> (8 * i)));
    }
    static std::string Frame(u64 id, u64 reply_to, std::string const& key, std::string const& value) {
        std::string body;
        Put(body, id, 8);
        Put(body, reply_to, 8);
        Put(body, 0, 1);
        Put(body, 1, 4);
        Put(body, key.size(), 4);
        body += key;
        Put(body, value.size(), 4);
        body += value;
        std::string frame;
        Put(frame, body.size(), 4);
        return frame + body;
    }
    static u64 ReadRequestId(int fd) {
        unsigned char header[4];
        if (recv(fd, header, 4, MSG_WAITALL) != 4) return 0;
        u32 const size = header[0] | header[1] << 8 | header[2] << 16 | u32(header[3]) << 24;
        std::string body(size, '\0');
        if (recv(fd, body.data(), size, MSG_WAITALL) != ssize_t(size)) return 0;
        u64 id = 0;
        for (int i = 0; i < 8; ++i)
            id |= u64(u8(body[size_t(i)])) << (8 * i);
        return id;
    }
};

// A body that breaks the format is refused whole: a text holding a NUL (the other side would read
// it cut short, a path naming another file), a text running past the body, bytes after the last
// entry, unknown flags.
TEST(XpcFrame, MalformedBodiesAreRefused) {
    std::string const good = RawServer::Frame(7, 0, "key", "value").substr(4);
    std::string overrun = good;
    overrun[good.size() - 5 - 4] = char(6); // the value's size, one more than it has
    std::string flags = good;
    flags[16] = char(2);
    struct Case {
        char const* label;
        std::string body;
        bool accepted;
    } const cases[] = {
        {"well-formed", good, true},
        {"a NUL in a key", RawServer::Frame(7, 0, std::string("k\0y", 3), "value").substr(4), false},
        {"a NUL in a value", RawServer::Frame(7, 0, "key", std::string("/a\0/b", 5)).substr(4), false},
        {"a text past the body", overrun, false},
        {"bytes after the last entry", good + "x", false},
        {"unknown flags", flags, false},
    };
    for (Case const& c : cases) {
        XpcFrameContents out;
        bool const ok = DecodeXpcFrameBody(reinterpret_cast<u8 const*>(c.body.data()), c.body.size(), out);
        EXPECT_EQ(ok, c.accepted) << c.label;
        if (ok) {
            ASSERT_EQ(out.count, 1u) << c.label;
            EXPECT_STREQ(out.entries[0].key, "key");
            EXPECT_STREQ(out.entries[0].value, "value");
        } else {
            EXPECT_EQ(out.entries, nullptr) << c.label;
            EXPECT_EQ(out.count, 0u) << c.label;
        }
        FreeXpcFrameEntries(out);
    }
}

TEST_F(Xpc, RepliesForNothingPendingAndOversizedFramesAreRefused) {
    RawServer server(folder.path);
    xpc_connection_t c = Connect();
    ASSERT_NE(c, nullptr);
    int const peer = accept(server.listen_fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    Outcome o;
    Send(c, "question", o);
    u64 const id = RawServer::ReadRequestId(peer);
    ASSERT_NE(id, 0u);
    // An answer to another id is dropped; the right one arrives; a second one is dropped too.
    std::string frames = RawServer::Frame(90, id + 1, "reply", "stray") +
                         RawServer::Frame(91, id, "reply", "right") +
                         RawServer::Frame(92, id, "reply", "again");
    ASSERT_EQ(send(peer, frames.data(), frames.size(), 0), ssize_t(frames.size()));
    ASSERT_TRUE(o.Wait());
    EXPECT_EQ(o.reply, "right");

    // A frame announcing more than 1 MiB ends the session before anything is read into memory.
    Outcome big;
    Send(c, "next", big);
    ASSERT_NE(RawServer::ReadRequestId(peer), 0u);
    std::string header;
    RawServer::Put(header, k_xpc_max_frame_size + 1, 4);
    ASSERT_EQ(send(peer, header.data(), header.size(), 0), 4);
    ASSERT_TRUE(big.Wait());
    EXPECT_EQ(big.error, XPC_ERROR_CONNECTION_INTERRUPTED);
    close(peer);

    // Our side refuses to send such a frame.
    Outcome too_large;
    std::string const huge(k_xpc_max_frame_size, 'x');
    Send(c, huge.c_str(), too_large);
    ASSERT_TRUE(too_large.Wait());
    EXPECT_NE(too_large.error, nullptr);
    Close(c);
}

// The default socket sits in a folder of the service's own, never under a name in a folder every
// user shares: in the system build below /run; in the sandbox build in XDG_RUNTIME_DIR or, without
// it, below the sandbox root.
TEST(XpcSocketPath, DefaultsToAFolderOfItsOwn) {
    struct Row {
        char const* runtime; // XDG_RUNTIME_DIR, null for unset
        char const* system;
        char const* sandbox;
    };
    Row const rows[] = {
        {"/run/user/7", "/run/svc/socket", "/run/user/7/svc/socket"},
        {nullptr, "/run/svc/socket", "/h/.local/share/larkspindle-sandbox/run/svc/socket"},
        {"relative", "/run/svc/socket", "/h/.local/share/larkspindle-sandbox/run/svc/socket"},
    };
    std::string const saved_home = getenv("HOME") ? getenv("HOME") : "";
    char const* saved_runtime_env = getenv("XDG_RUNTIME_DIR");
    std::string const saved_runtime = saved_runtime_env ? saved_runtime_env : "";
    char const* saved_data_env = getenv("XDG_DATA_HOME");
    std::string const saved_data = saved_data_env ? saved_data_env : "";
    setenv("HOME", "/h", 1);
    unsetenv("XDG_DATA_HOME");
    SetXpcServiceDirectory(nullptr);
    for (Row const& r : rows) {
        SCOPED_TRACE(r.runtime ? r.runtime : "(unset)");
        if (r.runtime)
            setenv("XDG_RUNTIME_DIR", r.runtime, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        char path[108];
        ASSERT_TRUE(XpcServiceSocketPath("svc", path, sizeof(path)));
        EXPECT_STREQ(path, IsSandboxBuild() ? r.sandbox : r.system);
    }
    setenv("HOME", saved_home.c_str(), 1);
    if (saved_runtime_env)
        setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    if (saved_data_env) setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
}

} // namespace
