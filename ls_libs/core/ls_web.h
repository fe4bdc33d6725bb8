#pragma once
// HTTPS requests and a batch file downloader over the platform's URL sessions.
#include <atomic>

#include "core/ls_absolute_path.h"
#include "core/ls_errors.h"
#include "core/ls_function.h"
#include "core/ls_optional.h"
#include "core/ls_outcome.h"
#include "core/ls_scheduler.h"
#include "core/ls_span.h"
#include "core/ls_threading.h"
#include "core/ls_types.h"
#include "platform/semaphore.h"

class LsInstallerDownloader;

namespace LS {

// HTTP Basic credentials; views that need to live only during WebPostRequest.
struct BasicAuth {
    Span<char const> username;
    Span<char const> password;
};

// The handle of one POST, signalled after its callback has returned.
struct WebSession {
    Platform::Semaphore semaphore;
};

using WebResultCallback = Function<void(Outcome<Span<char const>>)>;

// Starts a POST and returns at once. The callback runs once on the request's session thread with
// the body (a view valid only during the call) or the error. Null when nothing could be started;
// the callback is then never called. Pass the handle to WaitForRequestCompletionAndDelete once.
WebSession* WebPostRequest(Span<char const> url, Span<char const> body, WebResultCallback&& callback,
                           Optional<BasicAuth> auth);

// Blocks until the callback has returned, then frees the handle. Null returns at once.
void WaitForRequestCompletionAndDelete(WebSession* session);

// Starts a GET of https://<host><path>; there is no handle.
void GetServerData(Span<char const> host, Span<char const> path, WebResultCallback&& callback);

// One file to fetch; views that need to live only during CreateFileDownloader.
struct DownloadRequest {
    Span<char const> url;
    AbsolutePath destination;
};

struct DownloadFilesEvent {
    enum Type : u32 { Progress = 0, Error = 1, Completed = 2 };
    Type type;
    ::LS::Error error; // the failure of an Error event; the default error otherwise
};

// A batch holds at most this many requests, one bit of pending_mask each.
inline constexpr usize k_max_download_requests = 64;

struct FileDownloader {
    std::atomic<u64> pending_mask{0};     // bit i set while request i has not finished
    std::atomic<u64> bytes_downloaded{0}; // bytes written by every task so far
    std::atomic<u64> bytes_total{0};      // sum of the tasks' last expected sizes (0 when unknown)
    ThreadWaitEvent done;                 // signalled once, after the final event
    ScheduledCallback rate_callback;      // the 700 ms rate sampler
    u64 last_sample = 0;                  // bytes_downloaded at the previous sample
    std::atomic<f64> rate_mb_per_second{0.0};
    LsInstallerDownloader* delegate = nullptr;
};

// Starts every download at once. The callback gets Progress events after each chunk and exactly
// one final event: Completed once every file has been moved onto its destination (an existing
// file there is replaced), or Error at the first failure. A batch of no request or of more than
// k_max_download_requests fails at once with an Error event (InvalidArguments).
FileDownloader* CreateFileDownloader(Span<DownloadRequest> requests,
                                     Function<void(DownloadFilesEvent)>&& callback);

// Stops the sampler, cancels what still runs and frees the state. The callback is not called
// again once this returns, and a cancel is never reported as an error.
void DestroyFileDownloader(FileDownloader* downloader);

// One step of the rate sampler: the bytes since the last step as mebibytes per second over
// 700 ms. The timer thread runs it; tests call it directly.
void SampleDownloadRate(FileDownloader& downloader);

} // namespace LS
