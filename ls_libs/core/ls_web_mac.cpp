// A "_mac" file: code over platform/'s stand-ins for the system services, named so because its
// debug texts and tests carry this name (docs/ARCHITECTURE.md).
#include <new>

#include "core/ls_allocators.h"
#include "core/ls_dynamic_array.h"
#include "core/ls_errors_mac.h"
#include "core/ls_filesystem.h"
#include "core/ls_format.h"
#include "core/ls_logger.h"
#include "core/ls_mutex.h"
#include "core/ls_web.h"
#include "platform/url_error_table.h"
#include "platform/url_session.h"

// The record of one download task.
struct MacDownloadRequest {
    // An owned copy, since the request's views end with CreateFileDownloader while the file
    // arrives later.
    LS::DynamicArray<char> destination;
    // Null when the task could not be created; the record still holds its place, so indices match
    // the bits of pending_mask.
    Platform::UrlTask* task;
    u64 expected_bytes;
};

// The delegate of a batch's session. Its methods run one at a time on the session's thread; each
// works under `lock` and only while `downloader` is set, so detaching makes every later call a
// no-op. The session keeps the object until it has finished invalidating, then it goes.
class LsInstallerDownloader final : public Platform::UrlSessionDelegate {
public:
    Platform::UrlSession* session = nullptr;
    LS::DynamicArray<MacDownloadRequest> downloads;
    LS::Function<void(LS::DownloadFilesEvent)> progress_callback;
    // Not owned; DestroyFileDownloader sets it to null to detach the delegate.
    LS::FileDownloader* downloader = nullptr;

    static LsInstallerDownloader* Init();
    // A task ended; a null error means it was handled by DidFinishDownloading.
    void DidComplete(Platform::UrlSession*, Platform::UrlTask* task, Platform::NSError const* error) override;
    i64 IndexOfTask(Platform::UrlTask* task) const;
    void DidFinishDownloading(Platform::UrlSession*, Platform::UrlTask* task, char const* location) override;
    void DidWriteData(Platform::UrlSession*, Platform::UrlTask* task, i64 bytes_written, i64 total_written,
                      i64 total_expected) override;
    void AddTask(LS::DownloadRequest request);

    void DidBecomeInvalid(Platform::UrlSession*) override { delete this; }

    // Guards downloader and progress_callback once tasks run. The callback is called with it held,
    // so DestroyFileDownloader on another thread waits for a running callback before it detaches.
    LS::Mutex lock;
    // Records [0, published) are complete; the session thread reads no others.
    std::atomic<usize> published{0};

private:
    // Call with lock held and downloader set.
    void FailBatch(LS::Error const& error);
};

