#pragma once
// URL sessions: HTTPS transfers on one worker thread per session. The worker thread is the
// session's serial delegate queue: every completion and delegate call of a session arrives on
// it, one at a time, in order.
//
// Safety that no caller can switch off: TLS peer and host verification, https only, no verbose
// output, credentials never sent on to another host after a redirect. Only the C++ test hooks
// below allow plain http, trust a test CA file or shorten the time-outs.
//
// A data task (a request whose answer is kept in memory) is bounded by the session, not by the
// server: it keeps at most k_data_task_body_limit bytes of a successful answer (a longer one fails
// with k_url_error_data_length_exceeds_maximum), at most k_data_task_error_body_limit bytes of an
// answer with another status (the status is known before any byte is kept; the transfer then ends
// and the task completes with that status), and it fails as timed out once it has run for
// k_data_task_time_limit_ms in all, however steadily bytes arrive. It follows a redirect only to
// the same scheme, host and port: any other redirect ends it before anything is sent there, and it
// completes with the redirect's own status. Download tasks keep the idle rule alone and follow
// https redirects to other hosts (content servers do that).
#include "core/ls_types.h"
#include "platform/platform_error.h"

namespace Platform {

struct UrlSession;
struct UrlTask;

inline constexpr usize k_data_task_body_limit = usize(16) << 20;
inline constexpr usize k_data_task_error_body_limit = usize(64) << 10;
inline constexpr u32 k_data_task_time_limit_ms = 120000;

// Download delegate. Methods run on the session's thread, one at a time.
class UrlSessionDelegate {
public:
    virtual ~UrlSessionDelegate() = default;
    // After each chunk written to the temporary file; total_expected is -1 when unknown.
    virtual void DidWriteData(UrlSession* session, UrlTask* task, i64 bytes_written, i64 total_written,
                              i64 total_expected) = 0;
    // The transfer ended well (whatever the HTTP status). The file at temporary_path is removed
    // after this returns unless the delegate moved it away.
    virtual void DidFinishDownloading(UrlSession* session, UrlTask* task, char const* temporary_path) = 0;
    // Once per task, last; error is null on success.
    virtual void DidComplete(UrlSession* session, UrlTask* task, NSError const* error) = 0;
    // The very last call of an invalidated session: the session lets go of the delegate.
    virtual void DidBecomeInvalid(UrlSession* session) = 0;
};

struct UrlText {
    char const* data;
    usize size;
};

struct UrlSessionConfiguration {
    // Extra request headers of every task, each "Name: value".
    UrlText const* additional_headers = nullptr;
    usize num_additional_headers = 0;
};

struct DataTaskResult {
    char const* data; // the response body; valid only during the completion call
    usize size;
    i64 http_status;      // 0 when no response came
    NSError const* error; // null when the transfer itself succeeded
};
using DataTaskCompletion = void (*)(void* context, DataTaskResult const& result);

// Starts the session's thread. The delegate (may be null for sessions with data tasks only) is
// kept until DidBecomeInvalid. Null when no thread could be started.
UrlSession* CreateUrlSession(UrlSessionConfiguration const& configuration, UrlSessionDelegate* delegate);

// Tasks are created suspended. A URL that cannot be loaded (malformed, not https) gives a task that
// completes with the URL-domain error once resumed. Task pointers stay valid until the session ends.
UrlTask* CreateDataTask(UrlSession* session, UrlText method, UrlText url, UrlText body,
                        DataTaskCompletion completion, void* context);
UrlTask* CreateDownloadTask(UrlSession* session, UrlText url);
void ResumeTask(UrlTask* task);

// The HTTP status of the task's last response, 0 before one came. Meant for the session's thread.
i64 TaskHttpStatus(UrlTask* task);

// The session ends once its tasks have completed; the pointer must not be used afterwards.
void FinishTasksAndInvalidate(UrlSession* session);
// Every unfinished task completes with the cancelled error, then the session ends.
void InvalidateAndCancel(UrlSession* session);

// Told of each download's temporary file just after it is made, on the session's thread (null:
// nobody is told). The file goes when its task ends; the application records it so that a process
// cut short before then can remove it at its next start.
using TemporaryFileRecorder = void (*)(char const* path);
void SetTemporaryFileRecorder(TemporaryFileRecorder recorder);

// Test-only settings, applied to sessions created afterwards.
struct UrlSessionTestHooks {
    bool allow_http = false;
    char const* ca_file = nullptr;           // the only trust anchor while set
    u32 idle_timeout_ms = 0;                 // 0: the normal 60 s
    u32 data_task_time_limit_ms = 0;         // 0: k_data_task_time_limit_ms
    char const* temporary_folder = nullptr;  // where download files are made
    char const* unresolvable_host = nullptr; // a host name that fails as not found, without a lookup
};
void SetUrlSessionTestHooks(UrlSessionTestHooks const& hooks);
void ClearUrlSessionTestHooks();

} // namespace Platform
