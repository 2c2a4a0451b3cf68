#!/usr/bin/env python3
"""Stands between vellum-check and its --rsh command and delays every byte
by MS milliseconds in each direction, as a link with that latency would
(for a kernel without netem): delay-rsh.py MS COMMAND..."""
import collections
import os
import subprocess
import sys
import threading
import time


def relay(source, sink, delay, close=None):
    queue = collections.deque()
    ready = threading.Condition()
    done = [False]

    def write():
        while True:
            with ready:
                while not queue and not done[0]:
                    ready.wait()
                if not queue:
                    break
                due, data = queue.popleft()
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            os.write(sink, data)
        if close:
            close()

    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    while True:
        data = os.read(source, 65536)
        with ready:
            if not data:
                done[0] = True
                ready.notify()
                break
            queue.append((time.monotonic() + delay, data))
            ready.notify()
    writer.join()


def main():
    delay, command = float(sys.argv[1]) / 1000.0, sys.argv[2:]
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    up = threading.Thread(target=relay, args=(0, child.stdin.fileno(), delay, child.stdin.close),
                          daemon=True)
    up.start()
    relay(child.stdout.fileno(), 1, delay)
    sys.exit(child.wait())


if __name__ == "__main__":
    main()
