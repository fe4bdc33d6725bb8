#include "installer_preparer.h"

#include "core/ls_errors_mac.h"
#include "core/ls_filesystem.h"
#include "core/ls_format.h"
#include "core/ls_json_reader.h"
#include "core/ls_json_writer.h"
#include "core/ls_operating_system.h"
#include "core/ls_scheduler.h"
#include "core/ls_string.h"
#include "core/ls_threading.h"
#include "core/ls_web.h"
#include "installer_download_names.h"
#include "installer_elevated_permissions_mac.h"
#include "installer_folder_checks.h"
#include "platform/url_error_table.h"
#include "platform/url_session.h"

namespace {

struct PreparerContext {
    Preparer* preparer;
    ProgressWakeUp const* wake_up;
};

void AddError(PreparerContext context, LS::Span<char const> text) {
    AddWorkerError(context.preparer->state, text, *context.wake_up);
}

// Returns true when the event was taken and false for keys it does not know. A url or file name
// met twice keeps the later value, since the field is cleared first.
bool ReadComponentEvent(Component& component, LS::JSON::Event const& event) {
    using LS::JSON::EventType;
    if (event.type == EventType::String) {
        LS::Span<char const> const text = event.value.text;
        if (event.key == "url"_s || event.key == "file_name"_s) {
            auto& field = event.key == "url"_s ? component.url : component.file_name;
            field.Clear();
            field.Append(text);
            return true;
        }
        if (event.key == "version"_s) {
            component.version = LS::CreateSemanticVersionFromString<u8>(text);
            return true;
        }
        if (event.key == "type"_s) {
            // A text that matches no entry leaves the type as it was, and the event still counts
            // as taken.
            for (usize i = 0; i < k_component_type_count; ++i)
                if (text == k_component_type_server_texts[i]) component.type = static_cast<ComponentType>(i);
            return true;
        }
        return false;
    }
    return LS::JSON::SetIfMatching(event, "file_size"_s, component.file_size);
}

// A component costs far more memory than the few bytes that can name it in an answer, so their
// number is bounded as the answer's size is: a component past the limit is skipped unread.
bool TooManyComponents(LS::JSON::Event const& event, bool& too_many) {
    if (event.type != LS::JSON::EventType::ObjectStart || g_components.size() < k_max_answer_components)
        return false;
    too_many = true;
    return true;
}

} // namespace

LS::DynamicArray<char> ReadServerAnswer(LS::Span<char const> body) {
    Component* current = nullptr;
    Component** shared = &current;
    auto component_handler = [shared](LS::DynamicArray<LS::JSON::EventHandler>&,
                                      LS::JSON::Event const& event) -> bool {
        if (event.type == LS::JSON::EventType::HandlingStarted) {
            g_components.Append(Component{});
            *shared = &g_components.Last();
            return false;
        }
        return ReadComponentEvent(**shared, event);
    };
    bool too_many = false;
    auto root = [component_handler, &too_many](LS::DynamicArray<LS::JSON::EventHandler>& handlers,
                                               LS::JSON::Event const& event) -> bool {
        if (TooManyComponents(event, too_many)) return false;
        return LS::JSON::SetIfMatchingContainer(LS::JSON::EventType::ObjectStart, handlers, event, ""_s,
                                                LS::JSON::EventHandlerFunction(component_handler));
    };
    auto parsed = LS::JSON::Parse(body, LS::JSON::EventHandlerFunction(root), {});
    if (parsed.HasError()) return LS::Format("Bad response from server: {}"_s, parsed.GetError());
    if (too_many)
        return LS::Format("Bad response from server: the answer lists more than {} components."_s,
                          k_max_answer_components);
    LS::DynamicArray<char> problem = FindUnusableComponent(g_components);
    if (!problem.empty()) return LS::Format("Bad response from server: {}"_s, problem);
    return LS::DynamicArray<char>{};
}

