#!/usr/bin/env python3
"""A stand-in desktop notification service for the end-to-end tests.

Owns org.freedesktop.Notifications on the session bus given in DBUS_SESSION_BUS_ADDRESS (a
"unix:path=" or "unix:abstract=" address), answers GetServerInformation, GetCapabilities and
CloseNotification, and appends one JSON line {"summary", "body"} per Notify call to the file named
on the command line. It speaks just enough of the D-Bus wire format for that, so that the tests
need no D-Bus library.
"""
import json
import os
import socket
import struct
import sys

NAME = "org.freedesktop.Notifications"


def pad(data, alignment):
    return data + b"\0" * (-len(data) % alignment)


class Writer:
    def __init__(self):
        self.data = b""

    def align(self, n):
        self.data = pad(self.data, n)

    def byte(self, v):
        self.data += bytes([v])

    def u32(self, v):
        self.align(4)
        self.data += struct.pack("<I", v)

    def string(self, s, kind="s"):
        raw = s.encode()
        if kind == "g":
            self.data += bytes([len(raw)]) + raw + b"\0"
        else:
            self.u32(len(raw))
            self.data += raw + b"\0"


class Reader:
    def __init__(self, data, offset=0):
        self.data = data
        self.pos = offset

    def align(self, n):
        self.pos += -self.pos % n

    def byte(self):
        v = self.data[self.pos]
        self.pos += 1
        return v

    def u32(self):
        self.align(4)
        v = struct.unpack_from("<I", self.data, self.pos)[0]
        self.pos += 4
        return v

    def string(self):
        n = self.u32()
        s = self.data[self.pos:self.pos + n].decode("utf-8", "replace")
        self.pos += n + 1
        return s

    def signature(self):
        n = self.byte()
        s = self.data[self.pos:self.pos + n].decode()
        self.pos += n + 1
        return s

    def variant(self):
        kind = self.signature()
        if kind in "sog":
            return self.signature() if kind == "g" else self.string()
        if kind == "u":
            return self.u32()
        raise ValueError(f"unexpected header variant {kind}")


def message(kind, serial, fields, signature="", body=b""):
    """kind 1 call, 2 reply; fields: list of (code, type letter, value)."""
    w = Writer()
    for code, letter, value in fields:
        w.align(8)
        w.byte(code)
        w.string(letter, "g")
        if letter == "u":
            w.u32(value)
        else:
            w.string(value, letter)
    if signature:
        w.align(8)
        w.byte(8)
        w.string("g", "g")
        w.string(signature, "g")
    header_fields = w.data
    head = struct.pack("<cBBBII", b"l", kind, 0, 1, len(body), serial) + struct.pack("<I", len(header_fields))
    return pad(head + header_fields, 8) + body


def connect(address):
    path = None
    for part in address.split(";"):
        if not part.startswith("unix:"):
            continue
        keys = dict(kv.split("=", 1) for kv in part[5:].split(","))
        if "path" in keys:
            path = keys["path"]
        elif "abstract" in keys:
            path = "\0" + keys["abstract"]
        if path:
            break
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    s.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
    reply = b""
    while not reply.endswith(b"\r\n"):
        reply += s.recv(1)
    if not reply.startswith(b"OK"):
        raise RuntimeError("bus refused the authentication")
    s.sendall(b"BEGIN\r\n")
    return s


def read_message(s, buffer):
    while True:
        if len(buffer) >= 16:
            body_length, _, fields_length = struct.unpack_from("<III", buffer, 4)
            header_end = 16 + fields_length
            total = header_end + (-header_end % 8) + body_length
            if len(buffer) >= total:
                return buffer[:total], buffer[total:]
        chunk = s.recv(65536)
        if not chunk:
            return None, buffer
        buffer += chunk


def parse(msg):
    kind, _, _, body_length, serial, fields_length = struct.unpack_from("<BBBIII", msg, 1)
    r = Reader(msg, 16)
    fields = {}
    while r.pos < 16 + fields_length:
        r.align(8)
        code = r.byte()
        fields[code] = r.variant()
    body_start = 16 + fields_length
    body_start += -body_start % 8
    return kind, serial, fields, msg[body_start:body_start + body_length]


def main():
    log_path = sys.argv[1]
    s = connect(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    serial = 0

    def send(kind, fields, signature="", body=b""):
        nonlocal serial
        serial += 1
        s.sendall(message(kind, serial, fields, signature, body))
        return serial

    bus = [(1, "o", "/org/freedesktop/DBus"), (2, "s", "org.freedesktop.DBus"), (6, "s", "org.freedesktop.DBus")]
    send(1, bus + [(3, "s", "Hello")])
    w = Writer()
    w.string(NAME)
    w.u32(4)  # DO_NOT_QUEUE
    send(1, bus + [(3, "s", "RequestName")], "su", w.data)

    buffer = b""
    while True:
        msg, buffer = read_message(s, buffer)
        if msg is None:
            return 0
        kind, their_serial, fields, body = parse(msg)
        if kind == 2 and fields.get(5) == 2:  # the RequestName reply: the name is ours
            with open(log_path + ".ready", "w") as f:
                f.write("ready\n")
        if kind != 1 or fields.get(2) != NAME:
            continue
        member, sender = fields.get(3), fields.get(7)
        reply = [(5, "u", their_serial), (6, "s", sender)]
        w = Writer()
        if member == "GetServerInformation":
            for text in ("test notifier", "nimbra", "1.0", "1.2"):
                w.string(text)
            send(2, reply, "ssss", w.data)
        elif member == "GetCapabilities":
            array = Writer()
            array.string("body")
            w.u32(len(array.data))
            w.data += array.data
            send(2, reply, "as", w.data)
        elif member == "Notify":
            r = Reader(body)
            r.string()  # application name
            r.u32()  # replaces id
            r.string()  # icon
            summary, text = r.string(), r.string()
            with open(log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps({"summary": summary, "body": text}, ensure_ascii=False) + "\n")
            w.u32(1)
            send(2, reply, "u", w.data)
        else:
            send(2, reply)


if __name__ == "__main__":
    sys.exit(main())
