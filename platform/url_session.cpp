/*
 * Runs HTTP transfers for a session on one detached thread that drives a curl multi handle.
 * Callers create tasks in a linked list and resume them; the thread starts queued tasks, lets curl
 * call back into the header, data and progress functions, and hands each outcome to a completion
 * or the delegate. The session's mutex guards the task list, task states, unfinished count and
 * flags, and is released before an outcome is delivered. Callbacks end a transfer early by setting
 * a flag on the task and returning a value curl takes as failure; delivery reads the flags before
 * curl's own result. The thread frees the session when it ends.
 */
#include "platform/url_session.h"

#include <atomic>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <openssl/crypto.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/copy_text.h"
#include "platform/file_manager.h"
#include "platform/monotonic_clock.h"
#include "platform/url_error_table.h"

namespace Platform {

namespace {

// With 16 allowed, a 17th redirect makes curl fail the transfer.
constexpr long k_max_redirects = 16;
constexpr u32 k_idle_timeout_ms = 60000;
// Larger than curl's default so a fast download means fewer chunks and delegate calls.
constexpr long k_download_buffer_size = 512 * 1024;
// The longest the session thread sleeps when no socket is active; WakeLocked cuts the wait short.
constexpr long k_poll_ms = 1000;

using Guard = std::lock_guard<std::mutex>;

// A growable buffer that owns its memory. There is no destructor, so the holder must call Free.
struct Bytes {
    char* data = nullptr;
    usize size = 0;
    usize capacity = 0;

    // Grows to exactly the size asked for and never shrinks. On failure the old block and its
    // contents stay valid, because the result of realloc is stored only once it is known not to be
    // null.
    bool Reserve(usize needed) {
        if (needed <= capacity) return true;
        auto* grown = static_cast<char*>(realloc(data, needed));
        if (!grown) return false;
        data = grown;
        capacity = needed;
        return true;
    }
    bool Append(char const* bytes, usize count) {
        if (size + count > capacity) {
            // Doubles from at least 4096 so many small chunks cost few reallocations: adding 5000
            // bytes to an empty buffer goes from 4096 to 8192. A buffer already reserved to the
            // announced length skips this.
            usize new_capacity = capacity < 4096 ? 4096 : capacity;
            while (new_capacity < size + count)
                new_capacity *= 2;
            if (!Reserve(new_capacity)) return false;
        }
        memcpy(data + size, bytes, count);
        size += count;
        return true;
    }
    // Also resets size and capacity, so a second Free is harmless and the buffer can be used
    // again.
    void Free() {
        free(data);
        *this = {};
    }
};

// Owns its strings. Assigning one Hooks to another copies just the pointers, so a duplicate that
// is to be freed on its own must come from Copy.
struct Hooks {
    bool allow_http = false;
    char* ca_file = nullptr;
    u32 idle_timeout_ms = 0;
    u32 data_task_time_limit_ms = 0;
    char* temporary_folder = nullptr;
    char* unresolvable_host = nullptr;

