"""How a peer tells the test its port, and learns when to stop.

Without --port-file the peer prints "PORT n" as its first line and runs until
it is ended. A test that cannot read the peer's output (a Windows program
under Wine starting this Linux one) passes --port-file FILE instead: the port
is written there, the peer ends once FILE is removed, saying so by creating
FILE.ended, and it ends by itself after --lifetime seconds, so that a test
that crashed leaves no server behind.
"""
import os
import threading
import time


def add_arguments(parser):
    parser.add_argument("--port-file", default=None)
    parser.add_argument("--lifetime", type=float, default=1800.0)


def announce(args, port):
    if not args.port_file:
        print("PORT %d" % port, flush=True)
        return
    written = args.port_file + ".tmp"
    with open(written, "w") as f:
        f.write("%d\n" % port)
    os.replace(written, args.port_file)
    threading.Thread(target=stop_when_gone, args=(args.port_file, args.lifetime),
                     daemon=True).start()


def stop_when_gone(port_file, lifetime):
    end = time.monotonic() + lifetime
    while os.path.exists(port_file) and time.monotonic() < end:
        time.sleep(0.05)
    try:
        with open(port_file + ".ended", "w"):
            pass
    finally:
        os._exit(0)
