#!/usr/bin/env python3
"""Memory the program holds for price documents waiting to be loaded.

The program: started (no window) in a fresh scratch folder with a PMS sandbox,
as bench/soak.py does. Its sandbox file is locked by this script (an exclusive
SQLite transaction), so every load waits for the lock and the documents pile
up in the intake's backlog. Eight clients then post --documents documents of
--entries entries each (2,000 by default, keys of their own), one connection
per request; a 503 ("send again") is counted, not sent again. The resident
size is sampled every 20 ms while they post and for a second after. Then the
lock is released and the program is stopped with SIGTERM at once: the time
until it has ended, and the rows in the sandbox afterwards, which must be
exactly the documents answered 200 times --entries (a stop loads what it
accepted).

Printed: the documents answered 200 and 503, the bodies' total size, the
peak resident size above the program's idle size (after a few /ping), against
the backlog's bound of 64 MiB, and the stop's time.

  bench/backlog_memory.py [--documents N] [--entries E] [--program build/veltrin]
Exit status 1 when the program fails or a row count is wrong.
"""
import argparse
import concurrent.futures
import json
import os
import sqlite3
import sys
import tempfile
import threading
import time

from intake_program import DEFAULT_PROGRAM, request, rss_kib, start_program, stop_program

BOUND_MIB = 64


def document(number, entries):
    return json.dumps({"prices": [
        {"date": "2026-03-01", "category": "D%d" % number, "ratecode": "R%d" % e,
         "price": 100 + e, "guests": 2} for e in range(entries)]})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--documents", type=int, default=300)
    parser.add_argument("--entries", type=int, default=2000)
    parser.add_argument("--program", default=DEFAULT_PROGRAM)
    options = parser.parse_args()
    bodies = [document(n, options.entries) for n in range(options.documents)]
    with tempfile.TemporaryDirectory() as folder:
        process, port = start_program(options.program, folder)
        try:
            for _ in range(20):
                request(port, "GET", "/ping")
            idle = rss_kib(process.pid)
            lock = sqlite3.connect(os.path.join(folder, "pms.db"), isolation_level=None)
            lock.execute("BEGIN EXCLUSIVE")
            peak = [idle]
            sampling = threading.Event()

            def sample():
                while not sampling.is_set():
                    peak[0] = max(peak[0], rss_kib(process.pid))
                    time.sleep(0.02)

            sampler = threading.Thread(target=sample)
            sampler.start()
            with concurrent.futures.ThreadPoolExecutor(8) as clients:
                statuses = list(clients.map(
                    lambda body: request(port, "POST", "/load", body.encode()), bodies))
            time.sleep(1)
            sampling.set()
            sampler.join()
            lock.execute("ROLLBACK")
            lock.close()
            stop_began = time.monotonic()
        finally:
            stop_program(process)
        stop_seconds = time.monotonic() - stop_began
        with sqlite3.connect(os.path.join(folder, "pms.db")) as sandbox:
            rows = sandbox.execute("SELECT count(*) FROM pms_rates").fetchone()[0]
    body_mib = sum(len(body) for body in bodies) / 2**20
    print("documents of %d entries: %d answered 200, %d answered 503, bodies %.1f MiB in all"
          % (options.entries, statuses.count(200), statuses.count(503), body_mib))
    print("idle %.1f MiB; peak %.1f MiB above idle (backlog bound %d MiB)"
          % (idle / 1024, (peak[0] - idle) / 1024, BOUND_MIB))
    expected = statuses.count(200) * options.entries
    print("stopped %.2f s after the lock was released, with the backlog full; %d rows loaded, "
          "%d expected" % (stop_seconds, rows, expected))
    return 0 if set(statuses) <= {200, 503} and rows == expected else 1


if __name__ == "__main__":
    sys.exit(main())