    void Free() {
        free(ca_file);
        free(temporary_folder);
        free(unresolvable_host);
        *this = {};
    }
    Hooks Copy() const {
        return {allow_http,
                CopyText(ca_file),
                idle_timeout_ms,
                data_task_time_limit_ms,
                CopyText(temporary_folder),
                CopyText(unresolvable_host)};
    }
};

// Guards g_hooks. Each session takes its own copy at creation, so its thread reads hooks without
// this lock and later changes do not reach it.
std::mutex g_hooks_mutex;
Hooks g_hooks;

std::atomic<TemporaryFileRecorder> g_temporary_file_recorder{nullptr};

pthread_once_t g_curl_once = PTHREAD_ONCE_INIT;
// Written inside pthread_once and read after it, which makes the value visible to each creating
// thread.
bool g_curl_ready = false;

// Never cleaned up: sessions' threads may outlive any point where that would be safe. The TLS
// library's own clean-up at exit is switched off for the same reason: a session thread still in
// a handshake would race it.
void InitialiseCurl() {
    // Must come before curl_global_init, since OpenSSL's options for exit handling count only at
    // its first initialisation.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    g_curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

// A task moves forward through these and never back: ResumeTask makes it Queued, the session
// thread makes it Running and then Completed. Cancelling can take it to Completed from any earlier
// state. Changes are made under the session's mutex.
enum class TaskState { Suspended, Queued, Running, Completed };

} // namespace

// One request, owned by its session's list until FreeSession. The creating thread fills in the
// request part; from the moment it is resumed the session thread works on the transfer and outcome
// fields without the lock.
struct UrlTask {
    UrlSession* session = nullptr;
    UrlTask* next = nullptr;
    // Links the tasks finished in one pass of RunSession. It is separate from next because the
    // session's list must stay whole while outcomes are delivered.
    UrlTask* next_done = nullptr;
    TaskState state = TaskState::Suspended;
    bool is_download = false;
    char* method = nullptr;
    char* url = nullptr;
    // Set when the given URL holds a NUL. curl would read the text just up to that byte and load a
    // different URL, so StartTask fails such a task instead.
    bool url_has_nul = false;
    // curl is given a pointer to these bytes, not a copy, so they must outlive the easy handle.
    Bytes request_body;
    DataTaskCompletion completion = nullptr;
    void* context = nullptr;

    CURL* easy = nullptr;
    Bytes response;
    int fd = -1;
    char* temporary_path = nullptr;
    i64 total_written = 0;
    // Stored in Deliver before the callbacks run; atomic so that reading it from another thread is
    // not a data race.
    std::atomic<i64> http_status{0};

    // The byte counters OnProgress saw last; a change in either counts as activity.
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;
    u64 last_activity_ms = 0;
    bool idle_timed_out = false;
    bool out_of_memory = false;

    // A data task's answer: the status of the response whose headers are arriving, how much of its
    // body may be kept, and why the transfer was ended early.
    long header_status = 0;
    usize body_limit = 0; // 0 until the body's first bytes have come
    bool body_too_large = false;
    bool error_body_cut = false;
    bool redirect_refused = false;

