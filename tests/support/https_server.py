#!/usr/bin/env python3
"""A small https server for tests, bound to loopback.

Serve a directory and/or a route table, print the chosen port on the first line
of standard output, and run until killed:

    https_server.py --cert server.pem --key server.key [--dir D] [--routes FILE | --routes-json TEXT]

Make a throwaway CA and a certificate for 127.0.0.1 and localhost signed by it
(DIR/ca.pem, DIR/server.pem, DIR/server.key), then exit:

    https_server.py --make-certs DIR

A route table is a JSON object mapping a request path (without the query) to a
response; every field is optional:

    {"/a/getbrevane.sh": {"status": 200, "body": "echo hi\\n"},
     "/big":   {"size": 4194304},                 # generated filler (shell comments)
     "/file":  {"file": "/path/to/served/file"},
     "/moved": {"status": 302, "location": "/a/getbrevane.sh"},
     "/raw":   {"length": "none"},                # no Content-Length; the connection closes after the body
     "/lie":   {"length": 10, "body": ""},        # this Content-Length whatever the body
     "/slow":  {"stall": true},                   # headers, then nothing until the server stops
     "/h":     {"headers": {"X-Test": "1"}}}

Routes take precedence over files of --dir; anything else is 404 Not Found.
"""

import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import urllib.parse
from http import HTTPStatus

FILLER_LINE = b"# filler line of a generated test script, long enough to make lines realistic\n"
CHUNK = 64 * 1024


def make_certs(directory):
    os.makedirs(directory, exist_ok=True)

    def path(name):
        return os.path.join(directory, name)

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2",
            "-subj", "/CN=loopback test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1")
    with open(path("server.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "subjectKeyIdentifier=hash\n"
                  "authorityKeyIdentifier=keyid,issuer\n")
    openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
            "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("server.ext"))


def filler(size):
    whole, rest = divmod(size, len(FILLER_LINE))
    block = FILLER_LINE * (CHUNK // len(FILLER_LINE))
    lines_per_block = CHUNK // len(FILLER_LINE)
    while whole >= lines_per_block:
        yield block
        whole -= lines_per_block
    if whole:
        yield FILLER_LINE * whole
    if rest:
        yield b"#" * (rest - 1) + b"\n" if rest > 1 else b"\n"


def file_chunks(name):
    with open(name, "rb") as f:
        while True:
            data = f.read(CHUNK)
            if not data:
                return
            yield data


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "loopback-test"
    sys_version = ""

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("https_server: " + (fmt % args) + "\n")

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        route = self.server.routes.get(path)
        if route is None:
            route = self.file_route(path)
        if route is None:
            route = {"status": 404, "body": "not found\n"}
        self.respond(route)

    def file_route(self, path):
        if not self.server.directory:
            return None
        parts = [p for p in urllib.parse.unquote(path).split("/") if p not in ("", ".")]
        if ".." in parts:
            return None
        name = os.path.join(self.server.directory, *parts)
        if not os.path.isfile(name):
            return None
        return {"file": name}

    def respond(self, route):
        status = int(route.get("status", 200))
        if "file" in route:
            size = os.path.getsize(route["file"])
            chunks = file_chunks(route["file"])
        elif "size" in route:
            size = int(route["size"])
            chunks = filler(size)
        else:
            body = route.get("body", "").encode()
            size = len(body)
            chunks = iter([body] if body else [])

        try:
            phrase = HTTPStatus(status).phrase
        except ValueError:
            phrase = ""
        self.send_response_only(status, phrase)
        self.send_header("Date", self.date_time_string())
        length = route.get("length", "declared")
        if length == "none":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(size if length == "declared" else int(length)))
        if "location" in route:
            self.send_header("Location", route["location"])
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.flush()

        if route.get("stall"):
            self.server.stopping.wait()
            self.close_connection = True
            return
        for data in chunks:
            self.wfile.write(data)
        self.wfile.flush()
        if length not in ("none", "declared"):
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up (refused certificates, stopped downloads) are expected.
        if self.verbose:
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--make-certs", metavar="DIR")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--dir")
    parser.add_argument("--routes", metavar="FILE")
    parser.add_argument("--routes-json", metavar="TEXT")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--stop-on-eof", action="store_true",
                        help="exit when standard input reaches end-of-file (the starting process went away)")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    if args.make_certs:
        make_certs(args.make_certs)
        return
    if not args.cert or not args.key:
        parser.error("--cert and --key are required")

    routes = {}
    if args.routes:
        with open(args.routes) as f:
            routes.update(json.load(f))
    if args.routes_json:
        routes.update(json.loads(args.routes_json))

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server((args.host, args.port), Handler)
    # The handshake happens on the connection's own thread, not in accept().
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.routes = routes
    server.directory = args.dir
    server.verbose = args.verbose
    server.stopping = threading.Event()

    if args.stop_on_eof:
        def watch():
            sys.stdin.buffer.read()
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()

    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping.set()


if __name__ == "__main__":
    main()
