#!/usr/bin/env python3
"""/ping from an allowed client while many idle connections are open.

Starts the built program (no window) in a scratch folder, opens --idle
connections (1,000 by default) that send nothing, then asks /ping --pings
times and prints the answers' p50 and p99 and the program's memory. The
program keeps at most 256 connections open: the oldest idle ones are dropped
to make room. Targets: p99 within 50 ms, memory under 64 MB.

  bench/idle_connections.py [--idle N] [--pings N] [--program build/veltrin]
"""
import argparse
import resource
import socket
import sys
import tempfile
import time

from intake_program import DEFAULT_PROGRAM, request, rss_kib, start_program, stop_program


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--idle", type=int, default=1000)
    parser.add_argument("--pings", type=int, default=200)
    parser.add_argument("--program", default=DEFAULT_PROGRAM)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, args.idle + 256)), hard))
    folder = tempfile.mkdtemp(prefix="veltrin-idle-")
    try:
        process, port = start_program(args.program, folder)
    except RuntimeError as error:
        print(error, file=sys.stderr)
        return 1
    try:
        idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(args.idle)]
        time.sleep(0.5)  # the program takes them all in
        times = []
        for _ in range(args.pings):
            started = time.monotonic()
            status = request(port, "GET", "/ping", timeout=10)
            times.append((time.monotonic() - started) * 1000 if status == 200 else float("inf"))
        memory = rss_kib(process.pid) / 1024
        times.sort()
        p50 = times[len(times) // 2]
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
        print("%d idle connections: /ping p50 %.1f ms, p99 %.1f ms; memory %.1f MB"
              % (len(idle), p50, p99, memory))
        for connection in idle:
            connection.close()
        return 0 if p99 <= 50 and memory < 64 else 1
    finally:
        stop_program(process)


if __name__ == "__main__":
    sys.exit(main())