namespace {

// An answer the URL session stopped reading: too long, or sent on to another server.
LS::DynamicArray<char> TRefusedAnswerText(LS::Error const& error) {
    if (error.type == &LS::url_code_type && error.code == Platform::k_url_error_data_length_exceeds_maximum)
        return LS::TFormat("Bad response from server: the answer is larger than {} MiB."_s,
                           Platform::k_data_task_body_limit >> 20);
    bool const redirect =
        error.code == 301 || error.code == 302 || error.code == 303 || error.code == 307 || error.code == 308;
    if (error.type == &LS::HttpCodeType() && redirect)
        return LS::TFormat("Bad response from server: the request was redirected to another server "
                           "(HTTP status {})."_s,
                           error.code);
    return LS::DynamicArray<char>(LS::TempAllocator());
}

void OnServerAnswer(PreparerContext context, LS::Outcome<LS::Span<char const>> const& result) {
    if (result.HasError()) {
        LS::Error const& error = result.GetError();
        if (LS::DynamicArray<char> const refused = TRefusedAnswerText(error); !refused.empty())
            AddError(context, refused);
        else if (error.type == &LS::HttpCodeType() && error.code == 401)
            AddError(context, "Incorrect username or password"_s);
        else if (error.type == &LS::HttpCodeType() && error.code == 404)
            AddError(context, "Invalid download ticket"_s);
        else
            AddError(context, LS::TFormat("{}"_s, error));
        return;
    }
    LS::DynamicArray<char> problem = ReadServerAnswer(result.Value());
    if (!problem.empty()) AddError(context, problem);
}

// Fixes the folder of a type met for the first time. False after reporting a failure.
bool ChooseInstallFolder(PreparerContext context, Component const& component) {
    auto& folder = g_install_paths[static_cast<usize>(component.type)];
    LS::Allocator& gpa = LS::GeneralPurposeAllocator::GlobalInstance();
    switch (component.type) {
    case ComponentType::Vst2_64:
        folder.Emplace(LS::DynamicAbsolutePath::CreateUnchecked(k_vst2_install_folder, gpa));
        break;
    case ComponentType::Vst2_32: {
        LS::DynamicAbsolutePath best = LS::BestDirectoryForVST(32, "nimbra32.dll"_s);
        folder.Emplace(LS::DynamicAbsolutePath::CreateUnchecked(best.Text(), gpa));
        break;
    }
    case ComponentType::Au:
        folder.Emplace(LS::DynamicAbsolutePath::CreateUnchecked(k_au_install_folder, gpa));
        break;
    case ComponentType::Library:
    case ComponentType::Presets: {
        bool const library = component.type == ComponentType::Library;
        auto location = library ? ElevatedPermissions::LibraryInstallLocation()
                                : ElevatedPermissions::PresetsInstallLocation();
        if (!location.path) {
            AddError(context, LS::TFormat(library ? "Failed to find a location for libraries: {}"_s
                                                  : "Failed to find a location for presets: {}"_s,
                                          location.error));
            return false;
        }
        folder.Emplace(LS::DynamicAbsolutePath::CreateUnchecked(*location.path, gpa));
        break;
    }
    }
    MarkInstallFolderUncreated(component.type);
    return true;
}

// The component's folder, fixed now or earlier, must be one the helper installs into, and it is
// created until that has succeeded once. False after reporting a failure.
bool PrepareInstallFolder(PreparerContext context, Component const& component) {
    auto& folder = g_install_paths[static_cast<usize>(component.type)];
    if (!folder && !ChooseInstallFolder(context, component)) return false;
    if (CheckInstallFolder(*folder, false) != InstallFolderFault::None) {
        AddError(context,
                 LS::TFormat("Cannot install the component \"{}\" into \"{}\": the installer installs "
                             "only below \"{}\" and below your home folder \"{}\". Please start the "
                             "installer again, and contact support if this happens again."_s,
                             component.TName(), LS::TEscapedText(folder->Text()), k_all_users_install_root,
                             LS::TEscapedText(THomeFolder())));
        // Asked for again by the next preparation.
        folder.Reset();
        return false;
    }
    LS::DynamicArray<char> const failed = TCreateInstallFolderIfNeeded(component);
    if (!failed.empty()) AddError(context, failed);
    return failed.empty();
}

// The downloads are handed to the helper, which takes files only from the home folder.
bool DownloadsFolderIsUsable(PreparerContext context) {
    auto downloads = LS::KnownDirectory(LS::KnownDirectories::Downloads, {});
    if (downloads.HasError()) {
        AddError(context,
                 LS::TFormat("Failed to gain access to your Downloads folder: {}"_s, downloads.GetError()));
        return false;
    }
    if (IsInsideHome(downloads.Value().Text())) return true;
    AddError(context,
             LS::TFormat("Your Downloads folder \"{}\" is not inside your home folder \"{}\", and the "
                         "installer can only install what it downloads there. Please set your Downloads "
                         "folder to a folder inside your home folder, then try again."_s,
                         LS::TEscapedText(downloads.Value().Text()), LS::TEscapedText(THomeFolder())));
    return false;
}

} // namespace