namespace LS {

namespace {

constexpr char k_base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four 6-bit digits. "a:b" is 0x613A62, which
// splits into 24, 19, 41, 34 and gives "YTpi"; a lone "a" is padded to "YQ==". Empty text appends
// nothing.
void AppendBase64(DynamicArray<char>& out, Span<char const> text) {
    // Read as unsigned, or bytes from 0x80 up would sign-extend and spoil the other bits of the
    // chunk.
    auto const* bytes = reinterpret_cast<u8 const*>(text.data());
    usize const n = text.size();
    for (usize i = 0; i < n; i += 3) {
        u32 const chunk = (u32(bytes[i]) << 16) | (i + 1 < n ? u32(bytes[i + 1]) << 8 : 0) |
                          (i + 2 < n ? u32(bytes[i + 2]) : 0);
        char quad[4] = {k_base64_alphabet[(chunk >> 18) & 63], k_base64_alphabet[(chunk >> 12) & 63],
                        i + 1 < n ? k_base64_alphabet[(chunk >> 6) & 63] : '=',
                        i + 2 < n ? k_base64_alphabet[chunk & 63] : '='};
        out.Append(Span<char const>(quad, 4));
    }
}

Platform::UrlText ToUrlText(Span<char const> text) {
    return {text.data(), text.size()};
}

// Shared by a data task and its completion; released once the callback has run.
struct RequestContext {
    WebResultCallback callback;
    WebSession* session; // null for a GET, which has no handle
};

// transport_debug and status_debug are the debug texts of the caller's two failures.
Outcome<Span<char const>> DataTaskOutcome(Platform::DataTaskResult const& result, char const* transport_debug,
                                          char const* status_debug) {
    // A transport error takes precedence over the status. After that, anything outside 200 to 299
    // is a failure, so a 304 is one too.
    if (result.error) return ErrorFromNSError(result.error, transport_debug);
    if (result.http_status < 200 || result.http_status > 299)
        return CreateHttpError(int(result.http_status), status_debug);
    return Span<char const>(result.data, result.size);
}

// Consumes the context. The order matters: the waiter may delete the session as soon as it is
// signalled, so the signal comes last and nothing touches the session after it.
void Complete(RequestContext* context, Outcome<Span<char const>>&& outcome) {
    {
        ScopedTempAllocatorUsage temp_scope;
        context->callback(std::move(outcome));
    }
    // Copied out first, because the context is gone by the time of the signal.
    WebSession* session = context->session;
    delete context; // the callback goes before the waiter is released
    if (session) session->semaphore.Signal();
}

// Takes over the RequestContext given to StartDataTask; Complete deletes it, so a second call
// would use freed memory.
void OnPostCompleted(void* context, Platform::DataTaskResult const& result) {
    char const* transport_debug = LS_DEBUG_INFO;
    char const* status_debug = LS_DEBUG_INFO;
    Complete(static_cast<RequestContext*>(context), DataTaskOutcome(result, transport_debug, status_debug));
}

void OnGetCompleted(void* context, Platform::DataTaskResult const& result) {
    char const* transport_debug = LS_DEBUG_INFO;
    char const* status_debug = LS_DEBUG_INFO;
    Complete(static_cast<RequestContext*>(context), DataTaskOutcome(result, transport_debug, status_debug));
}

// Starts a one-task session; false (nothing started, the context untouched) on failure.
bool StartDataTask(Span<char const> method, Span<char const> url, Span<char const> body,
                   Span<Platform::UrlText const> headers, Platform::DataTaskCompletion completion,
                   RequestContext* context) {
    Platform::UrlSessionConfiguration configuration;
    configuration.additional_headers = headers.data();
    configuration.num_additional_headers = headers.size();
    // No delegate here: the result arrives through the completion function.
    Platform::UrlSession* session = Platform::CreateUrlSession(configuration, nullptr);
    if (!session) return false;
    Platform::UrlTask* task = Platform::CreateDataTask(session, ToUrlText(method), ToUrlText(url),
                                                       ToUrlText(body), completion, context);
    // From here the completion may already have run and deleted the context, so the context is not
    // used again below.
    if (task) Platform::ResumeTask(task);
    // Lets a resumed task run to its end before the session goes; it also retires the session when
    // no task was created.
    Platform::FinishTasksAndInvalidate(session);
    return task != nullptr;
}

} // namespace

WebSession* WebPostRequest(Span<char const> url, Span<char const> body, WebResultCallback&& callback,
                           Optional<BasicAuth> auth) {
    ScopedTempAllocatorUsage temp_scope;
    // Declared at function scope because headers[1] is a view of it and must stay valid through
    // StartDataTask.
    DynamicArray<char> authorization(TempAllocator());
    Platform::UrlText headers[2] = {ToUrlText("User-Agent: LSClient Mac"_s), {}};
    usize num_headers = 1;
    if (auth) {
        // User "a" with password "b" ends up as "Authorization: Basic YTpi".
        DynamicArray<char> credentials = TFormat("{}:{}"_s, auth->username, auth->password);
        authorization.Append("Authorization: Basic "_s);
        AppendBase64(authorization, credentials);
        headers[num_headers++] = ToUrlText(authorization);
    }

    auto* context = new (std::nothrow) RequestContext{std::move(callback), nullptr};
    auto* session = new (std::nothrow) WebSession;
    if (!context || !session) {
        LogError("dataTaskWithRequest error: {}"_s, "out of memory"_s);
        delete context;
        delete session;
        return nullptr;
    }
    // Set before the start, since the completion can run on the session's thread before
    // StartDataTask returns.
    context->session = session;
    if (!StartDataTask("POST"_s, url, body, {headers, num_headers}, OnPostCompleted, context)) {
        LogError("dataTaskWithRequest error: {}"_s, "the URL session could not be started"_s);
        // A failed start leaves the context with us, and its callback is destroyed uncalled.
        delete context;
        delete session;
        return nullptr;
    }
    return session;
}

void WaitForRequestCompletionAndDelete(WebSession* session) {
    if (!session) return;
    session->semaphore.Wait();
    delete session;
}

void GetServerData(Span<char const> host, Span<char const> path, WebResultCallback&& callback) {
    ScopedTempAllocatorUsage temp_scope;
    DynamicArray<char> url = TFormat("https://{}{}"_s, host, path);
    // The null session tells Complete that nobody waits.
    auto* context = new (std::nothrow) RequestContext{std::move(callback), nullptr};
    if (!context) {
        LogError("dataTaskWithURL error: {}"_s, "out of memory"_s);
        return;
    }
    if (!StartDataTask("GET"_s, url, {}, {}, OnGetCompleted, context)) {
        LogError("dataTaskWithURL error: {}"_s, "the URL session could not be started"_s);
        // The callback is destroyed without being called; the log line is the sole report of the
        // failure.
        delete context;
    }
}

void SampleDownloadRate(FileDownloader& downloader) {
    u64 const now = downloader.bytes_downloaded.load();
    u64 const delta = now - downloader.last_sample;
    // The factor is 1 / 0.7 and the one below is 1 / 1048576. 7340032 bytes since the last step
    // make 10485760 bytes per second, stored as 10.0.
    u64 const bytes_per_second = u64(f64(delta) * 1.4285714285714286);
    downloader.last_sample = now;
    downloader.rate_mb_per_second.store(f64(bytes_per_second) * 9.5367431640625e-07);
}

namespace {

// The final event of a batch that cannot start; delivered before CreateFileDownloader returns.
FileDownloader* RefuseBatch(FileDownloader* downloader, Function<void(DownloadFilesEvent)>& callback,
                            Error const& error) {
    callback(DownloadFilesEvent{DownloadFilesEvent::Error, error});
    // Lets a wait on done return at once. The downloader has no delegate and no timer, so
    // DestroyFileDownloader just frees it.
    downloader->done.Signal();
    return downloader;
}

} // namespace

FileDownloader* CreateFileDownloader(Span<DownloadRequest> requests,
                                     Function<void(DownloadFilesEvent)>&& callback) {
    auto* downloader = new FileDownloader;
    usize const n = requests.size();
    if (n == 0 || n > k_max_download_requests) {
        LogError("CreateFileDownloader: {} requests; a batch holds 1 to {}"_s, n, k_max_download_requests);
        return RefuseBatch(downloader, callback, CreateLSError(InvalidArguments, LS_DEBUG_INFO));
    }
    LsInstallerDownloader* delegate = LsInstallerDownloader::Init();
    if (!delegate) {
        Platform::NSError const error{Platform::k_url_domain, Platform::k_url_error_unknown};
        return RefuseBatch(downloader, callback, ErrorFromNSError(error, LS_DEBUG_INFO));
    }
    delegate->progress_callback = std::move(callback);
    // AddTask appends without the lock while the session thread may be reading earlier records;
    // with the room reserved, appending does not move them.
    delegate->downloads.Reserve(n);
    // The callback, this pointer and the mask are all in place before the first AddTask, because a
    // resumed task can report while the loop still runs.
    delegate->downloader = downloader;
    downloader->delegate = delegate;
    // The 700 ms period is built into the factor in SampleDownloadRate, so change both together.
    // The lambda holds a bare pointer, which is why DestroyFileDownloader removes the callback
    // before it frees the state.
    downloader->rate_callback.ScheduleCallback(
        700, true, Function<void()>([downloader] { SampleDownloadRate(*downloader); }));
    // Three requests give binary 111. 64 is handled apart because shifting a 64-bit value by 64 is
    // undefined. Setting all bits up front keeps an early finish from looking like the end of the
    // batch.
    downloader->pending_mask.store(n == 64 ? ~u64(0) : (u64(1) << n) - 1);
    for (DownloadRequest const& request : requests)
        delegate->AddTask(request);
    return downloader;
}

void DestroyFileDownloader(FileDownloader* downloader) {
    if (!downloader) return;
    TraceLn(SourceLocation{__FILE__, __LINE__, "DestroyFileDownloader"});
    if (downloader->rate_callback.id) {
        SchedulerThread::Instance().Remove(*downloader->rate_callback.id);
        downloader->rate_callback.id.Reset();
    }
    // Null for a refused batch, which has no session to cancel.
    if (LsInstallerDownloader* delegate = downloader->delegate) {
        // Detached before the cancel, so the cancelled tasks' completions report nothing.
        Function<void(DownloadFilesEvent)> callback;
        {
            ScopedMutexLock lock(delegate->lock);
            delegate->downloader = nullptr;
            // Moved out so that the callback's captures are destroyed after the lock is released.
            callback = std::move(delegate->progress_callback);
        }
        // The session frees the delegate once it has finished; it is not touched after this.
        Platform::InvalidateAndCancel(delegate->session);
    }
    // The delegate's methods test downloader under the lock, so none of them can still reach this
    // object.
    delete downloader;
}

} // namespace LS

