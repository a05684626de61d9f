#!/usr/bin/python3
"""A fake of Tarnwick's release site for the updater tests: HTTPS on 127.0.0.1, standard library
only.

    release_site.py --site DIR --cert-dir DIR [--host NAME]

At start-up it makes a test certificate authority in --cert-dir (test_ca.py) and a server
certificate for NAME (default "downloads.tarnwick.example"), listens on a free port of
127.0.0.1 and prints one line:

    {"caFile": "DIR/ca.pem", "connectTo": "NAME:443:127.0.0.1:PORT", "port": PORT}

Tarnwick's test builds reach it through TARNWICK_TEST_CONNECT_TO and TARNWICK_TEST_CA_FILE; the
URL, Host, SNI and certificate name stay NAME. It serves until its standard input ends.

GET /FILE answers the file FILE of the site folder (200, with Content-Length), or 404. Before
answering it prints {"path": "/FILE", "userAgent": ...} as one line, so a test that has its
answer has also seen the request. Faults come from "faults.json" in the site folder, read at every
request: {"FILE": FAULT, ...}, where FAULT is one of
    {"kind": "status", "status": 404}        that status and an empty body
    {"kind": "redirect", "location": URL}    302 to URL
    {"kind": "cut"}                          the full Content-Length, half the body, then close
    {"kind": "undeclared"}                   the body with no Content-Length, ended by closing
    {"kind": "hold"}                         prints {"holding": "/FILE"} and waits for a line on
                                             standard input before answering normally
    {"kind": "stall"}                        headers and half the body, then waits for a line on
                                             standard input before closing
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_ca  # noqa: E402

RELEASE = threading.Event()
PRINT_LOCK = threading.Lock()


def say(record):
    with PRINT_LOCK:
        sys.stdout.write(json.dumps(record, sort_keys=True) + "\n")
        sys.stdout.flush()


def watch_stdin():
    for _ in sys.stdin:
        RELEASE.set()
    os._exit(0)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    site = "."

    def log_message(self, *args):
        pass

    def fault(self, name):
        try:
            with open(os.path.join(self.site, "faults.json"), encoding="utf-8") as f:
                return json.load(f).get(name)
        except FileNotFoundError:
            return None

    def do_GET(self):
        name = self.path.lstrip("/")
        say({"path": self.path, "userAgent": self.headers.get("User-Agent")})
        fault = self.fault(name) or {}
        kind = fault.get("kind")
        if kind == "status":
            return self.empty(fault["status"])
        if kind == "redirect":
            return self.empty(302, [("Location", fault["location"])])
        path = os.path.join(self.site, name)
        if "/" in name or name.startswith(".") or not os.path.isfile(path):
            return self.empty(404)
        with open(path, "rb") as f:
            body = f.read()
        if kind == "hold":
            say({"holding": self.path})
            RELEASE.wait()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if kind == "undeclared":
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if kind in ("cut", "stall"):
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            if kind == "stall":
                RELEASE.wait()
            self.close_connection = True
            return
        self.wfile.write(body)

    def empty(self, status, headers=()):
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--cert-dir", required=True)
    parser.add_argument("--host", default="downloads.tarnwick.example")
    args = parser.parse_args()
    certs = test_ca.make_certificates(args.cert_dir, [args.host])
    Handler.site = args.site
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certs.cert_file, certs.key_file)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    threading.Thread(target=watch_stdin, daemon=True).start()
    say({"caFile": certs.ca_file, "connectTo": "%s:443:127.0.0.1:%d" % (args.host, port),
         "port": port})
    server.serve_forever()


if __name__ == "__main__":
    main()