void RunPreparation(Preparer& preparer, ProgressWakeUp const& wake_up, LS::Span<char const> server_url) {
    PreparerContext const context{&preparer, &wake_up};
    LS::ScheduledCallback tick;
    tick.ScheduleOrRestartCallback(50, true, LS::Function<void()>([&wake_up] { wake_up(); }));

    LS::DynamicArray<char> body(LS::TempAllocator());
    LS::JSON::Writer writer;
    LS::JSON::InitWriter(&writer, &body, false);
    LS::JSON::WriteObjectBegin(&writer);
    if (!preparer.ticket.empty()) LS::JSON::WriteKeyValue(&writer, "ticket"_s, LS::ToSpan(preparer.ticket));
    LS::JSON::WriteKeyValue(&writer, "device"_s, static_cast<unsigned int>(LS::DeviceFingerprint()));
    LS::JSON::WriteObjectEnd(&writer);

    LS::WebSession* session = LS::WebPostRequest(
        server_url, body, LS::WebResultCallback([context](LS::Outcome<LS::Span<char const>> result) {
            OnServerAnswer(context, result);
        }),
        preparer.account);
    if (!session) {
        // The request never started, so no answer will come; say so rather than show no components.
        AddError(context, "Could not contact the download server. Please check your internet connection "
                          "and try again."_s);
        return;
    }
    LS::WaitForRequestCompletionAndDelete(session);
    if (preparer.state.load(std::memory_order_acquire) == WorkerState::Failed) return;

    if (!g_components.empty()) {
        LS::ScopedTempAllocatorUsage temp_scope;
        if (!DownloadsFolderIsUsable(context)) return;
    }
    for (Component& component : g_components) {
        LS::ScopedTempAllocatorUsage temp_scope;
        if (!PrepareInstallFolder(context, component)) return;
        component.destination = &g_install_paths[static_cast<usize>(component.type)];
        component.status = ElevatedPermissions::ShouldInstallComponent(component.TLibraryName(),
                                                                       component.version, component.type);
        component.selected = component.status != InstallStatus::AlreadyInstalled;
    }
    PublishWorkerState(preparer.state, WorkerState::Succeeded, wake_up);
}

void StartPreparation(Preparer& preparer, ProgressWakeUp const& wake_up, LS::Span<char const> server_url) {
    if (preparer.state.load(std::memory_order_acquire) == WorkerState::Running) return;
    // The previous thread publishes its state before it has fully ended, so the arrays it uses may
    // be cleared only after this wait.
    preparer.thread_returned.WaitUntilReturned();
    preparer.state.store(WorkerState::Running, std::memory_order_relaxed);
    g_errors.Clear();
    g_components.Clear();
    preparer.thread_returned.MarkStarting();
    LS::Thread thread;
    // The thread is detached and holds references to preparer and wake_up, so both must outlive
    // it.
    thread.Start(
        [&preparer, &wake_up, server_url] {
            RunPreparation(preparer, wake_up, server_url);
            preparer.thread_returned.MarkReturned();
        },
        "Preparer thread"_s);
    thread.Detach();
}