LsInstallerDownloader* LsInstallerDownloader::Init() {
    LS::TraceLn(LS::SourceLocation{__FILE__, __LINE__, "-[LsInstallerDownloader init]"});
    auto* delegate = new (std::nothrow) LsInstallerDownloader;
    if (!delegate) return nullptr;
    delegate->session = Platform::CreateUrlSession({}, delegate);
    // Without a session, DidBecomeInvalid will not come to delete the delegate, so it is deleted
    // here. On success the session's invalidation ends its life.
    if (!delegate->session) {
        delete delegate;
        return nullptr;
    }
    return delegate;
}

// An error from any one task fails the whole batch, so the task itself is not looked up.
void LsInstallerDownloader::DidComplete(Platform::UrlSession*, Platform::UrlTask*,
                                        Platform::NSError const* error) {
    LS::ScopedTempAllocatorUsage temp_scope;
    LS::TraceLn(LS::SourceLocation{__FILE__, __LINE__,
                                   "-[LsInstallerDownloader URLSession:task:didCompleteWithError:]"});
    LS::ScopedMutexLock scoped(lock);
    if (!downloader || !error) return;
    FailBatch(LS::ErrorFromNSError(error, LS_DEBUG_INFO));
}

// Gives the record's index, which is also its bit number in pending_mask, or -1 for an unknown
// task. The acquire load pairs with the release store in AddTask, so the records below n are seen
// fully written.
i64 LsInstallerDownloader::IndexOfTask(Platform::UrlTask* task) const {
    usize const n = published.load(std::memory_order_acquire);
    for (usize i = 0; i < n; ++i)
        if (downloads.data()[i].task == task) return i64(i);
    return -1;
}

