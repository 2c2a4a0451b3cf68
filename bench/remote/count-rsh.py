#!/usr/bin/env python3
"""Stands between vellum-check and its --rsh command and counts the bytes
that cross the pipe each way: count-rsh.py COUNTS COMMAND... runs COMMAND
with the arguments vellum-check adds and writes "sent received" to COUNTS
when it ends."""
import os
import subprocess
import sys
import threading


def relay(source, sink, counts, index):
    while True:
        data = os.read(source, 65536)
        if not data:
            break
        counts[index] += len(data)
        os.write(sink, data)


def main():
    counts_path, command = sys.argv[1], sys.argv[2:]
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    counts = [0, 0]
    up = threading.Thread(target=lambda: (relay(0, child.stdin.fileno(), counts, 0),
                                          child.stdin.close()), daemon=True)
    up.start()
    relay(child.stdout.fileno(), 1, counts, 1)
    status = child.wait()
    with open(counts_path, "w") as out:
        out.write("%d %d\n" % (counts[0], counts[1]))
    sys.exit(status)


if __name__ == "__main__":
    main()
