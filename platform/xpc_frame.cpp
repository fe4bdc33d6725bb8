/*
 * Packs a dictionary's entries and ids into one length-prefixed block of bytes and unpacks it
 * again, and moves such blocks over a stream socket. Reading takes the four size bytes, refuses a
 * size out of range, then fetches the body and passes it to the decoder, which copies the texts
 * into malloc'd entries. Encoding builds the whole frame in memory before anything is sent. The
 * caller owns both the encoded frame and the decoded entries; running out of memory aborts the
 * process.
 */
#include "platform/xpc_frame.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/socket.h>

#include "platform/copy_text.h"

namespace Platform {

namespace {

void Put32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<u8>(v >> (8 * i));
}
void Put64(u8* p, u64 v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<u8>(v >> (8 * i));
}
u32 Get32(u8 const* p) {
    u32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<u32>(p[i]) << (8 * i);
    return v;
}
u64 Get64(u8 const* p) {
    u64 v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<u64>(p[i]) << (8 * i);
    return v;
}

// Id, reply-to id, flags and entry count: 21 bytes, with the flags at offset 16 and the count at
// 17.
constexpr usize k_body_header = 8 + 8 + 1 + 4;

// Reads one sized text at pos; false when it overruns the body or holds a NUL.
bool ReadText(u8 const* body, usize size, usize& pos, char*& out) {
    // pos never passes size, so the subtraction cannot wrap; comparing n with what is left avoids
    // computing pos + n.
    if (size - pos < 4) return false;
    u32 const n = Get32(body + pos);
    pos += 4;
    if (n > size - pos || memchr(body + pos, 0, n)) return false;
    out = CopyText(reinterpret_cast<char const*>(body + pos), n);
    if (!out) abort();
    pos += n;
    return true;
}

bool ReadAll(int fd, u8* data, usize size) {
    while (size) {
        ssize_t const n = recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 is the peer's end of stream and fails even between two frames.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<usize>(n);
    }
    return true;
}

} // namespace

void FreeXpcFrameEntries(XpcFrameContents& contents) {
    for (u32 i = 0; i < contents.count; ++i) {
        free(contents.entries[i].key);
        free(contents.entries[i].value);
    }
    free(contents.entries);
    contents.entries = nullptr;
    contents.count = 0;
    contents.capacity = 0;
}

u8* EncodeXpcFrame(XpcFrameContents const& contents, u64 id, bool wants_reply, usize& frame_size) {
    usize body = k_body_header;
    for (u32 i = 0; i < contents.count; ++i) {
        body += 8 + strlen(contents.entries[i].key) + strlen(contents.entries[i].value);
        // Checking after each entry keeps the sum small, so the casts to u32 below lose nothing.
        if (body > k_xpc_max_frame_size) return nullptr;
    }
    auto* frame = static_cast<u8*>(malloc(4 + body));
    if (!frame) abort();
    Put32(frame, static_cast<u32>(body));
    u8* p = frame + 4;
    Put64(p, id);
    Put64(p + 8, contents.reply_to);
    p[16] = wants_reply ? 1 : 0;
    Put32(p + 17, contents.count);
    p += k_body_header;
    for (u32 i = 0; i < contents.count; ++i) {
        for (char const* text : {contents.entries[i].key, contents.entries[i].value}) {
            usize const n = strlen(text);
            Put32(p, static_cast<u32>(n));
            memcpy(p + 4, text, n);
            p += 4 + n;
        }
    }
    frame_size = 4 + body;
    return frame;
}

bool DecodeXpcFrameBody(u8 const* body, usize size, XpcFrameContents& out) {
    if (size < k_body_header || body[16] > 1) return false;
    out.id = Get64(body);
    out.reply_to = Get64(body + 8);
    out.wants_reply = body[16] == 1;
    u32 const count = Get32(body + 17);
    usize pos = k_body_header;
    // An entry takes at least its two size fields, 8 bytes: a 37-byte body can hold (37 - 21) / 8
    // = 2 at most. This bounds the calloc by the bytes really received.
    bool ok = count <= (size - pos) / 8;
    if (ok) {
        // calloc may return null for a count of 0, which would pass for exhausted memory.
        out.entries = static_cast<XpcEntry*>(calloc(count ? count : 1, sizeof(XpcEntry)));
        if (!out.entries) abort();
        out.capacity = count;
    }
    for (u32 i = 0; ok && i < count; ++i) {
        XpcEntry e{nullptr, nullptr};
        ok = ReadText(body, size, pos, e.key) && ReadText(body, size, pos, e.value);
        if (ok) {
            out.entries[out.count++] = e;
        } else {
            // The key may have been read before the value failed; it is not in the array yet, so
            // the cleanup below would miss it.
            free(e.key);
        }
    }
    // Bytes left over after the last entry also make the body malformed.
    if (!ok || pos != size) {
        FreeXpcFrameEntries(out);
        return false;
    }
    return true;
}

bool ReadXpcFrame(int fd, XpcFrameContents& out) {
    u8 header[4];
    if (!ReadAll(fd, header, 4)) return false;
    u32 const size = Get32(header);
    if (size > k_xpc_max_frame_size || size < k_body_header) return false;
    auto* body = static_cast<u8*>(malloc(size));
    if (!body) abort();
    bool const ok = ReadAll(fd, body, size) && DecodeXpcFrameBody(body, size, out);
    free(body);
    return ok;
}

bool WriteXpcFrame(int fd, u8 const* frame, usize size) {
    while (size) {
        // Without MSG_NOSIGNAL a peer that has hung up would raise SIGPIPE instead of an error
        // return.
        ssize_t const n = send(fd, frame, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        frame += n;
        size -= static_cast<usize>(n);
    }
    return true;
}

namespace Testing {

bool FrameBodyIsMessage(u8 const* body, usize size) {
    XpcFrameContents contents;
    bool const ok = size <= k_xpc_max_frame_size && DecodeXpcFrameBody(body, size, contents);
    FreeXpcFrameEntries(contents);
    return ok;
}

} // namespace Testing

} // namespace Platform
