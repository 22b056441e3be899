"""The servers of the benchmark: nginx on an ephemeral port, and the link
emulator in front of it."""

import os
import re
import socket
import subprocess
import sys
import time

from .common import MIB, require

NGINX_CONF = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                          "scripts", "nginx_conf.py")


class Nginx:
    def __init__(self, prefix, root):
        self.prefix = prefix
        self.root = root
        self.proc = None
        self.port = None
        self.access_log = os.path.join(prefix, "access.log")

    def start(self):
        os.makedirs(self.prefix, exist_ok=True)
        # nginx cannot listen on port 0: take a port the kernel hands out, release
        # it and let nginx bind it; try again if someone else took it meanwhile.
        for _attempt in range(20):
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
            conf = os.path.join(self.prefix, "nginx.conf")
            subprocess.run([sys.executable, NGINX_CONF] + self.options(port) + ["-o", conf],
                           check=True)
            proc = subprocess.Popen(["nginx", "-p", self.prefix, "-c", conf],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and proc.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                    self.proc, self.port = proc, port
                    return
                except OSError:
                    time.sleep(0.02)
            if proc.poll() is None:
                proc.terminate()
                proc.wait()
        raise SystemExit("bench: nginx did not start; see " + self.prefix + "/error.log")

    def options(self, port):
        # Timed runs go to /c1 and /c2 without an access log; /logged/ serves the
        # same files and logs each request (range, status, body bytes, connection)
        # for the runs that count requests and bytes.
        return ["--port", str(port), "--root", self.root, "--logs", self.prefix,
                "--connections", "256", "--bulk", "--logged-location", self.access_log]

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def clear_log(self):
        open(self.access_log, "w").close()

    def read_log(self):
        """[(uri, range, status, body bytes, connection)] since clear_log."""
        entries = []
        pattern = re.compile(r'^(\S+) "([^"]*)" (\d+) (\d+) (\d+)$')
        with open(self.access_log) as f:
            for line in f:
                m = pattern.match(line.strip())
                if m:
                    entries.append((m[1], m[2], int(m[3]), int(m[4]), int(m[5])))
        return entries

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


class LinkEmulator:
    """bench/link_emulator in front of nginx: a one-way delay each way and
    one rate cap for all of its connections."""

    def __init__(self, program, upstream_port, delay_ms, rate_mbit):
        self.delay_ms, self.rate_mbit = delay_ms, rate_mbit
        self.proc = subprocess.Popen([program, str(upstream_port), str(delay_ms), str(rate_mbit)],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        require(len(line) == 2 and line[0] == "port", "link_emulator did not start")
        self.port = int(line[1])

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def mib_per_s(self):
        return self.rate_mbit * 1e6 / 8 / MIB

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.communicate()
