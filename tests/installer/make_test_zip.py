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
    elif kind in ("empty_name", "slash_only", "dot_only"):
        name = {"empty_name": "", "slash_only": "/", "dot_only": "."}[kind]
        write(out, [("ok.txt", b"fine"), (name, b"29 bytes of a would-be library")])
    elif kind == "duplicate":
        import warnings
        warnings.simplefilter("ignore")
        write(out, [("a/same.txt", b"first"), ("b.txt", b"other"), ("a/same.txt", b"second")])
    elif kind == "long_name":
        # 20 000 folder levels: a 40 KB name.
        write(out, [("d/" * 20000 + "f.txt", b"deep")])
    elif kind == "zero_bytes":
        open(out, "wb").close()
    elif kind == "short":
        open(out, "wb").write(b"PK\x05\x06" + b"\0" * 17)
    elif kind == "longer_than_claimed":
        # Deflated zeros whose headers claim 1 KiB: the data holds 8 MiB.
        write(out, [("first.txt", b"first entry"), ("zeros.bin", b"\0" * (8 << 20))])
        data = bytearray(open(out, "rb").read())
        local = data.find(b"PK\x03\x04", data.find(b"zeros.bin") - 30)
        central = data.find(b"PK\x01\x02", data.rfind(b"zeros.bin") - 46)
        struct.pack_into("<I", data, local + 22, 1024)
        struct.pack_into("<I", data, central + 24, 1024)
        open(out, "wb").write(bytes(data))
    elif kind == "stored_zeros":
        # stored_zeros <out> <MiB>: one stored entry of zeros, the archive written sparse.
        size = int(sys.argv[3]) << 20
        crc = 0
        block = b"\0" * (1 << 20)
        for _ in range(size >> 20):
            crc = zlib.crc32(block, crc)
        name = b"zeros.bin"
        with open(out, "wb") as f:
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, crc, size, size, len(name), 0))
            f.write(name)
            f.seek(size, 1)
            central = f.tell()
            f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, crc, size, size,
                                len(name), 0, 0, 0, 0, 0, 0))
            f.write(name)
            end = f.tell()
            f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, end - central, central, 0))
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
