#!/usr/bin/python3
"""Starts the packed veltrin.exe under Wine on a virtual X display, in a fresh
folder with a demo sandbox made by the Windows seed tool: waits for its
window, asks GET /ping, loads a price document and finds its rows in the
sandbox, optionally saves a picture of the window, then closes the window
(Alt+F4) and checks that the program ended.

Usage: windows_program_check.py PACKED_FOLDER SEED_TOOL [SCREENSHOT_PNG]"""

import http.client
import json
import os
import pathlib
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

from png_writer import encode_png
from tab_screenshots import ScreenshotError, settled_picture, start_display, xdotool

START_TIMEOUT = 180  # Wine's first start in a fresh prefix is slow
DEMO = pathlib.Path(__file__).resolve().parent.parent / "demo"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def request(port, method, target, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        headers = {"Content-Type": "application/json"} if body else {}
        connection.request(method, target, body=body, headers=headers)
        answer = connection.getresponse()
        return answer.status, answer.read().decode()
    finally:
        connection.close()


def wait_for(what, check, timeout, program):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if program.poll() is not None:
            raise ScreenshotError(f"veltrin.exe ended with status {program.returncode} "
                                  f"while waiting for {what}")
        found = check()
        if found:
            return found
        time.sleep(0.5)
    raise ScreenshotError(f"no {what} within {timeout} s")


def answers_ping(port):
    try:
        return request(port, "GET", "/ping") == (200, '{"status": "ok"}')
    except OSError:
        return False


def rows_of(folder, category):
    with sqlite3.connect(folder / "pms.db", timeout=10) as database:
        return database.execute("SELECT count(*) FROM pms_rates WHERE category = ?",
                                (category,)).fetchone()[0]


def main():
    packed, seed_tool = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    screenshot = pathlib.Path(sys.argv[3]) if len(sys.argv) > 3 else None
    folder = pathlib.Path(tempfile.mkdtemp(prefix="veltrin-wine-"))
    environment = dict(os.environ, WINEDEBUG="-all")
    environment.pop("QT_QPA_PLATFORM", None)  # the real Windows platform plugin

    seeded = subprocess.run(["wine", str(seed_tool), "pms.db", "veltrin", "demo",
                             str(DEMO / "sandbox_seed.sql")], cwd=folder, env=environment,
                            capture_output=True, text=True, timeout=300)
    if seeded.returncode != 0:
        raise ScreenshotError(f"the seed tool failed: {seeded.stdout}{seeded.stderr}")
    port = free_port()
    (folder / "settings.ini").write_text(
        "[settings]\noracleconnectstring = veltrin/demo@sandbox:pms.db\n"
        f"server_port = {port}\nauto_start_server = 1\nenable_price_export_scheduling = 0\n")

    server, display = start_display()
    os.environ["DISPLAY"] = display  # for xdotool
    environment["DISPLAY"] = display
    # Only what the zip holds: no DLL from the build's own folders.
    environment.pop("WINEPATH", None)
    program = subprocess.Popen(["wine", str(packed / "veltrin.exe")], cwd=folder, env=environment,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = wait_for("window", lambda: next(iter(xdotool(
            "search", "--all", "--onlyvisible", "--name", "^Veltrin")), None),
            START_TIMEOUT, program)
        print(f"window shown on {display}")
        wait_for("answer to GET /ping", lambda: answers_ping(port), START_TIMEOUT, program)
        print("GET /ping answered 200")
        document = json.dumps({"prices": [
            {"date": "2026-03-01", "category": "WINE", "ratecode": f"R{e}", "price": 100 + e,
             "guests": 2} for e in range(3)]})
        status, body = request(port, "POST", "/load", document)
        if status != 200:
            raise ScreenshotError(f"POST /load answered {status}: {body}")
        wait_for("rows of the loaded document", lambda: rows_of(folder, "WINE") == 3, 60,
                 program)
        print("the price document's 3 rows are in the sandbox")
        if screenshot:
            xdotool("windowfocus", "--sync", window)
            picture = settled_picture(window, None)
            screenshot.write_bytes(encode_png(picture.width, picture.height, 3, picture.rgb))
            print(f"saved {screenshot}")
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "--window", window, "alt+F4")
        try:
            status = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise ScreenshotError("veltrin.exe did not end within 60 s of Alt+F4")
        print(f"closed: veltrin.exe ended with status {status}")
        if status != 0:
            raise ScreenshotError(f"veltrin.exe ended with status {status}")
    finally:
        if program.poll() is None:
            program.kill()
        subprocess.run(["wineserver", "-k"], env=environment, check=False)
        server.kill()


if __name__ == "__main__":
    try:
        main()
    except ScreenshotError as error:
        print(f"windows program check failed: {error}", file=sys.stderr)
        sys.exit(1)
