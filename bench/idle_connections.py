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
import http.client
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def ping(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", "/ping")
        answer = connection.getresponse()
        answer.read()
        return answer.status
    finally:
        connection.close()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--idle", type=int, default=1000)
    parser.add_argument("--pings", type=int, default=200)
    parser.add_argument("--program", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "build", "veltrin"))
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, args.idle + 256)), hard))
    folder = tempfile.mkdtemp(prefix="veltrin-idle-")
    port = free_port()
    quiet_hour = (time.localtime().tm_hour + 12) % 24
    with open(os.path.join(folder, "settings.ini"), "w") as settings:
        settings.write("[settings]\noracleconnectstring = bench/bench@sandbox:pms.db\n"
                       "server_port = %d\nauto_start_server = 1\nschedule_hours = %d\n"
                       "enable_price_export_scheduling = 0\n" % (port, quiet_hour))
    process = subprocess.Popen([os.path.abspath(args.program)], cwd=folder,
                               env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(300):
            try:
                if ping(port) == 200:
                    break
            except OSError:
                time.sleep(0.1)
        idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(args.idle)]
        time.sleep(0.5)  # the program takes them all in
        times = []
        for _ in range(args.pings):
            started = time.monotonic()
            status = ping(port)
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
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()


if __name__ == "__main__":
    sys.exit(main())
