"""Runs a program and writes its exit code and output to a file.

run_reported.py RESULT PROGRAM [ARGUMENT...]

RESULT gets the exit code on its first line, then standard output and error
as they came. It appears whole (written beside it, then renamed), for a test
that cannot wait for this program's end (a Windows program under Wine).
"""
import os
import subprocess
import sys


def main():
    result, command = sys.argv[1], sys.argv[2:]
    try:
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        code, output = run.returncode, run.stdout
    except OSError as error:
        code, output = 127, str(error).encode()
    written = result + ".tmp"
    with open(written, "wb") as f:
        f.write(b"%d\n" % code)
        f.write(output)
    os.replace(written, result)


if __name__ == "__main__":
    main()
