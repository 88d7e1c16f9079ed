#!/usr/bin/python3
"""Makes a fresh working folder with real activity for the screenshots: a
seeded PMS sandbox, then one session of the program on a virtual X display in
which price documents are posted to its intake (committed ones, one the PMS
refuses, one request refused before it is a document), the export mailer is run
with "Запустить сейчас" against a query server that does not answer and no
stored query (so it fails at once, with its reason), and the price export is run
the same way against a price API on loopback. The session ends with SIGTERM;
the program must end with status 0. What it did is in the folder's journal.

Usage: screenshot_activity.py BUILD_FOLDER WORKING_FOLDER"""

import datetime
import fcntl
import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from tab_screenshots import ScreenshotError, start_display, stop, wait_for_window, xdotool

SCRIPTS = pathlib.Path(__file__).resolve().parent
REPOSITORY = SCRIPTS.parent
OUTCOME_TIMEOUT = 60
POLL_INTERVAL = 0.3
# The operation tabs by their place in the window, the Veltrin tab being 0.
EXPORT_MAILER_TAB = 1
PRICE_EXPORT_TAB = 2


def free_ports(count):
    """Distinct loopback ports nobody listens on right now."""
    probes = [socket.socket() for _ in range(count)]
    try:
        for probe in probes:
            probe.bind(("127.0.0.1", 0))
        return [probe.getsockname()[1] for probe in probes]
    finally:
        for probe in probes:
            probe.close()


def write_settings(folder, server_port, silent_port, price_api_port):
    # The query server's port has no listener: a download is refused at once.
    # Umask 077 as the program's own settings file: it holds passwords.
    settings = f"""[settings]
oracleconnectstring = veltrin/demo@sandbox:pms.db
server_port = {server_port}
url = http://127.0.0.1:{silent_port}/files/select.sql
block-url = http://127.0.0.1:{silent_port}/files/selectBlocks.sql
auto_update_sql = 1
hotel_key = DEMO
sendfrom = veltrin@demo.test
sendto = revenue@demo.test
pwd = demo-mail-password
mailserver = 127.0.0.1
port = {silent_port}
ssl = 0
api_url = http://127.0.0.1:{price_api_port}/api/200
token = demo-token
"""
    path = folder / "settings.ini"
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w") as file:
        file.write(settings)


def seed_sandbox(build_folder, folder):
    seed = build_folder / "demo" / "veltrin_demo_seed"
    subprocess.run([str(seed), str(folder / "pms.db"), "veltrin", "demo",
                    str(REPOSITORY / "demo" / "sandbox_seed.sql")],
                   check=True, stdout=subprocess.DEVNULL)


def start_price_api(folder):
    """The price API peer, recording each batch in the folder: (process, port)."""
    record = folder / "price_api"
    record.mkdir()
    peer = subprocess.Popen(["/usr/bin/python3", str(REPOSITORY / "tests" / "peers" / "http_peer.py"),
                             "--port", "0", "--record", str(record)],
                            stdout=subprocess.PIPE, text=True)
    announced = peer.stdout.readline().split()
    if len(announced) != 2 or announced[0] != "PORT":
        peer.kill()
        raise ScreenshotError("the price API peer did not start")
    return peer, int(announced[1])


