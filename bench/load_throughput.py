#!/usr/bin/env python3
"""Throughput of the price intake against plain SQLite, loopback only, bounded in time.

Baseline: Python's own sqlite3 writes the rows each document makes (tables
pms_rates and pms_child_rates with the sandbox's columns and primary keys),
INSERT OR REPLACE, one transaction per document, WAL journal, default
synchronous, into a fresh file.

The program: started (no window) in a fresh scratch folder with a PMS sandbox,
as bench/soak.py does; one client, then two clients at once, post --documents
100-entry documents (2000 by default, shared out between the clients, keys of
their own), one connection per request. A 503 answer is sent again after
0.1 s. The time runs from the first post until every row is in pms.db, so it
counts documents committed, not documents answered 200. Each case gets a
program and folder of its own, and its row count must be exactly
documents x 100, with no child rows (these documents carry none).

Each figure is measured --runs times (3 by default); every run is printed,
then the best of each with its ratio to the best baseline. Half a minute with
the defaults on an idle two-core machine, a little over a minute beside a build.

  bench/load_throughput.py [--documents N] [--runs K] [--program build/veltrin]
Exit status 1 when a count is wrong or the program fails.
"""
import argparse
import concurrent.futures
import json
import os
import sqlite3
import sys
import tempfile
import time

from intake_program import (DEFAULT_PROGRAM, ENTRIES, document, request, start_program,
                            stop_program)

RETRY_PAUSE = 0.1
POLL_INTERVAL = 0.05
STALL_LIMIT = 30  # seconds without a new row before a load counts as lost

TABLES = """
CREATE TABLE pms_rates (
  rate_date TEXT NOT NULL, category TEXT NOT NULL, ratecode TEXT NOT NULL,
  guests INTEGER NOT NULL, price REAL NOT NULL,
  PRIMARY KEY (rate_date, category, ratecode, guests));
CREATE TABLE pms_child_rates (
  rate_date TEXT NOT NULL, category TEXT NOT NULL, ratecode TEXT NOT NULL,
  age_category TEXT NOT NULL, price REAL NOT NULL,
  PRIMARY KEY (rate_date, category, ratecode, age_category));
"""


class RunFailed(Exception):
    pass


def rate_rows(body):
    # One row an entry, as the program writes for guests other than 1.
    return [(entry["date"], entry["category"], entry["ratecode"], entry["guests"], entry["price"])
            for entry in json.loads(body)["prices"]]


def row_counts(path):
    with sqlite3.connect(path, timeout=10) as database:
        return (database.execute("SELECT count(*) FROM pms_rates").fetchone()[0],
                database.execute("SELECT count(*) FROM pms_child_rates").fetchone()[0])


def check_counts(where, counts, documents):
    if counts != (documents * ENTRIES, 0):
        raise RunFailed("%s: %d rate rows and %d child rows, expected %d and 0"
                        % (where, counts[0], counts[1], documents * ENTRIES))


def baseline(folder, bodies):
    path = os.path.join(folder, "baseline.db")
    # Rows made before the clock starts: the figure is SQLite's writing alone.
    documents = [rate_rows(body) for body in bodies]
    database = sqlite3.connect(path, isolation_level=None)
    try:
        database.execute("PRAGMA journal_mode=WAL")
        database.executescript(TABLES)
        started = time.monotonic()
        for rows in documents:
            database.execute("BEGIN")
            database.executemany(
                "INSERT OR REPLACE INTO pms_rates (rate_date, category, ratecode, guests, price) "
                "VALUES (?, ?, ?, ?, ?)", rows)
            database.execute("COMMIT")
        elapsed = time.monotonic() - started
    finally:
        database.close()
    check_counts("baseline", row_counts(path), len(bodies))
    return len(bodies) / elapsed


def post_all(port, bodies):
    for body in bodies:
        while True:
            status = request(port, "POST", "/load", body)
            if status == 200:
                break
            if status != 503:
                raise RunFailed("/load answered %d" % status)
            time.sleep(RETRY_PAUSE)


def wait_for_rows(path, expected):
    rows, last_change = -1, time.monotonic()
    while True:
        now = row_counts(path)[0]
        if now >= expected:
            return
        if now != rows:
            rows, last_change = now, time.monotonic()
        elif time.monotonic() - last_change > STALL_LIMIT:
            raise RunFailed("the loads stopped at %d rows of %d" % (rows, expected))
        time.sleep(POLL_INTERVAL)


def program_run(program, folder, bodies, clients):
    try:
        process, port = start_program(program, folder)
    except RuntimeError as error:
        raise RunFailed(str(error))
    try:
        path = os.path.join(folder, "pms.db")
        shares = [bodies[client::clients] for client in range(clients)]
        with concurrent.futures.ThreadPoolExecutor(clients) as pool:
            started = time.monotonic()
            for posting in [pool.submit(post_all, port, share) for share in shares]:
                posting.result()
        wait_for_rows(path, len(bodies) * ENTRIES)
        elapsed = time.monotonic() - started
        check_counts("%d client(s)" % clients, row_counts(path), len(bodies))
        return len(bodies) / elapsed
    finally:
        stop_program(process)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--documents", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--program", default=DEFAULT_PROGRAM)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    bodies = [document(number) for number in range(args.documents)]
    figures = {"baseline": [], "one client": [], "two clients": []}
    with tempfile.TemporaryDirectory(prefix="veltrin-throughput-") as scratch:
        try:
            for run in range(args.runs):
                cases = [("baseline", lambda folder: baseline(folder, bodies)),
                         ("one client", lambda folder: program_run(program, folder, bodies, 1)),
                         ("two clients", lambda folder: program_run(program, folder, bodies, 2))]
                for name, measure in cases:
                    folder = os.path.join(scratch, "%s-%d" % (name.replace(" ", "-"), run))
                    os.mkdir(folder)
                    figures[name].append(measure(folder))
                    print("run %d, %s: %.0f documents/s" % (run + 1, name, figures[name][-1]),
                          flush=True)
        except (RunFailed, OSError) as error:
            print("FAILED: %s" % error, file=sys.stderr)
            return 1
    best = {name: max(values) for name, values in figures.items()}
    print("%d documents of %d entries, best of %d runs:" % (args.documents, ENTRIES, args.runs))
    print("baseline (sqlite3, one transaction per document): %.0f documents/s" % best["baseline"])
    for name in ("one client", "two clients"):
        print("%s: %.0f documents/s, %.2f x the baseline"
              % (name, best[name], best[name] / best["baseline"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