    // Outcome, set before the task is delivered.
    bool cancelled = false;
    int curl_result = CURLE_OK;
    // 0 means none, which works because the URL-domain codes are all negative.
    i64 fixed_url_error = 0; // a URL-domain code decided without curl
};

// The mutex covers the task list, task states, num_unfinished and the three flags. The multi
// handle, delegate, headers and hooks are set before the thread starts and stay unchanged while it
// runs, so they are read without it.
struct UrlSession {
    std::mutex mutex;
    CURLM* multi = nullptr;
    UrlSessionDelegate* delegate = nullptr;
    curl_slist* headers = nullptr;
    Hooks hooks;
    UrlTask* first_task = nullptr;
    UrlTask* last_task = nullptr;
    usize num_unfinished = 0; // queued or running
    bool work_queued = false;
    bool invalidated = false;
    bool cancel_requested = false;
};

namespace {

u32 IdleTimeoutMs(UrlSession const* session) {
    return session->hooks.idle_timeout_ms ? session->hooks.idle_timeout_ms : k_idle_timeout_ms;
}

// Enforces the idle limit. With 60000 ms, a transfer whose counters last moved at 100000 is ended
// by the first call at 160000 or later. Returning nonzero makes curl abort, and idle_timed_out
// lets Deliver report a time-out rather than an aborted callback.
int OnProgress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
    auto* task = static_cast<UrlTask*>(user);
    u64 now = static_cast<u64>(MonotonicMilliseconds());
    if (down_now != task->last_down || up_now != task->last_up) {
        task->last_down = down_now;
        task->last_up = up_now;
        task->last_activity_ms = now;
        return 0;
    }
    if (now - task->last_activity_ms >= IdleTimeoutMs(task->session)) {
        task->idle_timed_out = true;
        return 1;
    }
    return 0;
}

// The size test comes first because curl's header lines are not NUL-terminated; no more than the
// prefix's length is compared.
bool StartsWithNoCase(char const* text, usize size, char const* prefix) {
    usize const n = strlen(prefix);
    return size >= n && strncasecmp(text, prefix, n) == 0;
}

// Must agree with the protocol list StartTask gives curl: RedirectStaysOnOrigin relies on curl
// refusing what this rejects.
bool ProtocolAllowed(UrlSession const* session, char const* scheme) {
    return strcasecmp(scheme, "https") == 0 || (session->hooks.allow_http && strcasecmp(scheme, "http") == 0);
}

// Whether following a redirect to location (resolved against the URL being fetched, as the
// transfer resolves it) stays with the same scheme, host and port. A target of a scheme that is
// not allowed counts as staying: the transfer refuses it with its own error.
bool RedirectStaysOnOrigin(UrlTask* task, char const* location) {
    char* current = nullptr;
    curl_easy_getinfo(task->easy, CURLINFO_EFFECTIVE_URL, &current);
    CURLU* from = curl_url();
    CURLU* to = curl_url();
    bool stays = false;
    unsigned const flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
    // The target is first set to the current URL so that the second set resolves a relative
    // location against it: a location of /next keeps the scheme, host and port. A failure to parse
    // leaves stays false, so the redirect is refused.
    if (from && to && current && curl_url_set(from, CURLUPART_URL, current, 0) == CURLUE_OK &&
        curl_url_set(to, CURLUPART_URL, current, 0) == CURLUE_OK &&
        curl_url_set(to, CURLUPART_URL, location, flags) == CURLUE_OK) {
        char* parts[2][3] = {};
        CURLUPart const which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
        bool complete = true;
        // CURLU_DEFAULT_PORT fills in a port that is not written out, so an https URL without one
        // equals the same URL with 443. Once a part is missing the remaining ones stay null, which
        // curl_free accepts.
        for (int i = 0; i < 3; ++i) {
            complete =
                complete && curl_url_get(from, which[i], &parts[0][i], CURLU_DEFAULT_PORT) == CURLUE_OK;
            complete = complete && curl_url_get(to, which[i], &parts[1][i], CURLU_DEFAULT_PORT) == CURLUE_OK;
        }
        if (complete)
            stays = !ProtocolAllowed(task->session, parts[1][0]) ||
                    (strcasecmp(parts[0][0], parts[1][0]) == 0 && strcasecmp(parts[0][1], parts[1][1]) == 0 &&
                     strcmp(parts[0][2], parts[1][2]) == 0);
        for (auto& side : parts)
            for (char* part : side)
                curl_free(part);
    }
    curl_url_cleanup(from);
    curl_url_cleanup(to);
    return stays;
}

// A data task ends a redirect to another origin here, before the transfer follows it: nothing is
// sent there, and the task completes with the redirect's status.
bool RefuseRedirect(UrlTask* task, char const* line, usize size) {
    // A status line begins a new response, so what was noted for the one before is reset. In
    // "HTTP/1.1 302 Found" the number after the first space gives 302. Setting body_limit to 0
    // makes OnData choose the limit again.
    if (StartsWithNoCase(line, size, "HTTP/")) {
        char const* space = static_cast<char const*>(memchr(line, ' ', size));
        task->header_status = space ? strtol(space + 1, nullptr, 10) : 0;
        task->body_limit = 0;
        task->response.size = 0;
        return false;
    }
    if (task->header_status < 300 || task->header_status > 399 || !StartsWithNoCase(line, size, "location:"))
        return false;
    // 9 is the length of "location:". For "Location: /next" with its CR and LF, 17 bytes, start
    // moves from 9 to 10 and end from 17 to 15, leaving the five characters of /next.
    usize start = 9, end = size;
    while (start < end && (line[start] == ' ' || line[start] == '\t'))
        ++start;
    while (end > start &&
           (line[end - 1] == '\r' || line[end - 1] == '\n' || line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    char* location = CopyText(line + start, end - start);
    // Running out of memory counts as a refusal, so an unchecked redirect is not followed.
    bool const refused = !location || !RedirectStaysOnOrigin(task, location);
    free(location);
    if (refused) task->redirect_refused = true;
    return refused;
}

// Headers count as activity for the idle limit. Returning 0 makes curl stop with a write error,
// which Deliver passes over because redirect_refused is set.
size_t OnHeader(char* line, size_t size, size_t count, void* user) {
    auto* task = static_cast<UrlTask*>(user);
    task->last_activity_ms = static_cast<u64>(MonotonicMilliseconds());
    if (!task->is_download && RefuseRedirect(task, line, size * count)) return 0;
    return size * count;
}

// The status is known before the first body byte, so an answer that is not a success keeps only
// a prefix, and a success announced as too long is refused before any of it is kept.
size_t OnData(char* bytes, size_t size, size_t count, void* user) {
    auto* task = static_cast<UrlTask*>(user);
    usize n = size * count;
    // 0 marks the first body bytes of a response; the limit is picked once from its status.
    if (task->body_limit == 0) {
        long status = 0;
        curl_easy_getinfo(task->easy, CURLINFO_RESPONSE_CODE, &status);
        bool const success = status >= 200 && status <= 299;
        task->body_limit = success ? k_data_task_body_limit : k_data_task_error_body_limit;
        curl_off_t announced = -1;
        curl_easy_getinfo(task->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (success && announced > static_cast<curl_off_t>(task->body_limit)) {
            task->body_too_large = true;
            return 0;
        }
        // Reserves the announced length up to the limit, so the server's figure cannot cause a
        // larger allocation: an error answer announced as 1 MiB reserves 64 KiB. With no announced
        // length, Append grows the buffer as data comes.
        if (announced > 0 && !task->response.Reserve(static_cast<usize>(announced) < task->body_limit
                                                         ? static_cast<usize>(announced)
                                                         : task->body_limit)) {
            task->out_of_memory = true;
            return 0;
        }
    }
    // Written as a subtraction because response.size never exceeds body_limit. The limit's value
    // also tells success from error: a success over the limit fails, while an error answer is cut.
    // With 60000 of 65536 bytes held, a chunk of 16384 adds 5536 and the transfer ends.
    if (n > task->body_limit - task->response.size) {
        if (task->body_limit == k_data_task_body_limit) {
            task->body_too_large = true;
            return 0;
        }
        n = task->body_limit - task->response.size;
        task->error_body_cut = true;
    }
    if (!task->response.Append(bytes, n)) {
        task->out_of_memory = true;
        return 0;
    }
    // The prefix has been kept, but 0 is returned so that curl stops fetching the rest.
    return task->error_body_cut ? 0 : n;
}

size_t OnDownloadData(char* bytes, size_t size, size_t count, void* user) {
    auto* task = static_cast<UrlTask*>(user);
    usize n = size * count;
    // write may take fewer bytes than asked: 4 of 10 leaves 6 for the next round. An interrupted
    // call is repeated; another error returns 0, which curl turns into a write error.
    for (usize done = 0; done < n;) {
        ssize_t written = write(task->fd, bytes + done, n - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        done += static_cast<usize>(written);
    }
    task->total_written += static_cast<i64>(n);
    curl_off_t expected = -1;
    curl_easy_getinfo(task->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    if (auto* delegate = task->session->delegate)
        delegate->DidWriteData(task->session, task, static_cast<i64>(n), task->total_written,
                               static_cast<i64>(expected));
    return n;
}

// Compares just the host, ignoring case. A URL that does not parse gives false and goes on to
// curl, which reports its own error.
bool HostIs(char const* url, char const* host) {
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    bool same = false;
    char* url_host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &url_host, 0) == CURLUE_OK)
        same = strcasecmp(url_host, host) == 0;
    curl_free(url_host);
    curl_url_cleanup(parsed);
    return same;
}

// Runs within StartTask with the session's mutex held, so the recorder must not call functions
// that lock the same session.
bool OpenTemporaryFile(UrlTask* task) {
    PathBuffer system_folder;
    char const* folder = task->session->hooks.temporary_folder;
    if (!folder) {
        FileManager::TemporaryDirectory(&system_folder);
        folder = system_folder.data;
    }
    static char const k_name[] = "/url-download-XXXXXX";
    usize folder_size = strlen(folder);
    // sizeof counts the NUL, so the second copy below also ends the string: a folder of 4
    // characters needs 4 + 21 = 25 bytes.
    task->temporary_path = static_cast<char*>(malloc(folder_size + sizeof k_name));
    if (!task->temporary_path) return false;
    memcpy(task->temporary_path, folder, folder_size);
    memcpy(task->temporary_path + folder_size, k_name, sizeof k_name);
    // mkostemp writes the chosen name over the Xs, so temporary_path then names the real file.
    task->fd = mkostemp(task->temporary_path, O_CLOEXEC);
    if (task->fd < 0) {
        free(task->temporary_path);
        // Cleared so that Deliver does not unlink a path this task never created.
        task->temporary_path = nullptr;
        return false;
    }
    if (TemporaryFileRecorder recorder = g_temporary_file_recorder.load(std::memory_order_acquire))
        recorder(task->temporary_path);
    return true;
}

// On the session thread. False when the task must complete at once (its outcome is set).
bool StartTask(UrlSession* session, UrlTask* task) {
    // A null url means its copy failed in NewTask; it is reported here so that the error arrives
    // through the task's normal completion.
    if (!task->url || task->url_has_nul) {
        task->fixed_url_error = k_url_error_bad_url;
        return false;
    }
    if (session->hooks.unresolvable_host && HostIs(task->url, session->hooks.unresolvable_host)) {
        task->curl_result = CURLE_COULDNT_RESOLVE_HOST;
        return false;
    }
    if (task->is_download && !OpenTemporaryFile(task)) {
        task->fixed_url_error = k_url_error_cannot_create_file;
        return false;
    }
    CURL* easy = curl_easy_init();
    if (!easy) {
        task->fixed_url_error = k_url_error_unknown;
        return false;
    }
    task->easy = easy;
    char const* protocols = session->hooks.allow_http ? "https,http" : "https";
    u32 idle = IdleTimeoutMs(session);
    u32 const time_limit = session->hooks.data_task_time_limit_ms ? session->hooks.data_task_time_limit_ms
                                                                  : k_data_task_time_limit_ms;
    curl_easy_setopt(easy, CURLOPT_URL, task->url);
    // Lets RunSession get from a finished easy handle back to its task.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, task);
    // Keeps curl from using signals for time-outs, which would affect the whole process and not
    // just this thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, k_max_redirects);
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    // Clearing the CA folder leaves the given file as the sole source of trust. The empty proxy
    // string also stops curl from taking a proxy from the environment.
    if (session->hooks.ca_file) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, session->hooks.ca_file);
        curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle));
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, task);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, task);
    if (session->headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, session->headers);
    if (task->is_download) {
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, k_download_buffer_size);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnDownloadData);
    } else {
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnData);
        // Limits the whole transfer, however active it is. Downloads get no such limit, since a
        // large file may rightly take longer; OnProgress still ends them when idle.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit));
    }
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, task);
    if (strcmp(task->method, "POST") == 0) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(task->request_body.size));
        // An empty body needs a non-null pointer: with null, curl would ask its read callback for
        // the data. The explicit size lets a body contain NUL bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, task->request_body.data ? task->request_body.data : "");
    } else if (strcmp(task->method, "GET") != 0) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, task->method);
    }
    // Must be set before the transfer starts; left at 0, the first OnProgress call could see a
    // huge idle time and abort.
    task->last_activity_ms = static_cast<u64>(MonotonicMilliseconds());
    if (curl_multi_add_handle(session->multi, easy) != CURLM_OK) {
        task->fixed_url_error = k_url_error_unknown;
        // The easy handle stays on the task, and Deliver cleans it up.
        return false;
    }
    return true;
}

