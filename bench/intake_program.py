"""What the intake benchmarks share: the built program started in a scratch
folder with a PMS sandbox, loopback requests to it, its memory and open files."""
import http.client
import json
import os
import signal
import socket
import subprocess
import time

ENTRIES = 100
DEFAULT_PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build",
                               "veltrin")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def document(number):
    # Keys of its own: each document adds exactly ENTRIES rows.
    return json.dumps({"prices": [
        {"date": "2026-03-01", "category": "D%d" % number, "ratecode": "R%d" % e,
         "price": 100 + e, "guests": 2} for e in range(ENTRIES)]})


def request(port, method, target, body=None, timeout=30):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        headers = {"Content-Type": "application/json"} if body else {}
        connection.request(method, target, body=body, headers=headers)
        answer = connection.getresponse()
        answer.read()
        return answer.status
    finally:
        connection.close()


def start_program(program, folder, wrapper=()):
    """The program (no window) serving on a free port, once it answers /ping:
    (process, port); `wrapper` goes before it on the command line (a
    profiler). Raises RuntimeError when it does not answer."""
    port = free_port()
    quiet_hour = (time.localtime().tm_hour + 12) % 24  # no scheduled export during the run
    with open(os.path.join(folder, "settings.ini"), "w") as settings:
        settings.write("[settings]\noracleconnectstring = bench/bench@sandbox:pms.db\n"
                       "server_port = %d\nauto_start_server = 1\nschedule_hours = %d\n"
                       "enable_price_export_scheduling = 0\n" % (port, quiet_hour))
    process = subprocess.Popen(list(wrapper) + [os.path.abspath(program)], cwd=folder,
                               env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(300):
        try:
            if request(port, "GET", "/ping", timeout=2) == 200:
                return process, port
        except OSError:
            time.sleep(0.1)
    stop_program(process)
    raise RuntimeError("the program did not answer /ping")


def stop_program(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_files(pid):
    return len(os.listdir("/proc/%d/fd" % pid))