void LsInstallerDownloader::DidFinishDownloading(Platform::UrlSession*, Platform::UrlTask* task,
                                                 char const* location) {
    LS::ScopedTempAllocatorUsage temp_scope;
    LS::TraceLn(LS::SourceLocation{
        __FILE__, __LINE__, "-[LsInstallerDownloader URLSession:downloadTask:didFinishDownloadingToURL:]"});
    LS::ScopedMutexLock scoped(lock);
    if (!downloader) return;
    i64 const index = IndexOfTask(task);
    if (index < 0) return;
    // An HTTP error page also arrives as a finished download. Checking the status before the move
    // keeps a 404 page from replacing the destination file.
    i64 const status = Platform::TaskHttpStatus(task);
    if (status < 200 || status > 299) {
        FailBatch(LS::CreateHttpError(int(status), LS_DEBUG_INFO));
        return;
    }
    MacDownloadRequest const& record = downloads.data()[index];
    auto const from = LS::AbsolutePath::FromKnownAbsolute(LS::FromNullTerminated(location));
    auto const to = LS::AbsolutePath::FromKnownAbsolute(record.destination);
    LS::Outcome<void> const moved = LS::MoveFile(from, to, LS::ExistingDestinationHandling::Overwrite);
    if (moved.HasError()) {
        FailBatch(moved.GetError());
        return;
    }
    u64 const bit = u64(1) << index;
    u64 before = downloader->pending_mask.load();
    // Leaves in before the mask as it was just ahead of clearing our bit. With requests 0 and 1
    // pending, the first finish sees 3 and stays silent; the second sees 2, its own bit, and
    // completes the batch. After a failure before is 0, which equals no bit.
    while (!downloader->pending_mask.compare_exchange_weak(before, before & ~bit)) {
    }
    if (before == bit) {
        progress_callback(LS::DownloadFilesEvent{LS::DownloadFilesEvent::Completed, {}});
        downloader->done.Signal();
    }
}

