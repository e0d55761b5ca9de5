"""A time-stamping service for the signing check, on 127.0.0.1 only: answers
each RFC 3161 query posted to it with `openssl ts -reply` under the TSA
configuration given, and prints the port it listens on.

    timestamp_server.py TSA_CONFIG
"""
import http.server
import os
import subprocess
import sys
import tempfile

config = sys.argv[1]


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as work:
            query_file = os.path.join(work, "query.tsq")
            with open(query_file, "wb") as out:
                out.write(query)
            answer = subprocess.run(
                ["openssl", "ts", "-reply", "-config", config, "-queryfile", query_file],
                capture_output=True, check=False)
        if answer.returncode != 0 or not answer.stdout:
            self.send_error(500, "openssl ts -reply failed")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer.stdout)))
        self.end_headers()
        self.wfile.write(answer.stdout)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), TimestampHandler)
print(server.server_port, flush=True)
server.serve_forever()