// Hands the task's outcome to its completion or the delegate. On the session thread, unlocked.
void Deliver(UrlSession* session, UrlTask* task) {
    if (task->easy) {
        long status = 0;
        curl_easy_getinfo(task->easy, CURLINFO_RESPONSE_CODE, &status);
        if (task->redirect_refused) status = task->header_status;
        task->http_status.store(status, std::memory_order_relaxed);
    }
    i64 url_code = 0;
    // The order matters, as the flags explain why curl failed. A 404 of 100 KiB is cut at 64 KiB
    // and curl reports a write error, but error_body_cut gives code 0, so the completion gets
    // status 404, 65536 bytes and no error.
    if (task->cancelled)
        url_code = k_url_error_cancelled;
    else if (task->fixed_url_error)
        url_code = task->fixed_url_error;
    else if (task->idle_timed_out)
        url_code = k_url_error_timed_out;
    else if (task->out_of_memory)
        url_code = k_url_error_unknown;
    else if (task->body_too_large)
        url_code = k_url_error_data_length_exceeds_maximum;
    else if (task->redirect_refused || task->error_body_cut)
        url_code = 0; // ended on purpose: the task completes with the status that came
    else if (task->curl_result != CURLE_OK)
        url_code = UrlErrorCodeFromCurl(task->curl_result);
    NSError error{k_url_domain, url_code};
    NSError const* failure = url_code ? &error : nullptr;

    if (task->is_download) {
        // The file is closed before the delegate sees it, so a write error that shows up at close
        // still turns the download into a failure. mkostemp made the file private to its owner;
        // the mode is widened once the transfer has succeeded.
        if (task->fd >= 0) {
            if (!failure) fchmod(task->fd, 0644);
            if (close(task->fd) != 0 && !failure) {
                error.code = k_url_error_cannot_write_to_file;
                failure = &error;
            }
            task->fd = -1;
        }
        auto* delegate = session->delegate;
        if (!failure && delegate) delegate->DidFinishDownloading(session, task, task->temporary_path);
        // Also removes the partial file of a failed download. If the delegate moved the file away,
        // nothing is left at this path and the failed unlink is ignored.
        if (task->temporary_path) unlink(task->temporary_path);
        if (delegate) delegate->DidComplete(session, task, failure);
    } else if (task->completion) {
        DataTaskResult result{task->response.data ? task->response.data : "", task->response.size,
                              task->http_status.load(std::memory_order_relaxed), failure};
        task->completion(task->context, result);
    }
    // The easy handle goes before the request body it points to. The task itself stays in the
    // session's list, so its pointer remains valid for callers.
    if (task->easy) curl_easy_cleanup(task->easy);
    task->easy = nullptr;
    task->response.Free();
    task->request_body.Free();
    free(task->temporary_path);
    task->temporary_path = nullptr;
}

