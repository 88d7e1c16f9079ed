"""A small HTTP(S) server on loopback for tests and the demo.

GET  /files/NAME        the file NAME of --root (404 when missing)
GET  /redirect/NAME     302 to /files/NAME
GET  /short/NAME        the file, announced 100 bytes longer than it is, then closed
GET  /broken/NAME       the file's first half as a chunk, then the connection closed
GET  /stall             never answers
POST /api/STATUS        records the request in --record, answers STATUS
POST /api/stall         never answers
POST /api/stall-on/N/TAG  never answers the Nth post to this path, answers 200 to the others
POST /api/first/N/ANSWER/TAG  gives ANSWER (a status, or "reset": the connection reset
                        without an answer) to the first N posts to this path, then 200
POST /api/garbage       answers bytes that are not HTTP, then closes
A query ?retry_after=VALUE adds "Retry-After: VALUE" to every answer but 200.
Every post but stall and garbage is recorded, a reset one too.

The port is announced as peer_control.py says.
"""
import argparse
import http.server
import json
import os
import socket
import ssl
import struct
import threading
import time
import urllib.parse

import peer_control


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root", default=".")
    parser.add_argument("--record", default=None)
    parser.add_argument("--cert", default=None)
    parser.add_argument("--key", default=None)
    peer_control.add_arguments(parser)
    args = parser.parse_args()
    counter = {"n": 0}
    posts_per_path = {}
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def file_bytes(self, name):
            path = os.path.join(args.root, os.path.basename(name))
            if not os.path.isfile(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        def answer(self, status, body, length=None, close=False, headers=()):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body) if length is None else length))
            for name, value in headers:
                self.send_header(name, value)
            if close:
                self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            if close:
                self.close_connection = True

        def do_GET(self):
            parts = self.path.split("/", 2)
            kind, name = (parts[1], parts[2]) if len(parts) == 3 else (parts[-1], "")
            if kind == "stall":
                time.sleep(600)
                return
            if kind == "redirect":
                self.send_response(302)
                self.send_header("Location", "/files/" + name)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            content = self.file_bytes(name)
            if content is None:
                self.answer(404, b"not found")
                return
            if kind == "files":
                self.answer(200, content)
            elif kind == "short":
                self.answer(200, content, length=len(content) + 100, close=True)
            elif kind == "broken":
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                half = content[: max(1, len(content) // 2)]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(half), half))
                self.wfile.flush()
                self.close_connection = True
            else:
                self.answer(404, b"not found")

        def nth_post(self):
            with lock:
                posts_per_path[self.path] = posts_per_path.get(self.path, 0) + 1
                return posts_per_path[self.path]

        def reset(self):
            # SO_LINGER with no time makes close() send RST instead of FIN.
            self.connection.setsockopt(
                socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            address = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(address.query)
            what = address.path.rsplit("/", 1)[-1]
            parts = address.path.split("/")
            if len(parts) == 5 and parts[2] == "stall-on":
                what = "stall" if self.nth_post() == int(parts[3]) else "200"
            if len(parts) == 6 and parts[2] == "first":
                what = parts[4] if self.nth_post() <= int(parts[3]) else "200"
            if what == "stall":
                time.sleep(600)
                return
            if what == "garbage":
                self.wfile.write(b"\x00\x01 this is not HTTP\r\n\r\n")
                self.wfile.flush()
                self.close_connection = True
                return
            if args.record:
                with lock:
                    counter["n"] += 1
                    n = counter["n"]
                record = {"path": self.path, "headers": dict(self.headers.items())}
                with open(os.path.join(args.record, "%06d.json" % n), "w") as f:
                    json.dump(record, f)
                with open(os.path.join(args.record, "%06d.body" % n), "wb") as f:
                    f.write(body)
            if what == "reset":
                self.reset()
                return
            status = int(what) if what.isdigit() else 200
            headers = []
            if status != 200 and "retry_after" in query:
                headers.append(("Retry-After", query["retry_after"][0]))
            self.answer(status, ("answer %d" % status).encode(), headers=headers)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    peer_control.announce(args, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