class Intake:
    """The program's own HTTP intake on loopback."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def request(self, method, path, body=None):
        """(status, headers, body text); an HTTP error answer is an answer too."""
        request = urllib.request.Request(self.base + path, data=body, method=method)
        if body is not None:
            request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, answer.headers, answer.read().decode()
        except urllib.error.HTTPError as answer:
            return answer.code, answer.headers, answer.read().decode()

    def wait_until_up(self, program):
        deadline = time.monotonic() + OUTCOME_TIMEOUT
        while time.monotonic() < deadline:
            if program.poll() is not None:
                raise ScreenshotError(f"the program ended with status {program.returncode}")
            try:
                if self.request("GET", "/ping")[0] == 200:
                    return
            except OSError:
                pass
            time.sleep(POLL_INTERVAL)
        raise ScreenshotError(f"the intake at {self.base} did not answer /ping")

    def journal(self):
        status, _, body = self.request("GET", "/journal?limit=50")
        if status != 200:
            raise ScreenshotError(f"GET /journal answered {status}: {body}")
        return json.loads(body)


def price_document(day, price):
    return {"prices": [
        {"date": day, "category": "DBL", "ratecode": "BAR", "price": price, "guests": 1,
         "children_rates": [{"price": 1500, "age_category": "C2"}]},
        {"date": day, "category": "DBL", "ratecode": "BAR", "price": round(price * 1.3), "guests": 2},
    ]}


def post_documents(intake):
    """Posts the documents; returns the numbers of those the intake took."""
    today = datetime.date.today()
    bodies = [json.dumps(price_document((today + datetime.timedelta(days=n)).isoformat(),
                                        6500 + 100 * n)).encode() for n in (1, 2, 3)]
    # The sandbox refuses an impossible day as the PMS does, with its ORA- message.
    bodies.insert(2, json.dumps(price_document("2025-02-30", 6500)).encode())
    numbers = []
    for body in bodies:
        status, headers, text = intake.request("POST", "/load", body)
        if status != 200:
            raise ScreenshotError(f"POST /load answered {status}: {text}")
        numbers.append(int(headers["X-Veltrin-Document"]))
    status, _, text = intake.request("POST", "/load", b'{"prices": [')
    if status != 400:
        raise ScreenshotError(f"a document that is not JSON was answered {status}, not 400: {text}")
    return numbers


def wait_for(what, check, program):
    deadline = time.monotonic() + OUTCOME_TIMEOUT
    while time.monotonic() < deadline:
        if program.poll() is not None:
            raise ScreenshotError(f"the program ended with status {program.returncode}")
        found = check()
        if found is not None:
            return found
        time.sleep(POLL_INTERVAL)
    raise ScreenshotError(f"{what} did not happen within {OUTCOME_TIMEOUT} s")


def documents_ended(intake, numbers):
    outcomes = {record["number"]: record["outcome"] for record in intake.journal()["documents"]}
    ended = [outcomes.get(number) for number in numbers]
    return ended if all(outcome in ("committed", "failed") for outcome in ended) else None


def ended_run(intake, kind):
    for run in intake.journal()["task_runs"]:
        if run["kind"] == kind and run["started_by"] == "run now" and run["ended_at"]:
            return run
    return None


def run_now(tab_steps):
    """Goes `tab_steps` tabs on and presses the page's "Запустить сейчас". With
    the keyboard's focus inside the page left, a tab switch gives it to the new
    page's first widget, which is that button."""
    for _ in range(tab_steps):
        xdotool("key", "ctrl+Tab")
    xdotool("key", "space")


def make_activity(program, intake):
    window = wait_for_window(program)
    # Without a window manager nobody gives the window the keyboard: take it.
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "Tab")  # into the Veltrin page, from the tab bar that has it at start
    intake.wait_until_up(program)
    numbers = post_documents(intake)
    outcomes = wait_for("the posted documents' loading", lambda: documents_ended(intake, numbers),
                        program)
    if outcomes.count("failed") != 1:
        raise ScreenshotError(f"expected one document refused by the sandbox, got {outcomes}")
    results = {}
    shown_tab = 0
    for kind, tab in (("ExportMailer", EXPORT_MAILER_TAB), ("PriceExport", PRICE_EXPORT_TAB)):
        run_now(tab - shown_tab)
        shown_tab = tab
        results[kind] = wait_for(f"a {kind} run started with the run-now button",
                                 lambda kind=kind: ended_run(intake, kind), program)
    if results["ExportMailer"]["outcome"] != "failed":
        raise ScreenshotError(f"the export mailer was meant to fail: {results['ExportMailer']}")
    if results["PriceExport"]["outcome"] != "succeeded":
        raise ScreenshotError(f"the price export was meant to succeed: {results['PriceExport']}")
    for kind, run in results.items():
        print(f"{kind}: {run['outcome']}: {run['reason'] or run['figures']}")


def run_session(program_path, folder, display, port):
    environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    with tempfile.TemporaryFile() as program_output:
        program = subprocess.Popen([str(program_path)], cwd=folder, env=environment,
                                   stdout=program_output, stderr=subprocess.STDOUT)
        try:
            make_activity(program, Intake(port))
            stop(program)
        except (ScreenshotError, OSError, ValueError, KeyError) as error:
            if program.poll() is None:
                program.kill()
                program.wait()
            program_output.seek(0)
            sys.stderr.write(program_output.read().decode(errors="replace"))
            sys.exit(f"Making the screenshots' activity failed: {error}")


def refuse_if_in_use(folder):
    """Stops here while a copy of the program holds the folder's lock."""
    lock = folder / "veltrin.lock"
    if not lock.exists():
        return
    with open(lock, "rb") as file:
        try:
            fcntl.flock(file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            sys.exit(f"A copy of the program is running in {folder}: stop it, then run this again.")


def main(build_folder, folder):
    refuse_if_in_use(folder)
    # A fresh folder each time, so that the pictures show this activity alone.
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    seed_sandbox(build_folder, folder)
    peer, price_api_port = start_price_api(folder)
    server, display = start_display()
    os.environ["DISPLAY"] = display  # for xdotool
    try:
        server_port, silent_port = free_ports(2)
        write_settings(folder, server_port, silent_port, price_api_port)
        run_session(build_folder / "veltrin", folder, display, server_port)
    finally:
        server.terminate()
        server.wait()
        peer.terminate()
        peer.wait()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve())
