#!/usr/bin/env python3
"""A loopback HTTPS server for the update and report tests.

    https-test-server.py ROOT CERT KEY

Serves the files under ROOT; "/cut/<file>" announces the whole file but
sends half of it and closes; "/to-http/<file>" redirects to the same file on
a plain-HTTP server that serves ROOT too; POST "/report" appends the body as
one line to ROOT/reports.jsonl. Prints the HTTPS port on the first line and
the plain-HTTP port on the second, then serves.
"""
import http.server
import os
import ssl
import sys
import threading

root, cert, key = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/to-http/"):
            # A redirect down to plain HTTP on the same port.
            host, port = plain.server_address[:2]
            self.send_response(302)
            self.send_header("Location", f"http://{host}:{port}/{self.path[len('/to-http/'):]}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        cut = self.path.startswith("/cut/")
        name = self.path[len("/cut/"):] if cut else self.path.lstrip("/")
        file = os.path.realpath(os.path.join(root, name))
        if not file.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: len(data) // 2] if cut else data)
        if cut:
            self.wfile.flush()
            self.close_connection = True

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path != "/report":
            self.send_error(404)
            return
        with open(os.path.join(root, "reports.jsonl"), "ab") as f:
            f.write(body + b"\n")
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_OPTIONS(self):
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Methods", "POST")
        self.send_header("Access-Control-Allow-Headers", "Content-Type")
        self.end_headers()


# The same files without TLS: what a client that follows a redirect down to
# plain HTTP would fetch.
plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=plain.serve_forever, daemon=True).start()

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(f"{server.server_address[1]}\n{plain.server_address[1]}", flush=True)
server.serve_forever()
