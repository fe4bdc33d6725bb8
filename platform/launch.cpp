/*
 * Starts child processes with posix_spawnp and makes sure they are waited for. Both public ways of
 * starting a program go through Spawn: SpawnDetached hands the pid to a waiting thread, while
 * RunProgram keeps it, feeds and drains the child's pipes in one poll loop, then waits itself.
 * Each pid must be waited for exactly once, since the kernel may reuse the number afterwards. In
 * RunProgram a descriptor of -1 means that direction is finished, and the loop ends when both are.
 */
#include "platform/launch.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/monotonic_clock.h"

extern char** environ;

namespace Platform {

namespace {

struct Pipe {
    int read = -1, write = -1;
    bool Open() {
        int fds[2];
        // Close-on-exec from the moment of creation, so a program started by another thread
        // meanwhile does not inherit these ends and hold the pipe open.
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void Close() {
        if (read >= 0) close(read);
        if (write >= 0) close(write);
        read = write = -1;
    }
};

// Takes a reference and stores -1, so closing twice is harmless and cannot hit a descriptor number
// that has been handed out again.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// stdin_fd / stdout_fd: the child's ends, or -1 for /dev/null. Returns the pid or -1.
pid_t Spawn(char const* const* argv, int stdin_fd, int stdout_fd) {
    // The actions run in the child in the order added: 0 and 1 are set first, then everything from
    // 3 up is closed. Descriptor 2 is not touched, so the child shares our standard error. dup2
    // clears close-on-exec on the copies, which is why they survive the exec.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Keep every other descriptor of ours (log files, sockets) out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    int result = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    return result == 0 ? pid : -1;
}

int StatusToResult(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return k_run_killed;
}

// The pid travels inside the pointer value, so there is nothing to allocate or free. The status is
// dropped; the wait only removes the zombie.
void* ReapChild(void* arg) {
    pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// One write of what the pipe takes now, without letting a closed pipe raise SIGPIPE on the
// process. The count written, or -1 with errno.
ssize_t WriteSome(int fd, char const* data, usize size) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    // A SIGPIPE caused by write goes to the calling thread, so blocking it here is enough. On
    // EPIPE the pending signal must be consumed before the old mask returns, or it would be
    // delivered at that moment. The zero timeout keeps sigtimedwait from waiting when none is
    // pending.
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    ssize_t n = write(fd, data, size);
    int const saved = errno;
    if (n < 0 && saved == EPIPE) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    // The calls above may change errno, and RunProgram decides by it whether to retry or stop
    // writing.
    errno = saved;
    return n;
}

} // namespace

bool StartDetachedThread(void* (*entry)(void*), void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool started = pthread_create(&thread, &attributes, entry, argument) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

bool SpawnDetached(char const* const* argv) {
    pid_t pid = Spawn(argv, -1, -1);
    if (pid < 0) return false;
    void* argument = reinterpret_cast<void*>(static_cast<intptr_t>(pid));
    // Without a thread to wait in, wait here: a zombie per call would pile up.
    if (!StartDetachedThread(ReapChild, argument)) ReapChild(argument);
    return true;
}

bool OpenWithDesktop(char const* target) {
    char const* const argv[] = {"xdg-open", target, nullptr};
    return SpawnDetached(argv);
}

int RunProgram(char const* const* argv, char const* input, usize input_size, OutputSink sink,
               void* sink_context, u32 timeout_ms) {
    Pipe in, out;
    if (!in.Open()) return k_run_not_started;
    if (sink && !out.Open()) {
        in.Close();
        return k_run_not_started;
    }
    pid_t pid = Spawn(argv, in.read, sink ? out.write : -1);
    // The child has its own copies now. If we kept out.write open, reading out.read would never
    // report end of file and the loop below would not end.
    CloseFd(in.read);
    CloseFd(out.write);
    if (pid < 0) {
        in.Close();
        out.Close();
        return k_run_not_started;
    }
    // The input goes in as the child takes it, while its output is read: a child that answers
    // before it has read everything cannot stall us, and the time limit covers the whole run.
    usize input_left = input_size;
    // Without input, closing at once gives the child end of file straight away. Non-blocking mode
    // makes a large write stop at what the pipe has room for instead of waiting.
    if (input_left == 0 || fcntl(in.write, F_SETFL, O_NONBLOCK) != 0) CloseFd(in.write);

    // 0 stands for no limit, and every later test of deadline relies on that.
    i64 deadline = timeout_ms ? MonotonicMilliseconds() + timeout_ms : 0;
    bool timed_out = false;
    char buffer[4096];
    while (in.write >= 0 || out.read >= 0) {
        int wait_ms = -1;
        if (deadline) {
            i64 left = deadline - MonotonicMilliseconds();
            if (left <= 0) {
                timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(left);
        }
        pollfd p[2];
        nfds_t count = 0;
        if (out.read >= 0) p[count++] = {out.read, POLLIN, 0};
        if (in.write >= 0) p[count++] = {in.write, POLLOUT, 0};
        int r = poll(p, count, wait_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        for (nfds_t i = 0; i < count; ++i) {
            // poll also reports POLLHUP and POLLERR, which were not asked for. Any event therefore
            // leads to the read or write, whose result tells end of file or a closed pipe.
            if (!p[i].revents) continue;
            if (p[i].events == POLLOUT) {
                ssize_t n = WriteSome(in.write, input, input_left);
                if (n > 0) {
                    input += n;
                    input_left -= static_cast<usize>(n);
                }
                // Done, or the child will take no more.
                if (input_left == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) CloseFd(in.write);
            } else {
                ssize_t n = read(out.read, buffer, sizeof(buffer));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    CloseFd(out.read);
                    continue;
                }
                sink(sink_context, buffer, static_cast<usize>(n));
            }
        }
    }
    // After a time-out or a poll error either end may still be open.
    CloseFd(in.write);
    CloseFd(out.read);
    int status = 0;
    if (timed_out) kill(pid, SIGKILL);
    while (true) {
        // A child may close its output and go on running, so the limit applies here too: with a
        // deadline the wait is a check every 5 ms, and after the kill, or with no limit, it
        // blocks. Only the non-blocking form returns 0, so the comparison below runs only with a
        // deadline set.
        pid_t r = waitpid(pid, &status, deadline && !timed_out ? WNOHANG : 0);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return k_run_killed;
        if (MonotonicMilliseconds() >= deadline) { // still running past its time
            timed_out = true;
            kill(pid, SIGKILL);
            continue;
        }
        usleep(5000);
    }
    if (timed_out) return k_run_timed_out;
    return StatusToResult(status);
}

} // namespace Platform
