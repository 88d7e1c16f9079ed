#!/usr/bin/env python3
"""The speed figures in one run, each beside the baseline it is measured against:

  - a price document's round trips and commit time through the fake Oracle
    client at 0, 1 and 20 ms per round trip (bench/round_trips_bench);
  - /load throughput against Python's sqlite3 writing the same rows, one
    client and two (bench/load_throughput.py);
  - GET /ping against nginx, one connection per request, with 1 and 1,000
    tracked addresses (bench/http_ping_bench);
  - start-up to the first painted window against an empty Qt window
    (bench/window_bench --start-up-only).

Each program runs in a scratch folder of its own. --cpus pins this run and
everything it starts to the CPUs given ("0,1": the two cores the program is
sized for), so that the baselines and the program share the same ones.

  bench/speed_figures.py [--build build] [--cpus 0,1] [--runs 3]
Exit status 1 when one of them fails; a figure off its target is no failure.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(title, command, folder):
    print("== %s" % title, flush=True)
    return subprocess.run(command, cwd=folder).returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--cpus", help="comma-separated CPU numbers to run on")
    parser.add_argument("--runs", type=int, default=3, help="of the throughput benchmark")
    args = parser.parse_args()
    if args.cpus:
        os.sched_setaffinity(0, {int(cpu) for cpu in args.cpus.split(",")})
    build = os.path.abspath(args.build)
    bench = os.path.join(build, "bench")
    steps = [
        ("round trips of a price document", [os.path.join(bench, "round_trips_bench")]),
        ("/load throughput",
         [sys.executable, os.path.join(HERE, "load_throughput.py"), "--runs", str(args.runs),
          "--program", os.path.join(build, "veltrin")]),
        ("/ping against nginx", [os.path.join(bench, "http_ping_bench")]),
        ("start-up", [os.path.join(bench, "window_bench"), "--start-up-only"]),
    ]
    ok = True
    with tempfile.TemporaryDirectory(prefix="veltrin-speed-") as scratch:
        for number, (title, command) in enumerate(steps):
            folder = os.path.join(scratch, str(number))
            os.mkdir(folder)
            ok = run(title, command, folder) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