// Called by the session thread at its end, or by CreateUrlSession when no thread was started. By
// then no easy handle may remain in the multi handle, and no other thread may hold the session's
// mutex.
void FreeSession(UrlSession* session) {
    for (UrlTask* task = session->first_task; task;) {
        UrlTask* next = task->next;
        free(task->method);
        free(task->url);
        task->request_body.Free();
        delete task;
        task = next;
    }
    curl_slist_free_all(session->headers);
    if (session->multi) curl_multi_cleanup(session->multi);
    session->hooks.Free();
    delete session;
}

// Each pass starts queued tasks, applies cancellation and decides whether to end under the lock,
// then delivers, runs curl and waits without it.
void* RunSession(void* argument) {
    auto* session = static_cast<UrlSession*>(argument);
    pthread_setname_np(pthread_self(), "URLSession");
    for (;;) {
        UrlTask* done = nullptr;
        UrlTask** done_tail = &done;
        auto finish = [&](UrlTask* task) {
            // A task never resumed was never counted, so taking it off would make the unsigned
            // count wrap.
            if (task->state != TaskState::Suspended) --session->num_unfinished;
            task->state = TaskState::Completed;
            *done_tail = task;
            // Appending at the tail delivers the tasks in the order they were finished.
            done_tail = &task->next_done;
        };
        bool end = false;
        {
            Guard guard(session->mutex);
            if (session->work_queued) {
                session->work_queued = false;
                for (UrlTask* task = session->first_task; task; task = task->next) {
                    if (task->state != TaskState::Queued) continue;
                    task->state = TaskState::Running;
                    if (!StartTask(session, task)) finish(task);
                }
            }
            if (session->cancel_requested) {
                for (UrlTask* task = session->first_task; task; task = task->next) {
                    if (task->state == TaskState::Completed) continue;
                    // The easy handle must leave the multi handle before Deliver cleans it up.
                    if (task->state == TaskState::Running && task->easy)
                        curl_multi_remove_handle(session->multi, task->easy);
                    task->cancelled = true;
                    finish(task);
                }
            }
            // Tasks never resumed do not keep an invalidated session alive.
            end = session->invalidated && session->num_unfinished == 0;
            // This is the path after FinishTasksAndInvalidate: tasks still suspended get the
            // cancelled error. After InvalidateAndCancel the loop above has already finished them.
            if (end) {
                for (UrlTask* task = session->first_task; task; task = task->next) {
                    if (task->state != TaskState::Suspended) continue;
                    task->cancelled = true;
                    finish(task);
                }
            }
        }

        for (UrlTask* task = done; task; task = task->next_done)
            Deliver(session, task);
        if (end) break;

        int running = 0;
        curl_multi_perform(session->multi, &running);
        bool completed_any = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(session->multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            UrlTask* task = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&task));
            // The result is copied first, because curl's message does not survive removing the
            // handle.
            task->curl_result = message->data.result;
            curl_multi_remove_handle(session->multi, message->easy_handle);
            {
                Guard guard(session->mutex);
                task->state = TaskState::Completed;
                --session->num_unfinished;
            }
            Deliver(session, task);
            completed_any = true;
        }
        // After a completion the loop goes round at once, so that an invalidated session whose
        // last task just ended stops without waiting up to a second.
        if (!completed_any) curl_multi_poll(session->multi, nullptr, 0, k_poll_ms, nullptr);
    }
    if (session->delegate) session->delegate->DidBecomeInvalid(session);
    FreeSession(session);
    return nullptr;
}

