#include "installer_installation.h"

#include <unistd.h>

#include "core/ls_allocators.h"
#include "core/ls_exit_scope.h"
#include "core/ls_file.h"
#include "core/ls_filesystem.h"
#include "core/ls_format.h"
#include "core/ls_mutex.h"
#include "core/ls_path.h"
#include "core/ls_scheduler.h"
#include "core/ls_string.h"
#include "core/ls_threading.h"
#include "core/ls_web.h"
#include "installer_download_names.h"
#include "installer_elevated_permissions_mac.h"
#include "installer_folder_checks.h"
#include "installer_left_behind.h"
#include "installer_unzip.h"
#include "nimbra_installed_library_info.h"
#include "platform/file_manager.h"
#include "platform/url_session.h"

namespace {

constexpr LS::Span<char const> k_cancelled_text = "Installation was cancelled"_s;

// What one run owns; the download-event handler reaches it through one pointer.
struct InstallRun {
    Installer& installer;
    ProgressWakeUp const& wake_up;
    LS::ScheduledCallback tick;
    std::atomic<LS::FileDownloader*> downloader{nullptr};
    std::atomic<bool> download_failed{false};
    // The download line: written by the chunks' handler and, for the rate sampler's new
    // figures, by the run's thread; one at a time, so an older reading never replaces a newer.
    LS::Mutex download_line_mutex;
    std::atomic<bool> download_line_shown{false};
    std::atomic<f64> shown_rate{0.0};

