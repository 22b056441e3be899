"""Peak memory of run_job whatever the manifest says: a client in 16 MiB
pieces, and one piece of 1 GiB whose server sends a body without end."""

import hashlib
import http.server
import os
import shutil
import socketserver
import threading

from .clients import fresh_folder, read_all, same_tree
from .common import GIB, MIB, require
from .jobs import run_job

BIG_PIECE = 16 * MIB
HOSTILE_PIECE = GIB
HOSTILE_SECONDS = 20  # run_job's time limit against the endless body


class EndlessServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """Answers every GET with a 206 without a length and zeros without end,
    until the client goes; counts the bytes it handed over."""
    daemon_threads = True

    def __init__(self):
        self.sent = 0
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), EndlessHandler)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server_address[1], path)


class EndlessHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    block = bytes(MIB)

    def do_GET(self):
        self.send_response(206)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        try:
            while True:
                self.wfile.write(self.block)
                with self.server.lock:
                    self.server.sent += len(self.block)
        except OSError:
            pass

    def log_message(self, *_args):
        pass


def hostile_manifest(base_url, path):
    """One file of one 1 GiB piece of zeros, its true digest, under base_url."""
    zeros = hashlib.md5()
    block = bytes(64 * MIB)
    for _ in range(HOSTILE_PIECE // len(block)):
        zeros.update(block)
    rest = ",1\r\n\\hostile.bin,1,%d,%s\r\n" % (HOSTILE_PIECE, zeros.hexdigest().upper())
    with open(path, "wb") as f:
        f.write(("%s\r\n%s%s" % (base_url, hashlib.md5(rest.encode()).hexdigest().upper(),
                                 rest)).encode())


def peak_rss(args, tag, **kwargs):
    """(ours, the baseline's or None) peak RSS in KiB of one run_job each."""
    dest = os.path.join(args.work, "dest")
    out = []
    for label, program in (("ours", None), ("baseline", args.baseline_run_job)):
        if label == "baseline" and not program:
            out.append(None)
            continue
        fresh_folder(dest)
        job = run_job(args, kwargs["client"], dest, tag="%s-%s" % (tag, label), program=program,
                      **{k: v for k, v in kwargs.items() if k not in ("client", "check")})
        if kwargs.get("check"):
            require(kwargs["check"](dest), "run_job's download differs from the source (%s)" % tag)
        out.append(job.run.maxrss_kib)
    return out


def case_memory(args, client, nginx):
    path = client.subset_manifest("memory-16m", client.count, nginx.url("/" + client.key),
                                  BIG_PIECE)
    read_all(client.paths(client.root))
    big = [peak_rss(args, "memory-16m-%d" % i, client=client, url=nginx.url(path),
                    check=lambda dest: same_tree(client, dest))
           for i in range(min(args.repeats, 3))]

    server = EndlessServer()
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        hostile_manifest(server.url("/endless"), os.path.join(args.work, "www", "hostile.txt"))
        hostile = peak_rss(args, "memory-hostile", client=client, url=nginx.url("/hostile.txt"),
                           total=HOSTILE_PIECE, limit=HOSTILE_SECONDS, complete=False)
    finally:
        server.shutdown()
        server.server_close()
    shutil.rmtree(os.path.join(args.work, "dest"), ignore_errors=True)
    return {"big_ours": max(r[0] for r in big),
            "big_base": max(r[1] for r in big) if big[0][1] is not None else None,
            "hostile_ours": hostile[0], "hostile_base": hostile[1],
            "hostile_sent": server.sent}