// A CR or LF would let one entry add further header lines, and a NUL would cut the line short.
bool IsSafeHeader(UrlText header) {
    for (usize i = 0; i < header.size; ++i)
        if (header.data[i] == '\r' || header.data[i] == '\n' || header.data[i] == 0) return false;
    return true;
}

// The lock is needed because the session thread may be walking the list. No wake-up follows, as a
// suspended task gives the thread nothing to do.
UrlTask* AddTask(UrlSession* session, UrlTask* task) {
    Guard guard(session->mutex);
    task->session = session;
    if (session->last_task)
        session->last_task->next = task;
    else
        session->first_task = task;
    session->last_task = task;
    return task;
}

// A failed copy of the URL does not fail creation; the null is reported when the task starts. A
// failed copy of the method does, because StartTask compares it without a null check.
UrlTask* NewTask(UrlText url, char const* method) {
    auto* task = new (std::nothrow) UrlTask;
    if (!task) return nullptr;
    task->url = CopyText(url.data, url.size);
    task->url_has_nul = memchr(url.data, 0, url.size) != nullptr;
    task->method = CopyText(method);
    if (!task->method) {
        free(task->url);
        delete task;
        return nullptr;
    }
    return task;
}

// Wakes the session thread; called with the session's mutex held, so the thread cannot end
// (and free the multi handle) in between.
void WakeLocked(UrlSession* session) {
    curl_multi_wakeup(session->multi);
}

} // namespace