    InstallRun(Installer& i, ProgressWakeUp const& w) : installer(i), wake_up(w) {}
};

// A component this run has given paths to, and whether it reached the install step.
struct RunComponent {
    Component* component;
    bool reached_install = false;
};

void SetStatus(Installer& installer, LS::Span<char const> text) {
    installer.status.Lock();
    installer.status.array.Clear();
    installer.status.array.Append(text);
    installer.status.Unlock();
}

void Report(InstallRun& run, LS::Span<char const> text) {
    AddWorkerError(run.installer.state, text, run.wake_up);
}

void StartTick(InstallRun& run) {
    ProgressWakeUp const* wake_up = &run.wake_up;
    run.tick.ScheduleOrRestartCallback(50, true, LS::Function<void()>([wake_up] { (*wake_up)(); }));
}

// Progress and the download line from the downloader's counters, and a wake-up.
void ShowDownloadProgress(InstallRun& run, LS::FileDownloader& downloader) {
    {
        LS::ScopedMutexLock lock(run.download_line_mutex);
        u64 const done = downloader.bytes_downloaded.load();
        u64 const total = downloader.bytes_total.load();
        f64 const rate = downloader.rate_mb_per_second.load();
        run.installer.progress.store(total != 0 && done <= total ? f64(done) / f64(total) * 100.0 : 0.0);
        LS::FixedSizeAllocator<256> buffer(&LS::GeneralPurposeAllocator::GlobalInstance());
        LS::DynamicArray<char> text(buffer);
        LS::FormatAppend(text, "Downloading files... {}MB/{}MB ({.1f}MB/s)"_s, done >> 20, total >> 20, rate);
        SetStatus(run.installer, text);
        run.shown_rate.store(rate);
        run.download_line_shown.store(true);
    }
    run.wake_up();
}

void OnDownloadEvent(InstallRun& run, LS::DownloadFilesEvent const& event) {
    switch (event.type) {
    case LS::DownloadFilesEvent::Progress: {
        if (run.tick.id) LS::SchedulerThread::Instance().Remove(*run.tick.id);
        LS::FileDownloader* downloader = run.downloader.load(std::memory_order_acquire);
        if (!downloader) return; // arrived before CreateFileDownloader returned; the next one counts
        ShowDownloadProgress(run, *downloader);
        break;
    }
    case LS::DownloadFilesEvent::Error:
        run.download_failed.store(true, std::memory_order_release);
        g_errors.Append(LS::Format("Failed to download files: {}"_s, event.error));
        break;
    case LS::DownloadFilesEvent::Completed:
        break;
    }
}

// Deletes what this run put at the paths it gave out; failures are of no interest here.
void CleanUp(LS::Span<RunComponent> filled) {
    for (RunComponent const& entry : filled) {
        Component& c = *entry.component;
        (void)LS::DeleteFile(c.download_path);
        if (!entry.reached_install) continue;
        auto type = LS::GetFileType(c.extract_path);
        if (type.HasError()) continue;
        if (type.Value() == LS::FileType::File)
            (void)LS::DeleteFile(c.extract_path);
        else if (type.Value() == LS::FileType::Directory)
            (void)LS::DeleteDirectory(c.extract_path);
    }
}

// Only a path where nothing at all stands is free: a dangling link there counts too.
bool IsFree(LS::AbsolutePath path) {
    LS::ScopedTempAllocatorUsage temp_scope;
    return !Platform::FileManager::ItemExists(LS::TNullTerminated(path));
}

// Download paths and unpacking folders must be new: the run deletes them afterwards and the
// helper moves everything in them, so what stood there before is never used.
bool PathsAreFree(InstallRun& run, Component const& c) {
    if (!IsFree(c.download_path)) {
        Report(run,
               LS::TFormat("Cannot download {}: \"{}\" is already in your Downloads folder. Please move or "
                           "rename it, then try again."_s,
                           c.TName(), LS::TEscapedText(c.download_path.Text())));
        return false;
    }
    if (IsZipArchiveDownload(c.url)) {
        LS::Span<char const> folder = UnpackingFolderOf(c.download_path.Text());
        if (!IsFree(LS::AbsolutePath::FromKnownAbsolute(folder))) {
            LS::DynamicArray<char> text(LS::TempAllocator());
            AppendUnpackingFolderTaken(text, c.TName(), folder);
            Report(run, text);
            return false;
        }
    }
    return true;
}

// Downloads that have arrived since the last look are recorded as the run's own.
void RecordArrivals(LS::Span<RunComponent> filled, u64 pending, u64& recorded) {
    for (usize i = 0; i < filled.size(); ++i) {
        u64 const bit = u64(1) << i;
        if ((pending & bit) || (recorded & bit)) continue;
        recorded |= bit;
        LeftBehind::Made(filled[i].component->download_path.Text());
    }
}

bool DownloadAll(InstallRun& run, LS::Span<RunComponent> filled) {
    LS::DynamicArray<LS::DownloadRequest> requests;
    for (RunComponent const& entry : filled)
        requests.Append({entry.component->url, entry.component->download_path});

    InstallRun* run_pointer = &run;
    LS::FileDownloader* downloader = LS::CreateFileDownloader(
        requests, LS::Function<void(LS::DownloadFilesEvent)>(
                      [run_pointer](LS::DownloadFilesEvent event) { OnDownloadEvent(*run_pointer, event); }));
    if (!downloader) {
        Report(run, "Failed to download files: the downloads could not be started."_s);
        return false;
    }
    run.downloader.store(downloader, std::memory_order_release);

    bool cancelled = false;
    u64 recorded = 0;
    for (u64 pending; (pending = downloader->pending_mask.load()) != 0;) {
        RecordArrivals(filled, pending, recorded);
        if (run.installer.cancel.load()) {
            Report(run, k_cancelled_text);
            cancelled = true;
            break;
        }
        usleep(50000);
        // Each new figure of the rate sampler shows, also while no chunk comes: a stalled
        // download is seen to fall towards 0 MB/s instead of keeping its last rate.
        if (run.download_line_shown.load() && downloader->rate_mb_per_second.load() != run.shown_rate.load())
            ShowDownloadProgress(run, *downloader);
    }
    if (!cancelled) downloader->done.Wait();
    RecordArrivals(filled, downloader->pending_mask.load(), recorded);
    LS::DestroyFileDownloader(downloader);
    run.downloader.store(nullptr, std::memory_order_release);
    if (cancelled) return false;
    if (run.download_failed.load(std::memory_order_acquire)) {
        // Its text is already in g_errors: nothing of a failed batch is installed.
        Report(run, {});
        return false;
    }
    return true;
}

// A cancel is heeded up to the last request to the helper: before each one, and while one waits.
bool CancelRequested(InstallRun& run) {
    if (!run.installer.cancel.load()) return false;
    Report(run, k_cancelled_text);
    return true;
}

// A helper request that failed: cancelled while it waited, or the helper's own refusal.
void ReportHelperFailure(InstallRun& run, LS::Span<char const> text) {
    Report(run, run.installer.cancel.load() ? k_cancelled_text : text);
}

bool InstallAll(InstallRun& run, LS::Span<RunComponent> filled) {
    for (RunComponent& entry : filled) {
        LS::ScopedTempAllocatorUsage temp_scope;
        Component& c = *entry.component;
        entry.reached_install = true;
        c.extract_path.Clear();
        c.extract_path.Append(c.download_path.Text());
        if (IsZipArchiveDownload(c.url)) {
            LS::DynamicArray<char> error(LS::TempAllocator());
            if (!UnpackComponentArchive(c, error)) {
                Report(run, error);
                return false;
            }
        }
        if (CancelRequested(run)) return false;
        LS::DynamicAbsolutePath const& folder = c.destination->Value();
        if (auto failed = ElevatedPermissions::MoveFileOrDirectoryContents(c.extract_path, folder,
                                                                           &run.installer.cancel)) {
            LS::DynamicAbsolutePath const target = LS::Path::Join(
                LS::TempAllocator(), LS::PathFormat::Unix, folder, LS::Path::Filename(c.extract_path.Text()));
            ReportHelperFailure(run, LS::TFormat("Failed to install file to {} for reason: {}"_s,
                                                 LS::TEscapedText(target.Text()), *failed));
            return false;
        }
    }
    return true;
}

bool Configure(InstallRun& run, LS::Span<RunComponent> filled) {
    SetStatus(run.installer, "Configuring settings..."_s);
    bool install_plugin = false;
    LS::DynamicArray<Nimbra::InstalledLibraryInfo> libraries;
    for (RunComponent const& entry : filled) {
        Component const& c = *entry.component;
        if (IsPluginType(c.type)) install_plugin = true;
        if (c.type != ComponentType::Library) continue;
        Nimbra::InstalledLibraryInfo info{LS::DynamicArray<char>(LS::TempAllocator()),
                                          LS::DynamicArray<char>(LS::TempAllocator())};
        info.name.Append(LS::ToSpan(c.TLibraryName()));
        LS::DynamicAbsolutePath const path =
            LS::Path::Join(LS::TempAllocator(), LS::PathFormat::Unix, c.destination->Value(),
                           LS::Path::Filename(c.extract_path.Text()));
        info.path.Append(path.Text());
        libraries.Append(std::move(info));
    }
    if (install_plugin || !libraries.empty()) {
        if (CancelRequested(run)) return false;
        if (auto failed = ElevatedPermissions::Install(install_plugin, libraries, &run.installer.cancel)) {
            ReportHelperFailure(run, *failed);
            return false;
        }
    }
    return true;
}

// Listed before the downloads start, so that a run cut short is cleaned up at the next start.
void RecordWhatTheRunMakes(LS::Span<RunComponent> filled) {
    LS::ScopedTempAllocatorUsage temp_scope;
    LS::DynamicArray<LS::Span<char const>> paths(LS::TempAllocator());
    for (RunComponent const& entry : filled) {
        Component const& c = *entry.component;
        paths.Append(c.download_path.Text());
        if (IsZipArchiveDownload(c.url)) paths.Append(UnpackingFolderOf(c.download_path.Text()));
    }
    LeftBehind::Begin(paths);
}

void RecordTemporaryFile(char const* path) {
    LeftBehind::Add(LS::FromNullTerminated(path));
}

} // namespace

