"""Loopback HTTP and FTP servers for the update client's tests.

Usage: update_servers.py ROOT LOG

Serves ROOT over HTTP (http.server) and ROOT/update over FTP (pyftpdlib, user
"update" without password), the layout of the update server, both on free ports of 127.0.0.1. Prints one line
"http=<port> ftp=<port>" once both listen, then serves until its standard
input is closed (the test that started it ends) and exits.

Every request is appended to LOG as "HTTP <path>" or "FTP <command> <arg>".
Behaviour is steered by ROOT/_rules.json, read at each request:
  {"redirect": {"/path": "http://..."},   # 302 to the given location
   "status":   {"/path": 404},            # answer with that status
   "ftp_refuse": ["PASV", "PORT"],        # refuse these data-connection modes
   "ftp_missing": ["dir/file"],           # FTP answers 550 for these paths
   "stall": ["/prefix"]}                  # HTTP: headers of a long body, then silence
"PASV" also refuses EPSV, "PORT" also EPRT.
"""

import http.server
import json
import logging
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer

ROOT = os.path.abspath(sys.argv[1])
LOG = sys.argv[2]
_log_lock = threading.Lock()


def log(line):
    with _log_lock:
        with open(LOG, "a", encoding="utf-8") as f:
            f.write(line + "\n")


def rules():
    try:
        with open(os.path.join(ROOT, "_rules.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=ROOT, **kwargs)

    def do_GET(self):
        log("HTTP " + self.path)
        r = rules()
        target = r.get("redirect", {}).get(self.path)
        if target is not None:
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if any(self.path.startswith(p) for p in r.get("stall", [])):
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(60)
            return
        status = r.get("status", {}).get(self.path)
        if status is not None:
            body = b"error"
            self.send_response(int(status))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()

    def log_message(self, *args):
        pass


class Ftp(FTPHandler):
    def _refused(self, mode):
        return mode in rules().get("ftp_refuse", [])

    def ftp_PASV(self, line):
        if self._refused("PASV"):
            self.respond("502 Passive mode refused.")
            return
        return super().ftp_PASV(line)

    def ftp_EPSV(self, line):
        if self._refused("PASV"):
            self.respond("502 Passive mode refused.")
            return
        return super().ftp_EPSV(line)

    def ftp_PORT(self, line):
        if self._refused("PORT"):
            self.respond("502 Active mode refused.")
            return
        return super().ftp_PORT(line)

    def ftp_EPRT(self, line):
        if self._refused("PORT"):
            self.respond("502 Active mode refused.")
            return
        return super().ftp_EPRT(line)

    def pre_process_command(self, line, cmd, arg):
        if cmd in ("RETR", "SIZE"):
            log("FTP %s %s" % (cmd, arg))
            if arg in rules().get("ftp_missing", []):
                self.respond("550 No such file.")
                return
        return super().pre_process_command(line, cmd, arg)


def main():
    config_logging(level=logging.ERROR)
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.daemon_threads = True
    authorizer = DummyAuthorizer()
    home = os.path.join(ROOT, "update")
    os.makedirs(home, exist_ok=True)
    authorizer.add_user("update", "", home, perm="elr")
    Ftp.authorizer = authorizer
    Ftp.banner = "test server"
    Ftp.passive_ports = None
    Ftp.permit_foreign_addresses = False
    Ftp.timeout = 30
    Ftp.auth_failed_timeout = 0.05  # refused logins answer at once
    ftpd = FTPServer(("127.0.0.1", 0), Ftp)
    ftpd.max_cons = 32
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    threading.Thread(target=lambda: ftpd.serve_forever(timeout=0.02, handle_exit=False),
                     daemon=True).start()
    sys.stdout.write("http=%d ftp=%d\n" % (httpd.server_address[1], ftpd.address[1]))
    sys.stdout.flush()
    try:
        sys.stdin.read()
    finally:
        os._exit(0)


if __name__ == "__main__":
    main()