UrlSession* CreateUrlSession(UrlSessionConfiguration const& configuration, UrlSessionDelegate* delegate) {
    pthread_once(&g_curl_once, InitialiseCurl);
    if (!g_curl_ready) return nullptr;
    auto* session = new (std::nothrow) UrlSession;
    if (!session) return nullptr;
    session->delegate = delegate;
    {
        Guard guard(g_hooks_mutex);
        session->hooks = g_hooks.Copy();
    }

    bool ok = true;
    auto add_header = [&](char const* data, usize size) {
        char* line = CopyText(data, size);
        // curl_slist_append copies the line and returns null on failure with the old list intact,
        // so headers is replaced only on success and FreeSession can still free it.
        curl_slist* grown = line ? curl_slist_append(session->headers, line) : nullptr;
        free(line);
        if (grown)
            session->headers = grown;
        else
            ok = false;
    };
    for (usize i = 0; i < configuration.num_additional_headers && ok; ++i) {
        UrlText header = configuration.additional_headers[i];
        if (!IsSafeHeader(header))
            ok = false;
        else
            add_header(header.data, header.size);
    }
    // Nothing of curl's own beyond Host, Accept and Content-Length: no form content type for a
    // POST body, no 100-continue round trip.
    if (ok) add_header("Content-Type:", 13);
    // A header name with nothing after the colon tells curl to leave that header out.
    if (ok) add_header("Expect:", 7);
    session->multi = ok ? curl_multi_init() : nullptr;
    pthread_t thread;
    pthread_attr_t attributes;
    bool started = false;
    if (session->multi && pthread_attr_init(&attributes) == 0) {
        // Detached because nobody joins the thread: once it has started, it owns the session and
        // frees it.
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&thread, &attributes, RunSession, session) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        session->delegate = nullptr;
        FreeSession(session);
        return nullptr;
    }
    return session;
}

