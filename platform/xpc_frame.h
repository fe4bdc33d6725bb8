#pragma once
// The XPC stand-ins' wire format. A frame is a u32 body size, then the body: u64 id, u64 reply-to
// id, u8 flags (1: wants a reply), u32 entry count, and per entry u32 key size, key, u32 value
// size, value. Little-endian. Texts hold no NUL: they are C strings on both sides.
#include "core/ls_types.h"

namespace Platform {

// The largest frame body either side accepts; a peer that announces more is disconnected.
inline constexpr u32 k_xpc_max_frame_size = 1u << 20;

struct XpcEntry {
    char* key; // both malloc'd
    char* value;
};

// What one frame carries: a dictionary's entries and the ids around them.
struct XpcFrameContents {
    XpcEntry* entries = nullptr; // malloc'd
    u32 count = 0;
    u32 capacity = 0;
    u64 id = 0;       // the sender's id of a received message
    u64 reply_to = 0; // the id of the request this message answers
    bool wants_reply = false;
};
// Frees the entries and leaves the contents empty.
void FreeXpcFrameEntries(XpcFrameContents& contents);

// A malloc'd frame, size included, sent under the given id; null when the body would exceed the
// limit.
u8* EncodeXpcFrame(XpcFrameContents const& contents, u64 id, bool wants_reply, usize& frame_size);
// Fills out (which must be empty) from a frame body; false, with out left empty, when the body is
// malformed.
bool DecodeXpcFrameBody(u8 const* body, usize size, XpcFrameContents& out);
// One frame from a stream socket; false at the end of the stream, on a read error or on a frame
// that breaks the format.
bool ReadXpcFrame(int fd, XpcFrameContents& out);
// False when the socket failed before the whole frame was written.
bool WriteXpcFrame(int fd, u8 const* frame, usize size);

namespace Testing {
// Whether a frame body (the bytes after its size) reads as a message; for the fuzzer.
bool FrameBodyIsMessage(u8 const* body, usize size);
} // namespace Testing

} // namespace Platform
