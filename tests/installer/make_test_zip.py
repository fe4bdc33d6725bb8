#!/usr/bin/env python3
"""Writes one of the test archives: make_test_zip.py <kind> <output path> [arguments].

Built with zipfile so that hostile entry names are stored as given."""
import random
import struct
import sys
import zipfile
import zlib


def write(path, entries, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = compression
            z.writestr(info, data)


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "nested":
        write(out, [("top.txt", b"top level\n"), ("a/b/c.txt", b"deep file " * 100),
                    ("a/empty.txt", b""), ("d/", b""), ("d/e.bin", bytes(range(256)) * 64)])
    elif kind == "library":
        # A library archive: one top folder (argv[3]) holding a few files.
        top = sys.argv[3]
        write(out, [(top + "/a.ndata", b"library data a"), (top + "/sub/b.ndata", b"b" * 5000)])
    elif kind == "empty":
        write(out, [])
    elif kind == "dotdot":
        write(out, [("ok.txt", b"fine"), ("../escape.txt", b"escaped")])
    elif kind == "dotdot_middle":
        write(out, [("a/../../escape.txt", b"escaped")])
    elif kind == "dotdot_backslash":
        write(out, [("a\\..\\..\\escape.txt", b"escaped")])
    elif kind == "absolute":
        write(out, [("/abs.txt", b"absolute name")])
    elif kind == "symlink":
        with zipfile.ZipFile(out, "w") as z:
            info = zipfile.ZipInfo("link")
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
            z.writestr(info, "../canary.txt")
            z.writestr("after_link/x.txt", b"written through the link?")
    elif kind == "truncated":
        write(out, [("a.bin", bytes(range(256)) * 400)])
        data = open(out, "rb").read()
        open(out, "wb").write(data[: len(data) // 2])
    elif kind == "crc":
        write(out, [("first.txt", b"first entry"), ("second.txt", b"second entry data")],
              zipfile.ZIP_STORED)
        data = bytearray(open(out, "rb").read())
        at = data.find(b"second entry data")
        data[at] ^= 0xFF
        open(out, "wb").write(bytes(data))
    elif kind == "big_claim":
        # A stored entry whose headers claim 4 GiB while the archive holds a few bytes.
        write(out, [("huge.bin", b"tiny")], zipfile.ZIP_STORED)
        data = bytearray(open(out, "rb").read())
        local = data.find(b"PK\x03\x04")
        central = data.find(b"PK\x01\x02")
        struct.pack_into("<I", data, local + 22, 0xFFFFFFFE)
        struct.pack_into("<I", data, central + 24, 0xFFFFFFFE)
        open(out, "wb").write(bytes(data))
    elif kind == "bomb":
        # Expands to far more than it holds: many entries of compressible zeros.
        block = b"\0" * (16 << 20)
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
            for i in range(int(sys.argv[3]) if len(sys.argv) > 3 else 8):
                z.writestr("zeros_%d.bin" % i, block)
    elif kind == "mixed":
        # mixed <out> <files> <total bytes> [seed] [top folder]: a library of files in a few
        # folders, every other one random (stored as deflate finds it), the rest compressible text.
        count, total = int(sys.argv[3]), int(sys.argv[4])
        rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 1)
        top = sys.argv[6] + "/" if len(sys.argv) > 6 else ""
        size = max(1, total // count)
        words = [b"sample", b"velocity", b"layer", b"release", b"legato", b"round", b"robin"]
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
            for i in range(count):
                if i % 2:
                    data = rng.randbytes(size)
                else:
                    line = b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
                    data = (line * (size // len(line) + 1))[:size]
                z.writestr(top + "folder_%02d/file_%04d.%s" % (i % 10, i, "ndata" if i % 2 else "txt"), data)
    else:
        sys.exit("unknown kind " + kind)


if __name__ == "__main__":
    main()
