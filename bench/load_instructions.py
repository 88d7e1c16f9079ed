#!/usr/bin/env python3
"""Instructions a /load document costs, per thread, counted by callgrind: the
figure that does not wobble when other work shares the machine.

The program is started (no window) under valgrind --tool=callgrind
--separate-threads=yes in a fresh scratch folder, as bench/load_throughput.py
starts it. A few documents warm it up (statements prepared, blocks read); the
counts are then zeroed, --documents 100-entry documents are posted by
--clients clients, and once every row is in pms.db the counts are dumped. Each
thread's instructions are shared out over the documents and summed by kind:
the serving thread, the loading workers, the journal writer, the window's
thread (which works once a second, not per document: under callgrind a run
lasts far longer, so its figure here is larger than in a real run) and any
other.

  bench/load_instructions.py [--documents N] [--clients C] [--program build/veltrin]
Needs valgrind. Exit status 1 when the program fails or a count is wrong.
"""
import argparse
import concurrent.futures
import glob
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import time

from intake_program import DEFAULT_PROGRAM, ENTRIES, document, request, start_program, stop_program

WARM_UP = 5
THREAD_KINDS = [  # (kind, a function only that thread runs)
    ("serving thread", "VeltrinHTTPServer::_run_server"),
    ("loading workers", "WorkerPool::WorkerPool(unsigned long)::{lambda()#1}"),
    ("journal writer", "RunJournal::*"),
    ("window thread", "VeltrinGUI::run()"),
]


def rows_in(path):
    try:
        with sqlite3.connect(path, timeout=30) as database:
            return database.execute("SELECT count(*) FROM pms_rates").fetchone()[0]
    except sqlite3.OperationalError:  # not made yet
        return 0


def wait_for_rows(path, expected, limit=600):
    deadline = time.monotonic() + limit
    while rows_in(path) < expected:
        if time.monotonic() > deadline:
            raise RuntimeError("only %d rows of %d arrived" % (rows_in(path), expected))
        time.sleep(0.2)


def post_all(port, bodies):
    for body in bodies:
        while request(port, "POST", "/load", body, timeout=120) != 200:
            time.sleep(0.1)


def thread_figures(dump):
    """(kind, instructions) of one thread's dump file."""
    with open(dump, errors="replace") as text:
        content = text.read()
    total = int(re.search(r"^summary: (\d+)", content, re.M).group(1))
    for kind, marker in THREAD_KINDS:
        if marker in content:
            return kind, total
    return "other threads", total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--documents", type=int, default=200)
    parser.add_argument("--clients", type=int, default=1)
    parser.add_argument("--program", default=DEFAULT_PROGRAM)
    args = parser.parse_args()
    bodies = [document(number) for number in range(WARM_UP + args.documents)]
    with tempfile.TemporaryDirectory(prefix="veltrin-instructions-") as folder:
        out = os.path.join(folder, "callgrind.out")
        wrapper = ["valgrind", "--tool=callgrind", "--separate-threads=yes",
                   "--callgrind-out-file=%s.%%p" % out, "--log-file=%s.log" % out]
        try:
            process, port = start_program(args.program, folder, wrapper)
        except RuntimeError as error:
            print("FAILED: %s" % error, file=sys.stderr)
            return 1
        try:
            database = os.path.join(folder, "pms.db")
            post_all(port, bodies[:WARM_UP])
            wait_for_rows(database, WARM_UP * ENTRIES)
            subprocess.run(["callgrind_control", "-z", str(process.pid)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shares = [bodies[WARM_UP + c::args.clients] for c in range(args.clients)]
            with concurrent.futures.ThreadPoolExecutor(args.clients) as pool:
                for posting in [pool.submit(post_all, port, share) for share in shares]:
                    posting.result()
            wait_for_rows(database, len(bodies) * ENTRIES)
            subprocess.run(["callgrind_control", "-d", str(process.pid)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if rows_in(database) != len(bodies) * ENTRIES:
                raise RuntimeError("%d rows, expected %d" % (rows_in(database),
                                                             len(bodies) * ENTRIES))
        except (RuntimeError, OSError, subprocess.CalledProcessError) as error:
            print("FAILED: %s" % error, file=sys.stderr)
            return 1
        finally:
            stop_program(process)
        kinds = {}
        for dump in glob.glob("%s.%d.1-*" % (out, process.pid)):
            kind, total = thread_figures(dump)
            kinds[kind] = kinds.get(kind, 0) + total
    if not kinds:
        print("FAILED: callgrind wrote no counts", file=sys.stderr)
        return 1
    print("%d documents of %d entries, %d client(s), instructions per document:"
          % (args.documents, ENTRIES, args.clients))
    for kind, total in sorted(kinds.items(), key=lambda item: -item[1]):
        print("  %-16s %10.0f" % (kind, total / args.documents))
    work = sum(total for kind, total in kinds.items() if kind != "window thread")
    print("  %-16s %10.0f (all but the window thread)" % ("total", work / args.documents))
    return 0


if __name__ == "__main__":
    sys.exit(main())
