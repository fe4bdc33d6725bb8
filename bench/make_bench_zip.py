#!/usr/bin/env python3
"""make_bench_zip.py <out.zip> <total MB> <entries> [top folder]: an archive of mixed data.

Every other entry is random (does not compress), the rest repeat short text (compresses well),
so that both inflating and plain copying are measured."""
import os
import random
import sys
import zipfile

out, total_mb, entries = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
top = sys.argv[4] + "/" if len(sys.argv) > 4 else ""
size = total_mb * 1024 * 1024 // entries
rng = random.Random(7)
text = b"".join(b"sample %d of a library, velocity layer %d\n" % (i, i % 127) for i in range(4096))
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for i in range(entries):
        if i % 2:
            data = os.urandom(size)
        else:
            data = (text * (size // len(text) + 1))[:size]
        z.writestr("%sfolder_%02d/sample_%04d.bin" % (top, i % 40, i), data)
