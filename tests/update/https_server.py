#!/usr/bin/env python3
"""Loopback HTTPS server for the updater tests.

Serves files from a folder. The query string picks a misbehaviour:
  ?status=N        answer with status N
  ?redirect=URL    302 to URL
  ?nolength        no Content-Length (body ends with the connection)
  ?truncate        announce the full length, send half, close
  ?stall           send half, then wait (for the client's low-speed limit)
Each request's path is appended to the file "<folder>.requests.log".
Prints the port on its first line once it listens (a free one, or the
port given as the fourth argument).
"""
import http.server
import os
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(self.server.root.rstrip("/") + ".requests.log", "a") as log:
            log.write(self.path + "\n")
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if "status" in query:
            self.send_response(int(query["status"][0]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "redirect" in query:
            self.send_response(302)
            self.send_header("Location", query["redirect"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.join(self.server.root, urllib.parse.unquote(url.path).lstrip("/"))
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        if "nolength" not in query:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "truncate" in query or "stall" in query:
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            if "stall" in query:
                time.sleep(float(query["stall"][0] or 30))
            return
        view = memoryview(body)
        for i in range(0, len(body), 1 << 20):
            self.wfile.write(view[i : i + (1 << 20)])


def main():
    root, cert, key = sys.argv[1:4]
    port = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    server.root = root
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
