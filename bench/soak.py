#!/usr/bin/env python3
"""Soak of the price intake, loopback only, bounded in time.

Starts the built program (no window) in a scratch folder with a PMS sandbox,
then for --seconds (300 by default): two clients post 100-entry documents one
after another, one client asks /ping every 50 ms, one opens an idle connection
every 2 s and leaves it. Afterwards it waits for the loads to drain and checks:

- every document answered 200 was committed: its rows are all there, and the
  row count is exactly theirs (loading one twice would replace its rows, so
  that cannot show here); every other answer was 503, none of them loaded;
- /ping p99 under 50 ms;
- memory and open files at the end within 10 % of their value after the
  first minute (after the first fifth of a shorter run).

  bench/soak.py [--seconds N] [--program build/veltrin]
Exit status 1 when a check fails.
"""
import argparse
import json
import os
import socket
import sqlite3
import sys
import tempfile
import threading
import time

from intake_program import (DEFAULT_PROGRAM, ENTRIES, document, open_files, request, rss_kib,
                            start_program, stop_program)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share))] if ordered else 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--program", default=DEFAULT_PROGRAM)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="veltrin-soak-")
    try:
        process, port = start_program(args.program, folder)
    except RuntimeError as error:
        print(error, file=sys.stderr)
        return 1
    try:
        return soak(args.seconds, port, process.pid, folder)
    finally:
        stop_program(process)


def soak(seconds, port, pid, folder):
    lock = threading.Lock()
    accepted, refused, other = [], [], []
    pings = []
    idle = []
    next_number = [0]
    stop = threading.Event()

    def poster():
        while not stop.is_set():
            with lock:
                next_number[0] += 1
                number = next_number[0]
            try:
                status = request(port, "POST", "/load", document(number))
            except OSError as error:
                status = str(error)
            with lock:
                (accepted if status == 200 else refused if status == 503 else other).append(
                    (number, status))
            if status == 503:
                time.sleep(0.1)

    def pinger():
        while not stop.is_set():
            started = time.monotonic()
            try:
                ok = request(port, "GET", "/ping", timeout=10) == 200
            except OSError:
                ok = False
            with lock:
                pings.append(time.monotonic() - started if ok else float("inf"))
            time.sleep(0.05)

    def idler():
        while not stop.is_set():
            try:
                idle.append(socket.create_connection(("127.0.0.1", port)))
            except OSError:
                pass
            stop.wait(2)

    # Idle, with the sandbox opened by one document: what a drained intake goes back to.
    request(port, "POST", "/load", json.dumps({"prices": [
        {"date": "2026-03-01", "category": "W", "ratecode": "W", "price": 1, "guests": 2}]}))
    time.sleep(2)
    idle_rss = rss_kib(pid)
    threads = [threading.Thread(target=work) for work in (poster, poster, pinger, idler)]
    for thread in threads:
        thread.start()
    first_reading = min(60.0, seconds / 5)
    time.sleep(first_reading)
    early = (rss_kib(pid), open_files(pid))
    time.sleep(max(0.0, seconds - first_reading))
    stop.set()
    for thread in threads:
        thread.join()
    for connection in idle:
        connection.close()

    rows = -1
    for _ in range(600):  # the loads drain; the row count settles
        time.sleep(1)
        with sqlite3.connect(os.path.join(folder, "pms.db"), timeout=10) as database:
            now = database.execute("SELECT count(*) FROM pms_rates").fetchone()[0]
        if now == rows:
            break
        rows = now
    time.sleep(2)  # idle connections are dropped within the read time-out
    late = (rss_kib(pid), open_files(pid))

    expected_rows = len(accepted) * ENTRIES + 1  # and the idle measure's row
    with sqlite3.connect(os.path.join(folder, "pms.db"), timeout=10) as database:
        categories = {row[0] for row in database.execute("SELECT DISTINCT category FROM pms_rates")}
    lost = [number for number, _ in accepted if "D%d" % number not in categories]
    stray = [number for number, _ in refused if "D%d" % number in categories]
    p99 = percentile(pings, 0.99) * 1000
    print("%.0f s: %d documents answered 200, %d answered 503, %d otherwise"
          % (seconds, len(accepted), len(refused), len(other)))
    print("rows: %d, expected %d; accepted but missing: %d; refused but loaded: %d"
          % (rows, expected_rows, len(lost), len(stray)))
    print("/ping: %d answers, p50 %.1f ms, p99 %.1f ms"
          % (len(pings), percentile(pings, 0.5) * 1000, p99))
    print("memory idle %d KiB, after the first minute %d KiB, drained at the end %d KiB; "
          "open files %d -> %d" % (idle_rss, early[0], late[0], early[1], late[1]))
    checks = {
        "every 200 committed, all its rows there": rows == expected_rows and not lost,
        "every other answer 503": not other and not stray,
        "/ping p99 under 50 ms": p99 < 50,
        "memory within 10 %": late[0] <= early[0] * 1.1,
        "open files within 10 %": late[1] <= max(early[1] * 1.1, early[1] + 1),
    }
    for name, passed in checks.items():
        print("%s: %s" % ("ok" if passed else "FAILED", name))
    return 0 if all(checks.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
