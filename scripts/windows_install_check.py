#!/usr/bin/python3
"""Installs the MSI as an administrator would, in a fresh Wine prefix, and
checks the installed program: the service runs and answers GET /ping with no
window open and loads a price document into a sandbox in
C:\\ProgramData\\Veltrin; the window, started from its installed place, takes
the work over and gives it back when it closes (the longest time /ping went
unanswered in each hand-over is printed); an installer of a higher version
installs over it and keeps the working files; uninstalling removes the
service and the program and keeps the working files.

Usage: windows_install_check.py MSI NEWER_MSI"""

import hashlib
import json
import os
import pathlib
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

from tab_screenshots import ScreenshotError as CheckError, start_display, xdotool
from windows_program_check import answers_ping, free_port, request

PROGRAM = r"C:\Program Files\Veltrin\veltrin.exe"
STEP_TIMEOUT = 120  # Wine's first steps in a fresh prefix are slow


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def say(text):
    print(text, flush=True)


class Wine:
    """A fresh Wine prefix of its own and the commands run in it."""

    def __init__(self):
        # Wine must make the prefix's folder itself: in a folder that already
        # exists, with a server started before wineboot, the first install
        # cannot start its service (msiexec ends with 91).
        self.parent = pathlib.Path(tempfile.mkdtemp(prefix="veltrin-install-"))
        self.prefix = self.parent / "prefix"
        self.environment = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all")
        for name in ("WINEPATH", "QT_QPA_PLATFORM", "QT_PLUGIN_PATH"):
            self.environment.pop(name, None)  # only what the installer put in place
        self.run("wineboot", "-i")
        self.run("wineserver", "-w")  # only one server per prefix: wait for wineboot's to end
        # Persistent: Wine ends its services once no other program of the
        # prefix runs, where Windows keeps them running.
        subprocess.run(["wineserver", "--persistent"], env=self.environment, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def run(self, *command, check=True):
        # Into files, not pipes: Wine's background processes would hold a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            finished = subprocess.run(list(command), env=self.environment, stdout=out,
                                      stderr=err, timeout=600)
            out.seek(0)
            err.seek(0)
            finished.stdout = out.read().decode(errors="replace")
            finished.stderr = err.read().decode(errors="replace")
        if check and finished.returncode != 0:
            raise CheckError(f"{' '.join(command)} ended with {finished.returncode}: "
                             f"{finished.stdout}{finished.stderr}")
        return finished

    def msiexec(self, option, msi):
        # As a Windows path: msiexec reads a leading slash as an option.
        self.run("wine", "msiexec", option, windows_path(msi), "/qn")

    def first_install(self, msi):
        # Right after wineboot, Wine's first install may fail to start the
        # services it installs and roll back; a few seconds later it goes through.
        for attempt in range(3):
            time.sleep(5)
            if self.run("wine", "msiexec", "/i", windows_path(msi), "/qn",
                        check=False).returncode == 0:
                return
            say("the install in this fresh prefix rolled back; installing again")
        self.msiexec("/i", msi)

    def service_state(self):
        """RUNNING, STOPPED, …, or None when no such service is installed."""
        answer = self.run("wine", "sc", "query", "Veltrin", check=False)
        found = re.search(r"STATE\s*:\s*\d+\s+(\w+)", answer.stdout)
        return found.group(1) if found else None

    def start(self, *command):
        return subprocess.Popen(["wine", *command], env=self.environment, cwd=self.prefix,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @property
    def working_folder(self):
        return self.prefix / "drive_c" / "ProgramData" / "Veltrin"

    @property
    def program_folder(self):
        return self.prefix / "drive_c" / "Program Files" / "Veltrin"

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.environment, check=False)
        shutil.rmtree(self.parent, ignore_errors=True)


def wait_until(what, check, timeout=STEP_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.25)
    raise CheckError(f"no {what} within {timeout} s")


class PingWatch:
    """Asks GET /ping all the time and keeps the longest silence between two answers."""

    def __init__(self, port):
        self.port, self.longest, self.running = port, 0.0, True
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        last = time.monotonic()
        while self.running:
            if answers_ping(self.port):
                now = time.monotonic()
                self.longest = max(self.longest, now - last)
                last = now
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.longest


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def committed_documents(folder):
    with sqlite3.connect(f"file:{folder / 'journal.db'}?mode=ro", uri=True, timeout=10) as db:
        return db.execute("SELECT count(*) FROM documents WHERE outcome = 'committed'").fetchone()[0]


def sandbox_rows(folder):
    try:
        with sqlite3.connect(f"file:{folder / 'pms.db'}?mode=ro", uri=True, timeout=10) as db:
            return db.execute("SELECT count(*) FROM pms_rates WHERE category = 'MSI'").fetchone()[0]
    except sqlite3.OperationalError:
        return 0  # the sandbox is made by the first load, which may still be under way


def version_of(msi):
    return re.fullmatch(r"veltrin-(.+)-x64\.msi", msi.name).group(1)


