#!/usr/bin/env python3
"""Stands in for the backend in the relaunch test: healthy, configured, and a
page at "/". Started by the shell as the bundled node (its arguments are
ignored); listens on $PORT and appends "<pid> <monotonic µs> <path>
<User-Agent>" for each request to $GLIMMORA_FAKE_BACKEND_LOG. With
$GLIMMORA_FAKE_BACKEND_UNHEALTHY set, its health check answers 503, so the
launcher stays on its start-up screen. $GLIMMORA_FAKE_BACKEND_PAGE names a file
served as the page instead of the built-in one (the first-paint test's page
has no background of its own)."""
import http.server
import os
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.environ["GLIMMORA_FAKE_BACKEND_LOG"], "a") as log:
            now = time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000
            log.write(f"{os.getpid()} {now} {self.path} {self.headers.get('User-Agent', '')}\n")
        status = 200
        if self.path.startswith("/api/v1/health"):
            body, kind = b'{"status":"ok"}', "application/json"
            if os.environ.get("GLIMMORA_FAKE_BACKEND_UNHEALTHY"):
                status = 503
        elif self.path.startswith("/api/v1/ai-configs"):
            body, kind = b'{"data":[{"id":"test"}]}', "application/json"
        elif os.environ.get("GLIMMORA_FAKE_BACKEND_PAGE"):
            with open(os.environ["GLIMMORA_FAKE_BACKEND_PAGE"], "rb") as page:
                body, kind = page.read(), "text/html"
        else:
            body, kind = b"<!doctype html><title>workbench</title><p>workbench</p>", "text/html"
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ["PORT"])), Handler).serve_forever()