UrlTask* CreateDataTask(UrlSession* session, UrlText method, UrlText url, UrlText body,
                        DataTaskCompletion completion, void* context) {
    char method_text[16] = {};
    // Leaves room for the NUL, so a method may have 1 to 15 characters; the zeroed array supplies
    // the terminator.
    if (method.size == 0 || method.size >= sizeof method_text) return nullptr;
    memcpy(method_text, method.data, method.size);
    UrlTask* task = NewTask(url, method_text);
    if (!task) return nullptr;
    if (body.size && !task->request_body.Append(body.data, body.size)) {
        free(task->url);
        free(task->method);
        delete task;
        return nullptr;
    }
    task->completion = completion;
    task->context = context;
    return AddTask(session, task);
}

UrlTask* CreateDownloadTask(UrlSession* session, UrlText url) {
    UrlTask* task = NewTask(url, "GET");
    if (!task) return nullptr;
    task->is_download = true;
    return AddTask(session, task);
}

void ResumeTask(UrlTask* task) {
    UrlSession* session = task->session;
    Guard guard(session->mutex);
    // Resuming twice has no effect, nor does resuming after invalidation; such a task stays
    // suspended and is cancelled when the session ends. Counting it here, under the lock, keeps
    // the session alive from this moment.
    if (task->state == TaskState::Suspended && !session->invalidated) {
        task->state = TaskState::Queued;
        ++session->num_unfinished;
        session->work_queued = true;
        WakeLocked(session);
    }
}

i64 TaskHttpStatus(UrlTask* task) {
    return task->http_status.load(std::memory_order_relaxed);
}

void FinishTasksAndInvalidate(UrlSession* session) {
    Guard guard(session->mutex);
    session->invalidated = true;
    WakeLocked(session);
}

// Returns without waiting: the cancelled completions arrive later on the session's thread.
void InvalidateAndCancel(UrlSession* session) {
    Guard guard(session->mutex);
    session->invalidated = true;
    session->cancel_requested = true;
    WakeLocked(session);
}

void SetTemporaryFileRecorder(TemporaryFileRecorder recorder) {
    g_temporary_file_recorder.store(recorder, std::memory_order_release);
}

void SetUrlSessionTestHooks(UrlSessionTestHooks const& hooks) {
    // The strings are duplicated before the lock is taken, and the assignment below hands them
    // over to g_hooks, so copy must not be freed here.
    Hooks copy{hooks.allow_http,
               CopyText(hooks.ca_file),
               hooks.idle_timeout_ms,
               hooks.data_task_time_limit_ms,
               CopyText(hooks.temporary_folder),
               CopyText(hooks.unresolvable_host)};
    Guard guard(g_hooks_mutex);
    g_hooks.Free();
    g_hooks = copy;
}

void ClearUrlSessionTestHooks() {
    Guard guard(g_hooks_mutex);
    g_hooks.Free();
}

} // namespace Platform
