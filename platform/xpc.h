#pragma once
// XPC stand-ins over Unix-domain stream sockets. A service is a socket named after it; a message
// is a dictionary of string values. Each frame carries its own id and the id of the message it
// answers, so a reply always reaches its own request, and one for a request that is no longer
// pending is dropped. The peer's credentials are checked on both sides: a privileged service
// must run as root (our own user in the sandbox build), and a listener accepts one user only.
#include <functional>

#include "core/ls_types.h"

#include "platform/dispatch.h"

namespace Platform {

enum class XpcType : u8 { Dictionary, Error, Connection };
using xpc_type_t = XpcType;
inline constexpr XpcType XPC_TYPE_DICTIONARY = XpcType::Dictionary;
inline constexpr XpcType XPC_TYPE_ERROR = XpcType::Error;
inline constexpr XpcType XPC_TYPE_CONNECTION = XpcType::Connection;

struct XpcObject;
using xpc_object_t = XpcObject*;
using xpc_connection_t = XpcObject*;
using xpc_handler_t = std::function<void(xpc_object_t)>;

// The error objects. They live for the whole process; retain and release do nothing to them.
// Interrupted: the peer went away (the next message connects again). Invalid: the service cannot
// be reached, or the connection was cancelled; nothing is sent on it any more.
extern xpc_object_t const XPC_ERROR_CONNECTION_INTERRUPTED;
extern xpc_object_t const XPC_ERROR_CONNECTION_INVALID;
// A message that does not fit in one frame.
extern xpc_object_t const XPC_ERROR_MESSAGE_TOO_LARGE;
inline constexpr char XPC_ERROR_KEY_DESCRIPTION[] = "XPCErrorDescription";

inline constexpr u64 XPC_CONNECTION_MACH_SERVICE_LISTENER = 1;
inline constexpr u64 XPC_CONNECTION_MACH_SERVICE_PRIVILEGED = 2;

xpc_type_t xpc_get_type(xpc_object_t object);
xpc_object_t xpc_retain(xpc_object_t object);
void xpc_release(xpc_object_t object);

xpc_object_t xpc_dictionary_create_empty();
// A later value for the same key replaces the earlier one.
void xpc_dictionary_set_string(xpc_object_t dictionary, char const* key, char const* value);
// The value, or null when the key is missing. Error objects answer XPC_ERROR_KEY_DESCRIPTION.
char const* xpc_dictionary_get_string(xpc_object_t dictionary, char const* key);
usize xpc_dictionary_get_count(xpc_object_t dictionary);
// An empty dictionary that answers request, or null when request expects no answer.
xpc_object_t xpc_dictionary_create_reply(xpc_object_t request);
// The connection a received message came on (not retained), or null.
xpc_connection_t xpc_dictionary_get_remote_connection(xpc_object_t message);

// Without LISTENER: connects to the service at once (null when it cannot be reached or its user
// is not the one required). With LISTENER: binds the service's socket (null when that fails);
// each accepted peer reaches the event handler as a connection object, which the handler sets up
// and resumes. The queue is only recorded.
xpc_connection_t xpc_connection_create_mach_service(char const* name, dispatch_queue_t target_queue,
                                                    u64 flags);
// Set once, before resume. Receives the messages that are no replies and the error objects.
void xpc_connection_set_event_handler(xpc_connection_t connection, xpc_handler_t&& handler);
void xpc_connection_resume(xpc_connection_t connection);
void xpc_connection_send_message(xpc_connection_t connection, xpc_object_t message);
// The handler runs once: with the reply, or with an error object when the connection fails
// before the reply came.
void xpc_connection_send_message_with_reply(xpc_connection_t connection, xpc_object_t message,
                                            dispatch_queue_t queue, xpc_handler_t&& handler);
// Closes the connection; pending replies and the event handler get XPC_ERROR_CONNECTION_INVALID.
// Waits for the connection's threads unless called from one of them.
void xpc_connection_cancel(xpc_connection_t connection);
// The other side's user and process as the kernel reported them, -1 when not connected.
i64 xpc_connection_get_euid(xpc_connection_t connection);
i64 xpc_connection_get_pid(xpc_connection_t connection);
// The one user whose connections a listener accepts; the default is the listener's own user.
void xpc_listener_set_allowed_client_uid(xpc_connection_t listener, u32 uid);

// The socket standing for a service: "socket" in the service's folder. A path longer than a
// socket address holds is bound and connected through a descriptor of that folder.
inline constexpr char k_xpc_socket_name[] = "socket";
// The socket path standing for a service (< PATH_MAX bytes); false when it cannot be named.
bool XpcServiceSocketPath(char const* name, char* out, usize size);
// The user a privileged service must run as.
u32 XpcRequiredServiceUid();

// The sandbox build's root folder: below XDG_DATA_HOME, else below HOME's data folder.
bool DefaultSandboxRoot(char (&out)[4096]);
// The folder of a service's socket (default: a folder named after the service in /run; in the
// sandbox build in XDG_RUNTIME_DIR, else in "run" below the sandbox root). A helper is told its
// client's folder; tests keep their sockets in their own folders.
void SetXpcServiceDirectory(char const* directory); // null restores the default

namespace Testing {
// Tests may run a privileged service as any user.
void SetXpcRequiredServiceUid(i64 uid); // -1 restores the default
} // namespace Testing

} // namespace Platform
