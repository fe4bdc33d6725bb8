"""The helper's wire format, spoken as its client would."""
import socket
import struct

LABEL = "com.larkspindle.installerhelper"


def frame(fields, ident, wants_reply=True):
    body = struct.pack("<QQBI", ident, 0, 1 if wants_reply else 0, len(fields))
    for key, value in fields.items():
        for text in (key.encode(), value.encode()):
            body += struct.pack("<I", len(text)) + text
    return struct.pack("<I", len(body)) + body


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(sock):
    header = read_exact(sock, 4)
    if header is None:
        return None
    (size,) = struct.unpack("<I", header)
    body = read_exact(sock, size)
    if body is None:
        return None
    _, reply_to, _, count = struct.unpack("<QQBI", body[:21])
    pos, fields = 21, {}
    for _ in range(count):
        texts = []
        for _ in range(2):
            (n,) = struct.unpack("<I", body[pos:pos + 4])
            texts.append(body[pos + 4:pos + 4 + n].decode(errors="replace"))
            pos += 4 + n
        fields[texts[0]] = texts[1]
    return reply_to, fields


class Client:
    def __init__(self, path, timeout=30):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.next_id = 1

    def ask(self, data):
        """The helper's answer to one request text, or None when the connection ended."""
        ident = self.next_id
        self.next_id += 1
        self.sock.sendall(frame({"data": data}, ident))
        while True:
            got = read_frame(self.sock)
            if got is None:
                return None
            if got[0] == ident:
                return got[1].get("reply")

    def close(self):
        self.sock.close()