void LsInstallerDownloader::DidWriteData(Platform::UrlSession*, Platform::UrlTask* task, i64 bytes_written,
                                         i64, i64 total_expected) {
    LS::ScopedTempAllocatorUsage temp_scope;
    LS::ScopedMutexLock scoped(lock);
    if (!downloader) return;
    // bytes_written is the size of this chunk, not a running total, so adding it up over all tasks
    // is right.
    downloader->bytes_downloaded.fetch_add(u64(bytes_written));
    i64 const index = IndexOfTask(task);
    // A negative size means unknown and is stored as 0; converted directly it would become a huge
    // unsigned number.
    if (index >= 0) downloads.data()[index].expected_bytes = total_expected < 0 ? 0 : u64(total_expected);
    // Summed afresh because sizes become known task by task: with 100 known and the other file not
    // yet heard from, the total is 100, then 500 once that one reports 400.
    u64 total = 0;
    usize const n = published.load(std::memory_order_acquire);
    for (usize i = 0; i < n; ++i)
        total += downloads.data()[i].expected_bytes;
    downloader->bytes_total.store(total);
    progress_callback(LS::DownloadFilesEvent{LS::DownloadFilesEvent::Progress, {}});
}

void LsInstallerDownloader::AddTask(LS::DownloadRequest request) {
    Platform::UrlTask* task = Platform::CreateDownloadTask(session, {request.url.data(), request.url.size()});
    downloads.Append(
        MacDownloadRequest{LS::DynamicArray<char>(request.destination, LS::DefaultAllocator()), task, 0});
    // Must come before ResumeTask, or the session thread could report on a task that IndexOfTask
    // does not find yet.
    published.store(downloads.size(), std::memory_order_release);
    if (task) {
        Platform::ResumeTask(task);
        return;
    }
    // Tasks added earlier may already be reporting on the session's thread, and FailBatch needs
    // the lock.
    LS::ScopedMutexLock scoped(lock);
    if (!downloader) return;
    Platform::NSError const error{Platform::k_url_domain, Platform::k_url_error_unknown};
    FailBatch(LS::ErrorFromNSError(error, LS_DEBUG_INFO));
}

// Only the first failure is reported; a download that still arrives afterwards is moved silently.
void LsInstallerDownloader::FailBatch(LS::Error const& error) {
    // The exchange tests and closes the batch in one step: a later failure finds 0 and returns,
    // and a later finish can no longer see its own bit as the last one.
    if (downloader->pending_mask.exchange(0) == 0) return;
    progress_callback(LS::DownloadFilesEvent{LS::DownloadFilesEvent::Error, error});
    downloader->done.Signal();
}
