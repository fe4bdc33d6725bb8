#!/usr/bin/env python3
"""A local download-link server for the demo and the installer's end-to-end tests.

Serves, over HTTPS on 127.0.0.1 with a CA of its own, the download-link endpoint and the files of
three generated demo components (a plug-in bundle, a sample library and a presets archive). It
accepts the demo ticket and the demo account, answers 401 to a wrong account and 404 to an
unknown ticket. Everything it makes lives in the folder given with --dir.

    demo_server.py --dir DIR --port PORT [--rate BYTES_PER_SECOND] [--fail-first FILE_NAME]
                   [--answer-delay SECONDS] [--log FILE] [--ready FILE]

--rate slows the file downloads (so that progress, and a cancel, can be seen); --answer-delay
holds the download-link answer back for that many seconds; --fail-first
serves a damaged copy of that file the first time it is asked for; --log appends one JSON line
per request (path, user name, ticket); --ready is written once the server listens.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import random
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import zipfile

DEMO_TICKET = "NIMBRA-DEMO-2026"
DEMO_EMAIL = "demo@larkspindle.example"
DEMO_PASSWORD = "nimbra-demo"
# A second account whose address is not plain ASCII, for the round-trip tests.
DEMO_ACCOUNTS = {DEMO_EMAIL: DEMO_PASSWORD, "jürgen.ñandú@larkspindle.example": "pässwörd"}
ENDPOINT = "/default/ls_download_link_server"

COMPONENTS = [
    {"file_name": "Nimbra Plugin.zip", "type": "vst2", "version": "1.0.0"},
    {"file_name": "Nimbra Strings Library.zip", "type": "library", "version": "1.2.0-Beta3"},
    {"file_name": "Nimbra Factory Presets.zip", "type": "presets", "version": "1.0.1"},
]


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1 and localhost, made once."""
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    if all(os.path.exists(p) for p in (ca_pem, key, pem)):
        return ca_pem, key, pem
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_pem,
        "-days", "365", "-subj", "/CN=Nimbra demo CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
        "-subj", "/CN=127.0.0.1")
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
        "-out", pem, "-days", "365", "-extfile", ext)
    os.chmod(ca_key, 0o600)
    os.chmod(key, 0o600)
    return ca_pem, key, pem


def pseudo_random_bytes(seed, size):
    """Incompressible but reproducible content, so that the archives have a real size."""
    out = bytearray()
    block = hashlib.sha256(seed.encode()).digest()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block * 4
    return bytes(out[:size])


