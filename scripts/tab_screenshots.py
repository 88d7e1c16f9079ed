#!/usr/bin/python3
"""Starts the program on a virtual X display, shows its seven tabs in turn with
Ctrl+Tab and saves one PNG per tab; then stops the program as a service
manager would (SIGTERM) and checks that it ended cleanly. The set replaces the
pictures in the output folder only when all seven were taken.

Usage: tab_screenshots.py PROGRAM WORKING_FOLDER OUTPUT_FOLDER"""

import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

from png_writer import encode_png
from xwd_reader import read_dump

TAB_FILES = ("1-veltrin.png", "2-export-mailer.png", "3-price-export.png",
             "4-database-schema.png", "5-ip-management.png", "6-settings.png", "7-logs.png")
SCREEN = "1024x768x24"
SCREEN_CORNER = (1023, 767)  # outside the window, which opens at the top left
STATUS_BAR_ROWS = 40  # the clock ticks there: left out when comparing pictures
WINDOW_TIMEOUT = 60
SETTLE_TIMEOUT = 15
POLL_INTERVAL = 0.3


class ScreenshotError(Exception):
    pass


def start_display():
    """A virtual X server on a free display number: (process, DISPLAY value)."""
    read_end, write_end = os.pipe()
    # A black root: a window not painted yet reads all black.
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN,
                               "-br", "-nolisten", "tcp"], pass_fds=(write_end,),
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        number = announced.readline().strip()
    if not number:
        server.kill()
        raise ScreenshotError("Xvfb did not start")
    return server, f":{number}"


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], capture_output=True, text=True,
                          check=False).stdout.split()


def wait_for_window(program):
    """The id of the program's visible main window, once it is mapped."""
    deadline = time.monotonic() + WINDOW_TIMEOUT
    while time.monotonic() < deadline:
        if program.poll() is not None:
            raise ScreenshotError(f"the program ended with status {program.returncode}")
        # The main window's title starts with the program's name; a start-up
        # error box's title does not.
        windows = xdotool("search", "--all", "--onlyvisible", "--pid", str(program.pid),
                          "--name", "^Veltrin")
        if windows:
            return windows[0]
        time.sleep(POLL_INTERVAL)
    raise ScreenshotError("the program's window did not appear")


def grab(window):
    dump = subprocess.run(["xwd", "-silent", "-id", window], capture_output=True, check=True)
    return read_dump(dump.stdout)


def window_area(picture):
    return picture.rows(0, picture.height - STATUS_BAR_ROWS)


def settled_picture(window, differs_from):
    """The window's picture once it is painted, differs from `differs_from` and
    two grabs in a row agree, so that a tab switch has been painted completely."""
    deadline = time.monotonic() + SETTLE_TIMEOUT
    previous = grab(window)
    while time.monotonic() < deadline:
        time.sleep(POLL_INTERVAL)
        current = grab(window)
        area = window_area(current)
        painted = area.strip(b"\0") != b""
        if painted and area == window_area(previous) and area != differs_from:
            return current
        previous = current
    raise ScreenshotError("the window did not settle on a new picture")


def take_tabs(program):
    """One picture per tab, in the tabs' order."""
    window = wait_for_window(program)
    # Without a window manager nobody gives the window the keyboard: take it.
    xdotool("windowfocus", "--sync", window)
    # The pointer starts in the screen's middle, over the window: a tooltip
    # shown there would cover part of a picture.
    xdotool("mousemove", "--sync", str(SCREEN_CORNER[0]), str(SCREEN_CORNER[1]))
    taken = []
    for index in range(len(TAB_FILES)):
        if index > 0:
            xdotool("key", "ctrl+Tab")
        earlier = window_area(taken[-1]) if taken else None
        picture = settled_picture(window, earlier)
        if any(window_area(picture) == window_area(shot) for shot in taken):
            raise ScreenshotError(f"Ctrl+Tab showed an earlier tab again instead of tab {index + 1}")
        taken.append(picture)
    return taken


def save(pictures, output):
    for name, picture in zip(TAB_FILES, pictures):
        (output / name).write_bytes(encode_png(picture.width, picture.height, 3, picture.rgb))
        print(f"{output / name}")


def stop(program):
    program.send_signal(signal.SIGTERM)
    try:
        status = program.wait(timeout=60)
    except subprocess.TimeoutExpired:
        program.kill()
        raise ScreenshotError("the program did not end within 60 s of SIGTERM")
    if status != 0:
        raise ScreenshotError(f"the program ended with status {status} after SIGTERM")


def run_program(program_path, working_folder, output, display):
    environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    with tempfile.TemporaryFile() as program_output:
        program = subprocess.Popen([os.path.abspath(program_path)], cwd=working_folder,
                                   env=environment, stdout=program_output,
                                   stderr=subprocess.STDOUT)
        try:
            pictures = take_tabs(program)
            stop(program)
            # Only a complete set replaces the pictures there.
            save(pictures, output)
        except (ScreenshotError, subprocess.CalledProcessError) as error:
            if program.poll() is None:
                program.kill()
                program.wait()
            program_output.seek(0)
            sys.stderr.write(program_output.read().decode(errors="replace"))
            sys.exit(f"Screenshots failed: {error}")


def main(program_path, working_folder, output):
    output.mkdir(parents=True, exist_ok=True)
    server, display = start_display()
    os.environ["DISPLAY"] = display  # for xdotool and xwd
    try:
        run_program(program_path, working_folder, output, display)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3]))