def installed_versions(wine):
    """DisplayVersion of each installed product named Veltrin."""
    listing = wine.run("wine", "reg", "query",
                       r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall", "/s").stdout
    versions = []
    for entry in re.split(r"\r?\n(?=HKEY_)", listing):
        if re.search(r"DisplayName\s+REG_SZ\s+Veltrin\s*$", entry, re.M):
            found = re.search(r"DisplayVersion\s+REG_SZ\s+(\S+)", entry)
            versions.append(found.group(1) if found else None)
    return versions


def install_and_load(wine, msi, port):
    # An administrator may put settings.ini in place first; the installer keeps it.
    wine.working_folder.mkdir(parents=True)
    (wine.working_folder / "settings.ini").write_text(
        "[settings]\noracleconnectstring = veltrin/demo@sandbox:pms.db\n"
        f"server_port = {port}\nauto_start_server = 1\nenable_price_export_scheduling = 0\n")
    wine.first_install(msi)
    say(f"installed {msi.name} silently")
    said = wine.run("wine", PROGRAM, "--version").stdout.strip()
    if said != f"Veltrin {version_of(msi)}" or installed_versions(wine) != [version_of(msi)]:
        raise CheckError(f"the installed program says {said!r}, the installer lists "
                         f"{installed_versions(wine)}; the MSI is {version_of(msi)}")
    wait_until("running service", lambda: wine.service_state() == "RUNNING")
    wait_until("answer to GET /ping from the service", lambda: answers_ping(port))
    say("the Veltrin service runs and answers GET /ping with no window open")
    document = json.dumps({"prices": [
        {"date": "2026-03-01", "category": "MSI", "ratecode": f"R{e}", "price": 100 + e,
         "guests": 2} for e in range(3)]})
    status, body = request(port, "POST", "/load", document)
    if status != 200:
        raise CheckError(f"POST /load answered {status}: {body}")
    wait_until("rows in the sandbox", lambda: sandbox_rows(wine.working_folder) == 3)
    say(r"the price document's 3 rows are in C:\ProgramData\Veltrin\pms.db")
    if (wine.program_folder / "settings.ini").exists() or (wine.program_folder / "log").exists():
        raise CheckError("the program wrote into Program Files")


def window_takes_over_and_gives_back(wine, port):
    watch = PingWatch(port)
    window_program = wine.start(PROGRAM)
    try:
        window = wait_until("window", lambda: next(iter(xdotool(
            "search", "--all", "--onlyvisible", "--name", "^Veltrin")), None))
        log = wine.working_folder / "log" / "veltrin.log"
        wait_until("hand-over in the log",
                   lambda: "The window takes the work over" in log.read_text(errors="replace"))
        if wine.service_state() != "STOPPED":
            raise CheckError(f"the service is {wine.service_state()} while the window works")
        wait_until("answer to GET /ping from the window", lambda: answers_ping(port))
        taking_over = watch.stop()
        say(f"the window took the work over; /ping went unanswered for at most "
            f"{taking_over:.2f} s")
        watch = PingWatch(port)
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "--window", window, "alt+F4")
        status = window_program.wait(timeout=STEP_TIMEOUT)
        if status != 0:
            raise CheckError(f"the window ended with status {status}")
        wait_until("running service after the window", lambda: wine.service_state() == "RUNNING")
        wait_until("answer to GET /ping from the service again", lambda: answers_ping(port))
        time.sleep(1)  # a silence after the service's first answer would count too
        giving_back = watch.stop()
        say(f"the window closed and gave the work back; /ping went unanswered for at most "
            f"{giving_back:.2f} s")
    finally:
        watch.running = False
        if window_program.poll() is None:
            window_program.kill()


def upgrade_keeps_the_working_files(wine, newer_msi, port):
    kept = {name: digest(wine.working_folder / name) for name in ("settings.ini",)}
    documents = committed_documents(wine.working_folder)
    wine.msiexec("/i", newer_msi)
    wait_until("running service after the upgrade", lambda: wine.service_state() == "RUNNING")
    wait_until("answer to GET /ping after the upgrade", lambda: answers_ping(port))
    for name, before in kept.items():
        if digest(wine.working_folder / name) != before:
            raise CheckError(f"the upgrade changed {name}")
    if committed_documents(wine.working_folder) != documents or documents == 0:
        raise CheckError("the upgrade lost the journal's documents")
    if sandbox_rows(wine.working_folder) != 3:
        raise CheckError("the upgrade lost the sandbox's rows")
    versions = installed_versions(wine)
    if versions != [version_of(newer_msi)]:
        raise CheckError(f"installed versions after the upgrade: {versions}")
    say(f"{newer_msi.name} installed over it, the only version listed; settings.ini, "
        "journal.db and pms.db kept")


def uninstall_keeps_the_working_files(wine, newer_msi):
    settings = digest(wine.working_folder / "settings.ini")
    wine.msiexec("/x", newer_msi)
    if wine.service_state() is not None:
        raise CheckError("the service is still installed")
    if wine.program_folder.exists():
        raise CheckError(r"C:\Program Files\Veltrin is still there: "
                         f"{sorted(p.name for p in wine.program_folder.iterdir())}")
    if digest(wine.working_folder / "settings.ini") != settings:
        raise CheckError("uninstalling changed settings.ini")
    for name in ("journal.db", "pms.db", "log/veltrin.log"):
        if not (wine.working_folder / name).exists():
            raise CheckError(f"uninstalling removed {name}")
    say(r"uninstalled: service and C:\Program Files\Veltrin gone, C:\ProgramData\Veltrin kept")


def main():
    msi, newer_msi = (pathlib.Path(argument).resolve() for argument in sys.argv[1:3])
    port = free_port()
    # Wine's desktop, and with it the service manager's helpers, needs a display.
    server, display = start_display()
    os.environ["DISPLAY"] = display
    wine = Wine()
    try:
        install_and_load(wine, msi, port)
        window_takes_over_and_gives_back(wine, port)
        upgrade_keeps_the_working_files(wine, newer_msi, port)
        uninstall_keeps_the_working_files(wine, newer_msi)
    finally:
        wine.close()
        server.kill()


if __name__ == "__main__":
    try:
        main()
    except CheckError as error:
        print(f"installed program check failed: {error}", file=sys.stderr)
        sys.exit(1)
