// A "_mac" file: code over platform/'s stand-ins for the system services, named so because its
// debug texts and tests carry this name (docs/ARCHITECTURE.md).
#include "installer_elevated_permissions_mac.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/ls_allocators.h"
#include "core/ls_errors_mac.h"
#include "core/ls_format.h"
#include "core/ls_json_writer.h"
#include "core/ls_shared_pointer.h"
#include "core/ls_string.h"
#include "nimbra_errors.h"
#include "platform/authorization.h"
#include "platform/dispatch.h"
#include "platform/file_manager.h"
#include "platform/xpc.h"

namespace ElevatedPermissions {

// Null until Initialise has got past the authorization and the helper's installation. Reply and
// event handlers record a connection error here under its mutex; once set it stays, so SendMessage
// returns it in place of later answers too.
XpcState* g_xpc = nullptr;

namespace {

using Text = LS::Span<char const>;
using String = LS::DynamicArray<char>;

constexpr char k_helper_label[] = "com.larkspindle.installerhelper";
constexpr char k_queue_label[] = "com.larkspindle.installerqueue";
constexpr i64 k_answer_time_limit_ns = 2000000000;
// How often a request that waits for its answer looks at its cancel flag.
constexpr i64 k_cancel_poll_ns = 50000000;

// Held for the life of the process once created.
Platform::AuthorizationRef g_authorization = nullptr;

// The note of the last start-up failure: an error's debug text must outlive the error, and
// start-up fails at most once per Initialise.
char g_start_failure_note[Platform::k_max_path + 512];

// A debug text that begins with what failed, so that the text shown says which program, folder
// or socket it was.
char const* StartFailureNote(char const* what, char const* debug_info) {
    snprintf(g_start_failure_note, sizeof g_start_failure_note, "%s%s", what, debug_info);
    return g_start_failure_note;
}

// How long a request waits. Questions wait at most two seconds; the requests that change the
// disk wait for their answer or a connection error, because a move can take minutes and what
// the clean-up would delete after a time-out might still be moving.
enum class Wait { TimeLimit, UntilAnswered };

void RecordConnectionError(Platform::xpc_object_t object) {
    LS::Error error;
    // XPC hands out these errors as fixed shared objects, hence the comparison by address.
    if (object == Platform::XPC_ERROR_CONNECTION_INTERRUPTED)
        error = CreateNimbraError(NimbraErrorCode::XpcConnectionInterrupted, LS_DEBUG_INFO);
    else if (object == Platform::XPC_ERROR_CONNECTION_INVALID)
        error = CreateNimbraError(NimbraErrorCode::XpcConnectionInvalid, LS_DEBUG_INFO);
    else
        error = CreateNimbraError(NimbraErrorCode::XpcUnknownError, LS_DEBUG_INFO);
    LS::ScopedMutexLock lock(g_xpc->mutex);
    g_xpc->error = error;
    g_xpc->has_error = true;
}

// What a request and its reply handler share. The handler may run after the request gave up,
// so the answer lives as long as either side holds it, and a late answer is dropped.
struct PendingAnswer {
    Platform::dispatch_semaphore_t semaphore = Platform::dispatch_semaphore_create(0);
    LS::Mutex mutex; // guards answer and abandoned
    // Filled on the handler's thread, perhaps after the request has returned, so it cannot use the
    // requesting thread's temporary memory.
    String answer{LS::GeneralPurposeAllocator::GlobalInstance()};
    bool abandoned = false;
    bool signal_on_error = false;