void RunInstallation(Installer& installer, ProgressWakeUp const& wake_up) {
    InstallRun run(installer, wake_up);
    SetStatus(installer, "Preparing..."_s);
    StartTick(run);

    auto downloads = LS::KnownDirectory(LS::KnownDirectories::Downloads, {});
    if (downloads.HasError()) {
        Report(run,
               LS::TFormat("Failed to gain access to your Downloads folder: {}"_s, downloads.GetError()));
        return;
    }

    LS::DynamicArray<RunComponent> filled;
    for (Component& c : g_components)
        if (c.selected) filled.Append(RunComponent{&c});
    if (filled.size() > LS::k_max_download_requests) {
        Report(run,
               LS::TFormat("Too many components are selected: at most {} can be installed at once. Please "
                           "select fewer and try again."_s,
                           LS::k_max_download_requests));
        return;
    }
    for (RunComponent const& entry : filled) {
        Component& c = *entry.component;
        if (!c.destination || !c.destination->HasValue()) {
            Report(run, LS::TFormat("No install folder is set for {}."_s, c.TName()));
            return;
        }
        // A folder whose creation failed before is asked for again, before anything is fetched.
        LS::DynamicArray<char> const not_created = TCreateInstallFolderIfNeeded(c);
        if (!not_created.empty()) {
            Report(run, not_created);
            return;
        }
        c.download_path.Clear();
        c.download_path.Append(downloads.Value().Text());
        LS::Path::JoinAppend(LS::PathFormat::Unix, c.download_path, LS::ToSpan(c.file_name));
        if (!PathsAreFree(run, c)) return;
    }

    if (!filled.empty()) {
        // From here on, whatever way the run ends, what it downloaded and unpacked goes again.
        RecordWhatTheRunMakes(filled);
        Platform::SetTemporaryFileRecorder(RecordTemporaryFile);
        LS::ExitScope clean_up([&filled] {
            Platform::SetTemporaryFileRecorder(nullptr);
            CleanUp(filled);
            LeftBehind::End();
        });
        if (!DownloadAll(run, filled)) return;
        installer.progress.store(100.0);
        StartTick(run);
        SetStatus(installer, "Installing files..."_s);
        if (!InstallAll(run, filled) || !Configure(run, filled)) return;
        PublishWorkerState(installer.state, WorkerState::Succeeded, wake_up);
        return;
    }
    PublishWorkerState(installer.state, WorkerState::Succeeded, wake_up);
}

void StartInstallation(Installer& installer, ProgressWakeUp const& wake_up) {
    if (installer.state.load(std::memory_order_acquire) == WorkerState::Running) return;
    installer.thread_returned.WaitUntilReturned();
    installer.state.store(WorkerState::Running, std::memory_order_relaxed);
    g_errors.Clear();
    installer.progress.store(0.0);
    installer.cancel.store(false);
    installer.thread_returned.MarkStarting();
    LS::Thread thread;
    thread.Start(
        [&installer, &wake_up] {
            RunInstallation(installer, wake_up);
            installer.thread_returned.MarkReturned();
        },
        "Installer Thread"_s);
    thread.Detach();
}