def make_components(folder):
    """The three demo archives, made once."""
    files = os.path.join(folder, "files")
    os.makedirs(files, exist_ok=True)
    plugin = os.path.join(files, "Nimbra Plugin.zip")
    if not os.path.exists(plugin):
        with zipfile.ZipFile(plugin + ".part", "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("Nimbra.vst/Contents/Info.plist",
                       "<plist><dict><key>CFBundleName</key><string>Nimbra</string>"
                       "<key>CFBundleShortVersionString</key><string>1.0.0</string></dict></plist>\n")
            z.writestr("Nimbra.vst/Contents/x86_64-linux/Nimbra.so", pseudo_random_bytes("plugin", 600_000))
        os.replace(plugin + ".part", plugin)
    library = os.path.join(files, "Nimbra Strings Library.zip")
    if not os.path.exists(library):
        with zipfile.ZipFile(library + ".part", "w", zipfile.ZIP_STORED) as z:
            z.writestr("Nimbra Strings/Strings.ndata",
                       b"NDTA" + b"Nimbra Strings".ljust(64, b"\0") + b"\1\0\0\0" +
                       pseudo_random_bytes("library", 24_000_000))
            z.writestr("Nimbra Strings/Read me.txt", "Demo sample library for the Nimbra sampler.\n")
        os.replace(library + ".part", library)
    presets = os.path.join(files, "Nimbra Factory Presets.zip")
    if not os.path.exists(presets):
        with zipfile.ZipFile(presets + ".part", "w", zipfile.ZIP_DEFLATED) as z:
            for name in ("Warm Pad", "Bright Pluck", "Süße Streicher"):
                z.writestr(f"Factory/{name}.nimbra-preset", json.dumps({"name": name, "gain_db": -3.0}) + "\n")
        os.replace(presets + ".part", presets)
    return files


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "NimbraDemo/1.0"

    def log_message(self, fmt, *args):  # quiet terminal; requests go to --log
        pass

    def record(self, **fields):
        if not self.server.log_path:
            return
        with self.server.lock, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(dict(method=self.command, path=self.path, **fields), ensure_ascii=False) + "\n")

    def reply(self, status, body=b"", content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def account(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Basic "):
            return None
        try:
            user, _, password = base64.b64decode(header[6:]).decode("utf-8").partition(":")
        except (ValueError, UnicodeDecodeError):
            return ("", "")
        return (user, password)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        if urllib.parse.urlsplit(self.path).path != ENDPOINT:
            return self.reply(404, b"{}")
        try:
            request = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            request = None
        account = self.account()
        ticket = request.get("ticket") if isinstance(request, dict) else None
        self.record(user=account[0] if account else None, ticket=ticket,
                    user_agent=self.headers.get("User-Agent"), body=body.decode("utf-8", "replace"))
        if self.server.answer_delay:
            time.sleep(self.server.answer_delay)
        if not isinstance(request, dict) or not isinstance(request.get("device"), int):
            return self.reply(400, b'{"error":"bad request"}')
        if account is not None:
            if DEMO_ACCOUNTS.get(account[0]) != account[1]:
                return self.reply(401, b'{"error":"unauthorised"}')
        elif ticket != DEMO_TICKET:
            return self.reply(404, b'{"error":"unknown ticket"}')
        answer = []
        for c in COMPONENTS:
            path = os.path.join(self.server.files, c["file_name"])
            answer.append(dict(c, url=f"https://127.0.0.1:{self.server.server_port}/files/" +
                                      urllib.parse.quote(c["file_name"]),
                               file_size=os.path.getsize(path)))
        self.reply(200, json.dumps(answer).encode())

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        name = urllib.parse.unquote(parts.path[len("/files/"):]) if parts.path.startswith("/files/") else ""
        path = os.path.join(self.server.files, name)
        if not name or "/" in name or name.startswith(".") or not os.path.isfile(path):
            self.record(status=404)
            return self.reply(404, b"not found", "text/plain")
        with open(path, "rb") as f:
            data = f.read()
        with self.server.lock:
            damaged = name in self.server.fail_first
            self.server.fail_first.discard(name)
        if damaged:
            prefix = b"PK\x03\x04 this archive is damaged "
            data = prefix + bytes(max(0, len(data) - len(prefix)))
        self.record(status=200, damaged=damaged)
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        rate = self.server.rate
        chunk = 64 * 1024
        start = time.monotonic()
        try:
            for offset in range(0, len(data), chunk):
                self.wfile.write(data[offset:offset + chunk])
                if rate:
                    ahead = (offset + chunk) / rate - (time.monotonic() - start)
                    if ahead > 0:
                        time.sleep(ahead)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client cancelled


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--rate", type=float, default=0.0)
    parser.add_argument("--fail-first", action="append", default=[])
    parser.add_argument("--answer-delay", type=float, default=0.0)
    parser.add_argument("--log")
    parser.add_argument("--ready")
    args = parser.parse_args()

    folder = os.path.abspath(args.dir)
    os.makedirs(folder, exist_ok=True)
    _, key, pem = make_certificates(folder)
    files = make_components(folder)

    server = Server(("127.0.0.1", args.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    # The handshake happens on each handler's thread, so a stalled client holds up no other.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.files = files
    server.rate = args.rate
    server.answer_delay = args.answer_delay
    server.fail_first = set(args.fail_first)
    server.log_path = args.log
    server.lock = threading.Lock()
    if args.ready:
        with open(args.ready, "w") as f:
            f.write(f"{args.port}\n")
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
