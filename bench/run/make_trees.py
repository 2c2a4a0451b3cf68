#!/usr/bin/env python3
"""Makes a source tree of FILES files spread over FOLDERS folders, sizes 0 to
4 KiB, with fixed modification times, and an identical copy (times kept).

    make_trees.py DIR FILES FOLDERS
gives DIR/src and DIR/dst.
"""
import os
import random
import shutil
import subprocess
import sys


def main():
    base, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    src, dst = os.path.join(base, "src"), os.path.join(base, "dst")
    if os.path.isdir(src) and os.path.isdir(dst):
        return
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(src)
    rnd = random.Random(7)
    blob = bytes(rnd.getrandbits(8) for _ in range(8192))
    per = files // folders
    n = 0
    for d in range(folders):
        folder = os.path.join(src, "g%02d" % (d % 10), "d%04d" % d)
        os.makedirs(folder, exist_ok=True)
        count = per if d < folders - 1 else files - n
        for f in range(count):
            p = os.path.join(folder, "file%05d.dat" % f)
            size = rnd.randint(0, 4096)
            off = rnd.randint(0, 4096)
            with open(p, "wb") as out:
                out.write(blob[off:off + size])
            t = 1_100_000_000 + n * 2
            os.utime(p, (t, t))
            n += 1
    subprocess.check_call(["cp", "-a", src, dst])


if __name__ == "__main__":
    main()