    ~PendingAnswer() { Platform::dispatch_release(semaphore); }
};

void HandleReply(PendingAnswer& pending, Platform::xpc_object_t reply) {
    Platform::xpc_type_t const type = Platform::xpc_get_type(reply);
    if (type == Platform::XPC_TYPE_ERROR) {
        RecordConnectionError(reply);
        // Wakes only requests without a time limit, which would otherwise wait for ever. A timed
        // question sleeps on until its limit and then gets an empty answer.
        if (pending.signal_on_error) Platform::dispatch_semaphore_signal(pending.semaphore);
        return;
    }
    if (type != Platform::XPC_TYPE_DICTIONARY) return;
    if (char const* text = Platform::xpc_dictionary_get_string(reply, "reply")) {
        LS::ScopedMutexLock lock(pending.mutex);
        if (!pending.abandoned) {
            pending.answer.Clear();
            pending.answer.Append(LS::FromNullTerminated(text));
        }
    }
    Platform::dispatch_semaphore_signal(pending.semaphore);
}

// Gives up on an answer that nobody waits for any more: the connection goes, so the helper stops
// after the request it is working on, and nothing is asked on it again in this process.
LS::Error DropConnection() {
    Platform::xpc_connection_cancel(g_xpc->connection);
    RecordConnectionError(Platform::XPC_ERROR_CONNECTION_INVALID);
    LS::ScopedMutexLock lock(g_xpc->mutex);
    return g_xpc->error;
}

// Waits for the answer without a limit, unless cancel is set first. True once answered.
bool WaitUnlessCancelled(Platform::dispatch_semaphore_t semaphore, std::atomic<bool> const* cancel) {
    if (!cancel) return Platform::dispatch_semaphore_wait(semaphore, Platform::DISPATCH_TIME_FOREVER) == 0;
    while (!cancel->load())
        if (Platform::dispatch_semaphore_wait(
                semaphore, Platform::dispatch_time(Platform::DISPATCH_TIME_NOW, k_cancel_poll_ns)) == 0)
            return true;
    return false;
}

LS::Outcome<String> SendMessage(Text json, Wait wait = Wait::TimeLimit,
                                std::atomic<bool> const* cancel = nullptr) {
    // Only reached before a successful Initialise by a caller's mistake: answer, do not crash.
    if (!g_xpc) return CreateNimbraError(NimbraErrorCode::XpcFailedToCreateConnection, LS_DEBUG_INFO);
    auto pending = LS::SharedPointer<PendingAnswer>::Create(LS::GeneralPurposeAllocator::GlobalInstance());
    pending->signal_on_error = wait == Wait::UntilAnswered;

    Platform::xpc_object_t message = Platform::xpc_dictionary_create_empty();
    {
        LS::ScopedTempAllocatorUsage scope;
        String data(json, LS::TempAllocator());
        data.Append('\0');
        Platform::xpc_dictionary_set_string(message, "data", data.data());
    }
    Platform::dispatch_queue_t queue =
        Platform::dispatch_queue_create(k_queue_label, DISPATCH_QUEUE_CONCURRENT);
    Platform::xpc_connection_send_message_with_reply(
        g_xpc->connection, message, queue,
        [pending](Platform::xpc_object_t reply) { HandleReply(*pending, reply); });
    Platform::xpc_release(message);
    Platform::dispatch_release(queue);

    bool answered;
    if (wait == Wait::TimeLimit) {
        answered = Platform::dispatch_semaphore_wait(
                       pending->semaphore,
                       Platform::dispatch_time(Platform::DISPATCH_TIME_NOW, k_answer_time_limit_ns)) == 0;
    } else {
        answered = WaitUnlessCancelled(pending->semaphore, cancel);
        if (!answered) {
            {
                LS::ScopedMutexLock lock(pending->mutex);
                pending->abandoned = true;
            }
            return DropConnection();
        }
    }
    if (answered) {
        {
            LS::ScopedMutexLock lock(g_xpc->mutex);
            if (g_xpc->has_error) return g_xpc->error;
        }
        LS::ScopedMutexLock lock(pending->mutex);
        return String(Text(pending->answer), LS::DefaultAllocator());
    }
    LS::LogError("Timed out waiting for XPC response"_s);
    LS::ScopedMutexLock lock(pending->mutex);
    pending->abandoned = true;
    return String(LS::DefaultAllocator());
}

LS::Optional<String> OptionalErrorString(LS::Outcome<String> outcome) {
    if (outcome.has_error) return LS::Format("{}"_s, outcome.error);
    if (Text(outcome.value) == "success"_s) return {};
    // The helper's texts quote paths, and entry names of archives among them.
    String shown(LS::DefaultAllocator());
    LS::AppendEscapedText(shown, Text(outcome.value));
    return shown;
}

// One request document, pretty as the helper expects it.
struct Message {
    // The writer keeps a pointer to this text, so a Message must stay where it is, and the span
    // from Finish is valid only while it lives. The memory is temporary, so callers open a
    // ScopedTempAllocatorUsage first.
    String text;
    LS::JSON::Writer writer;
    Message() : text(LS::TempAllocator()) {
        LS::JSON::InitWriter(&writer, &text, true);
        LS::JSON::WriteObjectBegin(&writer);
    }
    Text Finish() {
        LS::JSON::WriteObjectEnd(&writer);
        return text;
    }
};

InstallLocationResult LocationAnswer(Text key) {
    LS::ScopedTempAllocatorUsage scope;
    Message m;
    LS::JSON::WriteKeyValue(&m.writer, key, true);
    LS::Outcome<String> answer = SendMessage(m.Finish());
    InstallLocationResult result;
    if (!answer.has_error && LS::AbsolutePath::Create(Text(answer.value), LS::PathFormat::Unix).has_value) {
        result.path = String(Text(answer.value), LS::DefaultAllocator());
        return result;
    }
    LS::Optional<String> t = OptionalErrorString(static_cast<LS::Outcome<String>&&>(answer));
    if (t.has_value) result.error = static_cast<String&&>(t.value);
    return result;
}

} // namespace

LS::Outcome<void> Initialise() {
    Platform::AuthorizationItem right{Platform::kSMRightBlessPrivilegedHelper, 0, nullptr, 0};
    Platform::AuthorizationRights rights{1, &right};
    u32 const flags = Platform::kAuthorizationFlagInteractionAllowed |
                      Platform::kAuthorizationFlagExtendRights | Platform::kAuthorizationFlagPreAuthorize;
    Platform::AuthorizationRef authorization = nullptr;
    Platform::OSStatus const status = Platform::AuthorizationCreate(&rights, nullptr, flags, &authorization);
    if (status != Platform::errAuthorizationSuccess) {
        Platform::NSError const error{Platform::k_osstatus_domain, status};
        return LS::ErrorFromNSError(error, LS_DEBUG_INFO);
    }
    if (g_authorization) Platform::AuthorizationFree(g_authorization, 0);
    g_authorization = authorization;

    Platform::NSError bless_error{Platform::k_posix_domain, 0};
    if (!Platform::SMJobBless(Platform::kSMDomainSystemLaunchd, k_helper_label, authorization,
                              &bless_error)) {
        char const* what = Platform::HelperStartFailure(authorization);
        if (what[0] && bless_error.domain == Platform::k_posix_domain)
            return LS::CreateErrnoError(bless_error.code, StartFailureNote(what, LS_DEBUG_INFO));
        return LS::ErrorFromNSError(bless_error, LS_DEBUG_INFO);
    }

    LS::Span<u8> memory =
        LS::GeneralPurposeAllocator::GlobalInstance().AllocateRaw({}, sizeof(XpcState), alignof(XpcState));
    g_xpc = new (memory.m_data) XpcState;

    g_xpc->connection = Platform::xpc_connection_create_mach_service(
        k_helper_label, nullptr, Platform::XPC_CONNECTION_MACH_SERVICE_PRIVILEGED);
    if (!g_xpc->connection) {
        // Says where it was looked for; the code stays the product's own.
        char socket[Platform::k_max_path];
        if (!Platform::XpcServiceSocketPath(k_helper_label, socket, sizeof socket))
            return CreateNimbraError(NimbraErrorCode::XpcFailedToCreateConnection, LS_DEBUG_INFO);
        auto what = LS::TFormat("The helper tool cannot be reached at \"{}\""_s,
                                LS::TEscapedText(LS::FromNullTerminated(socket)));
        what.Append('\0');
        return CreateNimbraError(NimbraErrorCode::XpcFailedToCreateConnection,
                                 StartFailureNote(what.data(), LS_DEBUG_INFO));
    }

    Platform::xpc_connection_set_event_handler(g_xpc->connection, [](Platform::xpc_object_t event) {
        if (Platform::xpc_get_type(event) != Platform::XPC_TYPE_ERROR) return;
        LS::LogError("XPC error"_s);
        RecordConnectionError(event);
    });
    Platform::xpc_connection_resume(g_xpc->connection);

    String message;
    {
        LS::JSON::Writer writer;
        LS::JSON::InitWriter(&writer, &message, true);
        LS::JSON::WriteObjectBegin(&writer);
        LS::JSON::WriteKeyValue(&writer, "set home"_s, LS::FromNullTerminated(getenv("HOME")));
        LS::JSON::WriteObjectEnd(&writer);
    }
    (void)SendMessage(message);
    return LS::k_success;
}

InstallStatus ShouldInstallComponent(Text name, LS::Optional<LS::SemanticVersion<u8>> version,
                                     ComponentType type) {
    LS::ScopedTempAllocatorUsage scope;
    Message m;
    LS::JSON::WriteKeyObjectBegin(&m.writer, "should install"_s);
    LS::JSON::WriteKeyValue(&m.writer, "name"_s, name);
    if (version.has_value) {
        String text(LS::TempAllocator());
        AppendVersionText(text, version.value);
        LS::JSON::WriteKeyValue(&m.writer, "version"_s, Text(text));
    }
    // Sent as the enumerator's number, so renumbering ComponentType changes what the helper
    // receives.
    LS::JSON::WriteKeyValue(&m.writer, "type"_s, static_cast<int>(type));
    LS::JSON::WriteObjectEnd(&m.writer);
    LS::Outcome<String> const outcome = SendMessage(m.Finish());
    // Errors, time-outs and unknown answers all end in Install; only the exact texts "YesUpgrade"
    // and "No" give another status.
    if (outcome.has_error) return InstallStatus::Install;
    Text const answer = outcome.value;
    if (answer == "YesUpgrade"_s) return InstallStatus::Upgrade;
    if (answer == "No"_s) return InstallStatus::AlreadyInstalled;
    return InstallStatus::Install;
}

LS::Optional<String> CreateDirectory(LS::AbsolutePath folder) {
    LS::ScopedTempAllocatorUsage scope;
    Message m;
    LS::JSON::WriteKeyValue(&m.writer, "create directory"_s, Text(folder));
    return OptionalErrorString(SendMessage(m.Finish()));
}

LS::Optional<String> MoveFileOrDirectoryContents(LS::AbsolutePath from, LS::AbsolutePath to,
                                                 std::atomic<bool> const* cancel) {
    LS::ScopedTempAllocatorUsage scope;
    Message m;
    LS::JSON::WriteKeyObjectBegin(&m.writer, "move"_s);
    LS::JSON::WriteKeyValue(&m.writer, "from"_s, Text(from));
    LS::JSON::WriteKeyValue(&m.writer, "to"_s, Text(to));
    LS::JSON::WriteObjectEnd(&m.writer);
    return OptionalErrorString(SendMessage(m.Finish(), Wait::UntilAnswered, cancel));
}

InstallLocationResult LibraryInstallLocation() {
    return LocationAnswer("library location"_s);
}

InstallLocationResult PresetsInstallLocation() {
    return LocationAnswer("presets location"_s);
}

LS::Optional<String> Install(bool install_plugin, LS::Span<Nimbra::InstalledLibraryInfo> libraries,
                             std::atomic<bool> const* cancel) {
    LS::ScopedTempAllocatorUsage scope;
    Message m;
    LS::JSON::WriteKeyValue(&m.writer, "install plugin"_s, install_plugin);
    LS::JSON::WriteKeyArrayBegin(&m.writer, "install libraries"_s);
    for (Nimbra::InstalledLibraryInfo const& library : libraries) {
        LS::JSON::WriteObjectBegin(&m.writer);
        LS::JSON::WriteKeyValue(&m.writer, "name"_s, Text(library.name));
        LS::JSON::WriteKeyValue(&m.writer, "path"_s, Text(library.path));
        LS::JSON::WriteObjectEnd(&m.writer);
    }
    LS::JSON::WriteArrayEnd(&m.writer);
    return OptionalErrorString(SendMessage(m.Finish(), Wait::UntilAnswered, cancel));
}

bool ConnectionLost() {
    if (!g_xpc) return false;
    LS::ScopedMutexLock lock(g_xpc->mutex);
    return g_xpc->has_error;
}

namespace Testing {

void Reset() {
    if (!g_xpc) return;
    if (g_xpc->connection) {
        Platform::xpc_connection_cancel(g_xpc->connection);
        Platform::xpc_release(g_xpc->connection);
    }
    g_xpc->~XpcState();
    LS::GeneralPurposeAllocator::GlobalInstance().Free({reinterpret_cast<u8*>(g_xpc), sizeof(XpcState)});
    g_xpc = nullptr;
}

} // namespace Testing

} // namespace ElevatedPermissions
