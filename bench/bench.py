#!/usr/bin/python3
"""Engine benchmarks: run_job side by side with md5sum, openssl, curl and
aria2c, and the publisher's tool side by side with md5sum.

    bench.py --run-job PATH --link-emulator PATH --manifest-tool PATH --work DIR
             --results FILE [--repeats N] [--baseline-run-job PATH]
             [--windows-run-job PATH [--wine PATH]]

Generates two clients in DIR (1 GiB in 1 MiB pieces, 256 MiB in 64 KiB pieces,
16 files each), serves them with nginx on 127.0.0.1 with manifests made by
korvath-manifest (--manifest-tool), measures every case REPEATS times and
writes the table of medians to FILE. Some cases go through the link emulator
(delay and a shared rate cap) with parts of the clients. A baseline run_job,
when given, downloads the 1 GiB client side by side with run_job, and so does
the Windows build's run_job.exe under wine (also on the 20 ms link). bench/run.sh
sets the machine up, builds the programs and calls this with a temporary DIR.
"""

import argparse
import datetime
import fcntl
import os
import platform
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_client  # noqa: E402

MIB = 1 << 20
GIB = 1 << 30
FILE_COUNT = 16

CLIENTS = [
    # key, total bytes, piece bytes, label
    ("c1", GIB, MIB, "1 MiB pieces, 1 GiB"),
    ("c2", 256 * MIB, 64 << 10, "64 KiB pieces, 256 MiB"),
]

# Emulated links: key, one-way delay ms, Mbit/s, client, files of it, piece
# transfers on their way (None: the built-in default), label.
LINKS = [
    ("l100", 50, 200, "c1", 2, None, "100 ms, 200 Mbit/s, 128 MiB in 1 MiB pieces"),
    ("l100w8", 50, 200, "c1", 2, 8, "100 ms, 200 Mbit/s, 128 MiB in 1 MiB pieces, KORVATH_CONNECTIONS=8"),
    ("l100s", 50, 200, "c2", 1, None, "100 ms, 200 Mbit/s, 16 MiB in 64 KiB pieces"),
    ("l100s48", 50, 200, "c2", 1, 48, "100 ms, 200 Mbit/s, 16 MiB in 64 KiB pieces, KORVATH_CONNECTIONS=48"),
    ("l50", 25, 50, "c2", 1, None, "50 ms, 50 Mbit/s, 16 MiB in 64 KiB pieces"),
    ("l50w8", 25, 50, "c2", 1, 8, "50 ms, 50 Mbit/s, 16 MiB in 64 KiB pieces, KORVATH_CONNECTIONS=8"),
]
# The fast emulated link, against one curl transfer and aria2c: 256 MiB of c1;
# run_job also with FAST_LINK_MORE piece transfers on their way.
FAST_LINK = (10, 1000, "c1", 4)
FAST_LINK_MORE = 8
DEFAULT_CONNECTIONS = 4


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------------------
# Processes and their resource use


class Run:
    """Wall seconds, user+sys CPU seconds and peak RSS (KiB) of one child."""

    def __init__(self, seconds, cpu, maxrss_kib, returncode, output=""):
        self.seconds = seconds
        self.cpu = cpu
        self.maxrss_kib = maxrss_kib
        self.returncode = returncode
        self.output = output


TIME_FILE = None  # set by main: where GNU time writes its figures


def timed_command(cmd):
    # GNU time forks the command from a small process, so its peak RSS is the
    # command's own (a child forked from this Python process would start with
    # this process's pages counted in ru_maxrss).
    return ["/usr/bin/time", "-f", "%U %S %M", "-o", TIME_FILE] + list(cmd)


def time_figures():
    with open(TIME_FILE) as f:
        user, system, maxrss = f.read().split()[-3:]
    return float(user) + float(system), int(maxrss)


def run_timed(cmd, stdout_path=None, env=None):
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        start = time.monotonic()
        proc = subprocess.run(timed_command(cmd), stdout=out,
                              stderr=out if stdout_path else subprocess.PIPE, env=env)
        seconds = time.monotonic() - start
    finally:
        if stdout_path:
            out.close()
    if stdout_path:
        with open(stdout_path, "r", errors="replace") as f:
            text = f.read()
    else:
        text = proc.stderr.decode(errors="replace")
    cpu, maxrss = time_figures()
    return Run(seconds, cpu, maxrss, proc.returncode, text)


def require(ok, what):
    if not ok:
        raise SystemExit("bench: " + what)


# ---------------------------------------------------------------------------
# nginx on an ephemeral port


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
            with open(conf, "w") as f:
                f.write(self.config(port))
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

    def config(self, port):
        p = self.prefix
        # Timed runs go to /c1 and /c2 without an access log; /logged/ serves the
        # same files and logs each request (range, status, body bytes, connection)
        # for the runs that count requests and bytes.
        return f"""
worker_processes 1;
daemon off;
pid {p}/nginx.pid;
error_log {p}/error.log warn;
events {{ worker_connections 256; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    default_type application/octet-stream;
    keepalive_requests 100000;
    client_body_temp_path {p}/body;
    proxy_temp_path {p}/proxy;
    fastcgi_temp_path {p}/fastcgi;
    uwsgi_temp_path {p}/uwsgi;
    scgi_temp_path {p}/scgi;
    log_format counted '$request_uri "$http_range" $status $body_bytes_sent $connection';
    server {{
        listen 127.0.0.1:{port};
        root {self.root};
        location /logged/ {{
            alias {self.root}/;
            access_log {self.access_log} counted;
        }}
    }}
}}
"""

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


# ---------------------------------------------------------------------------
# Files


def same_tree(client, folder, count=None):
    """True when every file of the client (or its first count files) is
    byte-identical under folder."""
    for name, size, _pieces in client.records[:count]:
        a_path = make_client.local_path(client.root, name)
        b_path = make_client.local_path(folder, name)
        if not os.path.isfile(b_path) or os.path.getsize(b_path) != size:
            return False
        with open(a_path, "rb") as a, open(b_path, "rb") as b:
            while True:
                x = a.read(16 * MIB)
                if x != b.read(16 * MIB):
                    return False
                if not x:
                    break
    return True


def fresh_folder(path):
    if os.path.exists(path):
        shutil.rmtree(path)
    os.makedirs(path)
    # Leave no dirty pages of an earlier run to be written back during this one.
    os.sync()


def read_all(paths):
    for path in paths:
        with open(path, "rb") as f:
            while f.read(16 * MIB):
                pass


class Client:
    """A generated client served under /<key>, its manifests made by
    korvath-manifest once the server's address is known."""

    def __init__(self, key, total, piece, label, work, tool):
        self.key, self.total, self.piece, self.label = key, total, piece, label
        self.work, self.tool = work, tool
        self.root = os.path.join(work, "www", key)
        self.records = None

    def generate(self):
        make_client.make_client(self.root, self.total, FILE_COUNT)

    def write_manifests(self, nginx):
        """/<key>.txt and /<key>-logged.txt, the same files under /<key> and
        under /logged/<key>; the file records come from the first."""
        base = os.path.join(self.work, "www")
        self.manifest_url = nginx.url("/%s.txt" % self.key)
        self.logged_manifest_url = nginx.url("/%s-logged.txt" % self.key)
        for file_name, base_url in (("%s.txt" % self.key, nginx.url("/" + self.key)),
                                    ("%s-logged.txt" % self.key, nginx.url("/logged/" + self.key))):
            make_client.create_manifest(self.tool, self.root, base_url, self.piece,
                                        os.path.join(base, file_name))
        self.records = make_client.read_manifest(os.path.join(base, "%s.txt" % self.key))
        require(len(self.records) == FILE_COUNT and
                sum(size for _n, size, _p in self.records) == self.total,
                "the manifest of %s does not list the client" % self.key)

    def subset_manifest(self, tag, count, base_url):
        """A manifest of the first count files, served at /<tag>.txt; its URL
        path. The tool reads them through hard links in a folder of their own."""
        folder = os.path.join(self.work, "subset-" + tag)
        for name, _size, _pieces in self.records[:count]:
            path = make_client.local_path(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.link(make_client.local_path(self.root, name), path)
        make_client.create_manifest(self.tool, folder, base_url, self.piece,
                                    os.path.join(self.work, "www", "%s.txt" % tag))
        shutil.rmtree(folder)
        return "/%s.txt" % tag

    def paths(self, folder):
        return [make_client.local_path(folder, name) for name, _s, _p in self.records]

    def pieces(self):
        """[(name, first, last)] in manifest order."""
        out = []
        for name, _size, pieces in self.records:
            first = 0
            for piece_size, _digest in pieces:
                out.append((name, first, first + piece_size - 1))
                first += piece_size
        return out


# ---------------------------------------------------------------------------
# The engine through run_job

PHASE_LINE = re.compile(r"^([0-9.]+) s: phase (\d+)")
# A baseline run_job may predate the "wchar" field.
JSON_LINE = re.compile(r'^\{"phase":(\d+),"doneBytes":(\d+),"totalBytes":(\d+),'
                       r'"seconds":([0-9.]+),(?:"wchar":(-?\d+),)?"checkedFiles":(\d+)\}$', re.M)


class JobRun:
    def __init__(self, run):
        self.run = run
        self.phases = []  # (seconds, phase) per phase-change line
        for line in run.output.splitlines():
            m = PHASE_LINE.match(line)
            if m:
                self.phases.append((float(m[1]), int(m[2])))
        m = JSON_LINE.search(run.output)
        require(m, "run_job printed no result line:\n" + run.output[-2000:])
        self.phase, self.done, self.total = int(m[1]), int(m[2]), int(m[3])
        self.seconds = float(m[4])
        self.wchar = int(m[5]) if m[5] is not None else -1

    def phase_seconds(self, phase):
        """Time from the line announcing phase to the next phase-change line."""
        for i, (t, p) in enumerate(self.phases):
            if p == phase and i + 1 < len(self.phases):
                return self.phases[i + 1][0] - t
        return None


def job_environment(connections=None):
    env = dict(os.environ)
    env.pop("KORVATH_CONNECTIONS", None)
    if connections:
        env["KORVATH_CONNECTIONS"] = str(connections)
    return env


def run_job(args, client, folder, logged=False, tag="run", url=None, total=None,
            connections=None, program=None):
    if url is None:
        url = client.logged_manifest_url if logged else client.manifest_url
    total = client.total if total is None else total
    out = os.path.join(args.work, "run_job-%s.out" % tag)
    command = list(program) if isinstance(program, list) else [program or args.run_job]
    run = run_timed(command + [url, folder, "600"], out, env=job_environment(connections))
    job = JobRun(run)
    require(run.returncode == 0 and job.phase == 4 and job.done == job.total == total,
            "run_job did not complete (%s):\n%s" % (tag, run.output[-2000:]))
    return job


# ---------------------------------------------------------------------------
# Peers


def curl_config(client, nginx, path):
    # One group per piece; curl runs the groups one after another on one
    # keep-alive connection and writes every body to stdout, in manifest order.
    with open(path, "w") as f:
        first_group = True
        for name, first, last in client.pieces():
            if not first_group:
                f.write("next\n")
            first_group = False
            url = nginx.url("/%s%s" % (client.key, name.replace("\\", "/")))
            f.write('url = "%s"\nrange = "%d-%d"\nsilent\nfail\n' % (url, first, last))


def run_curl(client, config, folder):
    """curl's body stream is cut into the client's files as it arrives, by
    splice(2) from the pipe into each file (no copy through this process)."""
    start = time.monotonic()
    proc = subprocess.Popen(timed_command(["curl", "-K", config]), stdout=subprocess.PIPE)
    fd = proc.stdout.fileno()
    try:
        fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, MIB)
    except OSError:
        pass
    ok = True
    for path, (name, size, _p) in zip(client.paths(folder), client.records):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        out = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        left = size
        while left:
            n = os.splice(fd, out, min(left, MIB))
            if n == 0:
                ok = False
                break
            left -= n
        os.close(out)
        if not ok:
            break
    extra = os.read(fd, 1)
    proc.wait()
    seconds = time.monotonic() - start
    proc.stdout.close()
    require(ok and not extra and proc.returncode == 0, "curl sequence failed (rc %s)" % proc.returncode)
    cpu, maxrss = time_figures()
    return Run(seconds, cpu, maxrss, 0)


def aria2_input(client, nginx, path):
    with open(path, "w") as f:
        for name, _size, _pieces in client.records:
            f.write("%s\n  out=%s\n" % (nginx.url("/%s%s" % (client.key, name.replace("\\", "/"))),
                                        name.lstrip("\\").replace("\\", "/")))


def run_aria2(client, input_file, folder, connections=1):
    # -k1M lets -s split the 16 and 64 MiB files into parts at all.
    split = ["-x%d" % connections, "-s%d" % connections, "-k1M"]
    run = run_timed(["aria2c", "--no-conf"] + split + ["-j1", "--file-allocation=none",
                     "--allow-overwrite=true", "--auto-file-renaming=false", "--quiet=true",
                     "-d", folder, "-i", input_file])
    require(run.returncode == 0, "aria2c failed: " + run.output)
    return run


def write_concatenation(client, count, path):
    """The first count files of client as one file, for one transfer of the same bytes."""
    with open(path, "wb") as out:
        for name, _size, _pieces in client.records[:count]:
            with open(make_client.local_path(client.root, name), "rb") as f:
                shutil.copyfileobj(f, out, 16 * MIB)


def run_curl_single(url, path):
    run = run_timed(["curl", "-s", "-f", "-o", path, url])
    require(run.returncode == 0, "curl failed: " + run.output)
    return run


def round_trip_ms(url):
    """The emulated round trip as curl sees it: a one-byte request on a
    connection that is already open (time to first byte minus time to send)."""
    fd, config = tempfile.mkstemp(suffix=".curl")
    with os.fdopen(fd, "w") as f:
        f.write('url = "%s"\nrange = "0-0"\noutput = "/dev/null"\nsilent\n' % url)
        f.write('write-out = "%{time_pretransfer} %{time_starttransfer}\\n"\n')
        f.write('next\n')
        f.write('url = "%s"\nrange = "1-1"\noutput = "/dev/null"\nsilent\n' % url)
        f.write('write-out = "%{time_pretransfer} %{time_starttransfer}\\n"\n')
    out = subprocess.run(["curl", "-K", config], capture_output=True, text=True)
    os.unlink(config)
    lines = out.stdout.split("\n")
    require(out.returncode == 0 and len(lines) >= 2, "curl round trip failed: " + out.stderr)
    pretransfer, starttransfer = map(float, lines[1].split())
    return (starttransfer - pretransfer) * 1000


# ---------------------------------------------------------------------------
# Cases


def median(values):
    return statistics.median(values)


def case_check(args, client, complete):
    paths = client.paths(complete)
    read_all(paths)  # hot cache
    ours, total_s, md5sum, openssl, cpu, md5sum_cpu = [], [], [], [], [], []
    for i in range(args.repeats):
        job = run_job(args, client, complete, tag="check-%s-%d" % (client.key, i))
        check_s = job.phase_seconds(2)
        require(check_s is not None, "no check phase seen:\n" + job.run.output[-2000:])
        require(job.phases[-1][1] == 4, "unexpected phases: %s" % job.phases)
        ours.append(check_s)
        total_s.append(job.run.seconds)
        cpu.append(job.run.cpu)
        r = run_timed(["md5sum"] + paths)
        require(r.returncode == 0, "md5sum failed: " + r.output)
        md5sum.append(r.seconds)
        md5sum_cpu.append(r.cpu)
        r = run_timed(["openssl", "dgst", "-md5"] + paths)
        require(r.returncode == 0, "openssl failed: " + r.output)
        openssl.append(r.seconds)
    return {
        "ours": median(ours), "ours_total": median(total_s), "ours_cpu": median(cpu),
        "md5sum": median(md5sum), "openssl": median(openssl), "md5sum_cpu": median(md5sum_cpu),
    }


def pinned(cores, command):
    return ["taskset", "-c", ",".join(str(c) for c in cores)] + command


def case_manifest_tool(args, client):
    """korvath-manifest create over the client against md5sum over its files,
    hot cache: md5sum and the tool pinned to one core, the tool on four cores
    and on every core this process may use. Each repeat runs the cases in a
    rotated order, so that a noisy moment hits them alike; a case's speed is
    the median over the repeats of md5sum's time over its own in that repeat."""
    paths = client.paths(client.root)
    read_all(paths)
    cores = sorted(os.sched_getaffinity(0))
    output = os.path.join(args.work, "manifest-case.txt")
    create = [args.manifest_tool, "create", client.root, "--base-url", "http://127.0.0.1/c",
              "--piece-size", str(client.piece), "-o", output]
    cases = [("md5sum", pinned(cores[:1], ["md5sum"] + paths)),
             ("one", pinned(cores[:1], create))]
    if len(cores) >= 4:
        cases.append(("four", pinned(cores[:4], create)))
    cases.append(("every", create))
    walls = {key: [] for key, _cmd in cases}
    cpus = {key: [] for key, _cmd in cases}
    for i in range(args.repeats):
        turn = i % len(cases)
        for key, command in cases[turn:] + cases[:turn]:
            r = run_timed(command)
            require(r.returncode == 0, "%s case failed: %s" % (key, r.output))
            walls[key].append(r.seconds)
            cpus[key].append(r.cpu)
    require(make_client.read_manifest(output) == client.records,
            "the tool's manifest differs from the served one")
    os.unlink(output)
    out = {"cores": len(cores)}
    for key, _cmd in cases:
        out[key] = {"seconds": median(walls[key]), "cpu": median(cpus[key]),
                    "ratio": median(m / t for m, t in zip(walls["md5sum"], walls[key]))}
    return out


def case_download(args, client, nginx):
    dest = os.path.join(args.work, "dest")
    config = os.path.join(args.work, "%s.curl" % client.key)
    aria = os.path.join(args.work, "%s.aria2" % client.key)
    curl_config(client, nginx, config)
    aria2_input(client, nginx, aria)
    read_all(client.paths(client.root))  # the server's files hot
    res = {"ours": [], "ours_wall": [], "ours_cpu": [], "ours_rss": [], "ours_wchar": [],
           "curl": [], "curl_cpu": [], "aria2": [], "aria2_cpu": [], "base": [], "base_cpu": [],
           "win": [], "win_cpu": []}
    for i in range(args.repeats):
        fresh_folder(dest)
        job = run_job(args, client, dest, tag="download-%s-%d" % (client.key, i))
        require(same_tree(client, dest), "run_job's download differs from the source")
        # The job's own figure: from Start to Complete. The process ends up to a
        # second later, when the idle worker notices the shutdown.
        res["ours"].append(job.seconds)
        res["ours_wall"].append(job.run.seconds)
        res["ours_cpu"].append(job.run.cpu)
        res["ours_rss"].append(job.run.maxrss_kib)
        res["ours_wchar"].append(job.wchar)

        if args.baseline_run_job:
            fresh_folder(dest)
            base = run_job(args, client, dest, tag="baseline-%s-%d" % (client.key, i),
                           program=args.baseline_run_job)
            require(same_tree(client, dest), "the baseline's download differs from the source")
            res["base"].append(base.seconds)
            res["base_cpu"].append(base.run.cpu)

        if args.windows_run_job:
            fresh_folder(dest)
            win = run_job(args, client, dest, tag="windows-%s-%d" % (client.key, i),
                          program=args.windows_run_job)
            require(same_tree(client, dest), "run_job.exe's download differs from the source")
            res["win"].append(win.seconds)
            res["win_cpu"].append(win.run.cpu)

        fresh_folder(dest)
        r = run_curl(client, config, dest)
        require(same_tree(client, dest), "curl's download differs from the source")
        res["curl"].append(r.seconds)
        res["curl_cpu"].append(r.cpu)

        fresh_folder(dest)
        r = run_aria2(client, aria, dest)
        require(same_tree(client, dest), "aria2c's download differs from the source")
        res["aria2"].append(r.seconds)
        res["aria2_cpu"].append(r.cpu)
    shutil.rmtree(dest)
    out = {k: median(v) if v else None for k, v in res.items()}
    out["ours_rss"] = max(res["ours_rss"])
    return out


def case_fast_link(args, c1, nginx):
    """20 ms, 1 Gbit/s: run_job on 256 MiB of c1 against one curl transfer of
    the same bytes and aria2c -x4 -s4, all through one emulator."""
    delay, rate, _key, count = FAST_LINK
    emu = LinkEmulator(args.link_emulator, nginx.port, delay, rate)
    dest = os.path.join(args.work, "dest")
    try:
        total = sum(size for _n, size, _p in c1.records[:count])
        manifest = emu.url(c1.subset_manifest("fast", count, emu.url("/" + c1.key)))
        single = os.path.join(args.work, "www", "fast.bin")
        write_concatenation(c1, count, single)
        aria = os.path.join(args.work, "fast.aria2")
        with open(aria, "w") as f:
            for name, _size, _pieces in c1.records[:count]:
                f.write("%s\n  out=%s\n" % (emu.url("/" + c1.key + name.replace("\\", "/")),
                                              name.lstrip("\\").replace("\\", "/")))
        read_all([single] + c1.paths(c1.root)[:count])
        res = {"ours": [], "more": [], "sized": [], "curl": [], "aria2": [], "rss": [], "win": []}
        for i in range(args.repeats):
            fresh_folder(dest)
            job = run_job(args, c1, dest, tag="fast-%d" % i, url=manifest, total=total)
            require(same_tree(c1, dest, count), "run_job's download differs from the source")
            res["ours"].append(job.seconds)
            res["rss"].append(job.run.maxrss_kib)
            fresh_folder(dest)
            job = run_job(args, c1, dest, tag="fast-more-%d" % i, url=manifest, total=total,
                          connections=FAST_LINK_MORE)
            require(same_tree(c1, dest, count), "run_job's download differs from the source")
            res["more"].append(job.seconds)
            # The same with every file already at its size (as the file system
            # gives it without writing zeros): the download phase alone.
            fresh_folder(dest)
            for name, size, _p in c1.records[:count]:
                path = make_client.local_path(dest, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.truncate(size)
            job = run_job(args, c1, dest, tag="fast-sized-%d" % i, url=manifest, total=total)
            require(same_tree(c1, dest, count), "run_job's download differs from the source")
            res["sized"].append(job.phase_seconds(3))
            if args.windows_run_job:
                fresh_folder(dest)
                win = run_job(args, c1, dest, tag="fast-windows-%d" % i, url=manifest,
                              total=total, program=args.windows_run_job)
                require(same_tree(c1, dest, count), "run_job.exe's download differs from the source")
                res["win"].append(win.seconds)
            fresh_folder(dest)
            r = run_curl_single(emu.url("/fast.bin"), os.path.join(dest, "fast.bin"))
            require(os.path.getsize(os.path.join(dest, "fast.bin")) == total, "curl fell short")
            res["curl"].append(r.seconds)
            fresh_folder(dest)
            r = run_aria2(c1, aria, dest, connections=4)
            res["aria2"].append(r.seconds)
        require(same_tree(c1, dest, count), "aria2c's download differs from the source")
        rtt = median([round_trip_ms(emu.url("/fast.bin")) for _ in range(5)])
        os.unlink(single)
        shutil.rmtree(dest)
    finally:
        emu.stop()
    out = {k: median(v) if v else None for k, v in res.items()}
    out["rss"] = max(res["rss"])
    out.update({"total": total, "link": emu.mib_per_s(), "rtt_ms": rtt, "delay_ms": delay})
    return out


def case_link(args, client, link, nginx):
    """run_job on the first files of client through an emulated link, against
    the link's rate."""
    _key, delay, rate, _ckey, count, connections, _label = link
    emu = LinkEmulator(args.link_emulator, nginx.port, delay, rate)
    dest = os.path.join(args.work, "dest")
    try:
        total = sum(size for _n, size, _p in client.records[:count])
        manifest = emu.url(client.subset_manifest(link[0], count, emu.url("/" + client.key)))
        seconds, rss = [], []
        for i in range(args.repeats):
            fresh_folder(dest)
            job = run_job(args, client, dest, tag="%s-%d" % (link[0], i), url=manifest,
                          total=total, connections=connections)
            require(same_tree(client, dest, count), "run_job's download differs from the source")
            seconds.append(job.seconds)
            rss.append(job.run.maxrss_kib)
        shutil.rmtree(dest)
    finally:
        emu.stop()
    return {"seconds": median(seconds), "total": total, "link": emu.mib_per_s(),
            "rss": max(rss), "connections": connections or DEFAULT_CONNECTIONS,
            "piece": client.piece}


def case_requests(args, client, nginx):
    """One untimed download through the logged location: the requests the
    server saw and the connections they came on."""
    dest = os.path.join(args.work, "dest")
    fresh_folder(dest)
    nginx.clear_log()
    run_job(args, client, dest, logged=True, tag="requests-%s" % client.key)
    require(same_tree(client, dest), "run_job's download differs from the source")
    entries = [e for e in nginx.read_log() if e[0].startswith("/logged/")]
    expected = ["%s %d-%d" % (name.replace("\\", "/"), first, last)
                for name, first, last in client.pieces()]
    got = ["%s %s" % (e[0][len("/logged/") + len(client.key):], e[1][len("bytes="):])
           for e in entries]
    shutil.rmtree(dest)
    # nginx logs a request when its answer is finished: with several pieces on
    # their way the log is in the order of completion.
    position = {piece: i for i, piece in enumerate(expected)}
    return {
        "requests": len(entries),
        "each_once": sorted(got) == sorted(expected),
        "in_order": got == expected,
        "displacement": max((abs(position[g] - i) for i, g in enumerate(got) if g in position),
                            default=0),
        "connections": len({e[4] for e in entries}),
        "bytes": sum(e[3] for e in entries),
    }


def damage(client, folder, index):
    """Spoils one piece per file (a different one each round); returns the
    requests that must come again, as (path, range)."""
    ranges = []
    for f, (name, _size, pieces) in enumerate(client.records):
        k = (f * 5 + index * 3 + 1) % len(pieces)
        first = sum(size for size, _d in pieces[:k])
        ranges.append(("/logged/%s%s" % (client.key, name.replace("\\", "/")),
                       "bytes=%d-%d" % (first, first + pieces[k][0] - 1)))
        with open(make_client.local_path(folder, name), "r+b") as out:
            out.seek(first + pieces[k][0] // 2)
            old = out.read(64)
            out.seek(first + pieces[k][0] // 2)
            out.write(bytes(b ^ 0xFF for b in old))
    return ranges


def case_repair(args, client, complete, nginx):
    seconds, fetched, requests = [], [], []
    for i in range(args.repeats):
        expected = damage(client, complete, i)
        os.sync()
        nginx.clear_log()
        job = run_job(args, client, complete, logged=True, tag="repair-%d" % i)
        entries = [e for e in nginx.read_log() if e[0].startswith("/logged/")]
        got = sorted((e[0], e[1]) for e in entries)
        require(got == sorted(expected), "repair fetched other ranges than the damaged pieces: %s" % got)
        require(same_tree(client, complete), "the repaired client differs from the source")
        seconds.append(job.seconds)
        fetched.append(sum(e[3] for e in entries))
        requests.append(len(entries))
    require(len(set(fetched)) == 1, "bytes fetched differ between rounds: %s" % fetched)
    return {"seconds": median(seconds), "bytes": fetched[0], "requests": requests[0],
            "expected": FILE_COUNT * client.piece}


# ---------------------------------------------------------------------------
# Report


def machine_line():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / GIB
    return "%d cores, %s, %.0f GiB RAM, Linux %s" % (os.cpu_count(), model, mem, platform.release())


def md5_speed():
    """Single-core MD5 throughput in MiB/s (openssl speed, 1 MiB blocks)."""
    out = subprocess.run(["openssl", "speed", "-evp", "md5", "-bytes", str(MIB), "-seconds", "2"],
                         capture_output=True, text=True).stdout
    m = re.search(r"^md5\s+([0-9.]+)k", out, re.M)
    return float(m[1]) * 1000 / MIB if m else None


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def tool_versions():
    def first_line(cmd):
        try:
            out = subprocess.run(cmd, capture_output=True, text=True)
            return (out.stdout or out.stderr).splitlines()[0].strip()
        except (OSError, IndexError):
            return "?"
    return "; ".join([first_line(["curl", "--version"]).split(" (")[0],
                      first_line(["aria2c", "--version"]),
                      first_line(["nginx", "-v"]),
                      first_line(["openssl", "version"]).split(" (")[0],
                      first_line(["md5sum", "--version"])])


def mibs(nbytes, seconds):
    return nbytes / MIB / seconds


class Table:
    def __init__(self):
        self.rows = []
        self.targets = []

    def add(self, case, ours, peer, ratio, target=""):
        self.rows.append((case, ours, peer, ratio, target))

    def markdown(self):
        head = ("case", "ours", "peer", "ratio ours/peer", "target")
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for row in self.rows:
            lines.append("| " + " | ".join(row) + " |")
        return "\n".join(lines)


def verdict(ok):
    return "met" if ok else "MISSED"


def build_report(args, results, started, finished, context):
    t = Table()
    c1 = CLIENTS[0][0]
    sizes = {key: total for key, total, _p, _l in CLIENTS}
    pieces = {key: piece for key, _t, piece, _l in CLIENTS}
    w = DEFAULT_CONNECTIONS

    for key, _total, _piece, label in CLIENTS:
        chk = results["check"][key]
        ours = mibs(sizes[key], chk["ours"])
        md5 = mibs(sizes[key], chk["md5sum"])
        ossl = mibs(sizes[key], chk["openssl"])
        target = ""
        if key == c1:
            target = ">= 2.5 on 4+ cores (the pooled check): " + verdict(ours / md5 >= 2.5)
        t.add("check, hot cache, %s: MiB/s vs md5sum" % label, "%.0f" % ours, "%.0f" % md5,
              "%.2f" % (ours / md5), target)
        t.add("check, hot cache, %s: MiB/s vs openssl dgst -md5" % label, "%.0f" % ours,
              "%.0f" % ossl, "%.2f" % (ours / ossl))

    tool = results["manifest"]
    md5 = mibs(sizes[c1], tool["md5sum"]["seconds"])
    for key, cores in (("one", "1 core"), ("four", "4 cores"),
                       ("every", "every core (%d; the tool takes at most 8)" % tool["cores"])):
        if key not in tool:
            continue
        r = tool[key]
        if key == "one":
            target = ">= 1.0: " + verdict(r["ratio"] >= 1.0)
        else:
            target = ">= 3.0 on 4+ cores: " + verdict(r["ratio"] >= 3.0)
        t.add("korvath-manifest create, hot cache, %s, %s: MiB/s vs md5sum on 1 core"
              % (CLIENTS[0][3], cores), "%.0f" % mibs(sizes[c1], r["seconds"]), "%.0f" % md5,
              "%.3f" % r["ratio"], target)
    gib = sizes[c1] / GIB
    t.add("CPU s/GiB (user+sys, lower is better), korvath-manifest create %s, 1 core vs md5sum"
          % CLIENTS[0][3], "%.2f" % (tool["one"]["cpu"] / gib), "%.2f" % (tool["md5sum"]["cpu"] / gib),
          "%.2f" % (tool["one"]["cpu"] / tool["md5sum"]["cpu"]))

    fast = results["fast"]
    label = "emulated %d ms, %d Mbit/s, %d MiB in 1 MiB pieces" % (
        2 * FAST_LINK[0], FAST_LINK[1], fast["total"] // MIB)
    ours = mibs(fast["total"], fast["ours"])
    curl = mibs(fast["total"], fast["curl"])
    aria = mibs(fast["total"], fast["aria2"])
    t.add("%s: MiB/s vs one curl transfer of the same bytes" % label, "%.1f" % ours, "%.1f" % curl,
          "%.2f" % (ours / curl), ">= 0.9: " + verdict(ours / curl >= 0.9))
    t.add("%s: MiB/s vs aria2c -x4 -s4" % label, "%.1f" % ours, "%.1f" % aria, "%.2f" % (ours / aria),
          ">= 1.0: " + verdict(ours / aria >= 1.0))
    t.add("%s: MiB/s vs the link rate" % label, "%.1f" % ours, "%.1f" % fast["link"],
          "%.2f" % (ours / fast["link"]))
    if fast["win"]:
        win = mibs(fast["total"], fast["win"])
        t.add("%s: MiB/s vs run_job.exe under wine" % label, "%.1f" % ours, "%.1f" % win,
              "%.2f" % (ours / win))
    more = mibs(fast["total"], fast["more"])
    more_label = "%s, KORVATH_CONNECTIONS=%d" % (label, FAST_LINK_MORE)
    t.add("%s: MiB/s vs one curl transfer of the same bytes" % more_label, "%.1f" % more,
          "%.1f" % curl, "%.2f" % (more / curl), ">= 0.9: " + verdict(more / curl >= 0.9))
    t.add("%s: MiB/s vs aria2c -x4 -s4" % more_label, "%.1f" % more, "%.1f" % aria,
          "%.2f" % (more / aria), ">= 1.0: " + verdict(more / aria >= 1.0))
    sized = mibs(fast["total"], fast["sized"])
    t.add("%s, files already at their size, download phase only: MiB/s vs one curl transfer"
          % label, "%.1f" % sized, "%.1f" % curl, "%.2f" % (sized / curl))
    t.add("link emulator check: one curl transfer of %d MiB at %d Mbit/s, MiB/s vs the rate cap"
          % (fast["total"] // MIB, FAST_LINK[1]), "%.1f" % curl, "%.1f" % fast["link"],
          "%.3f" % (curl / fast["link"]))
    t.add("link emulator check: round trip of a 1-byte request on an open connection, ms vs %d ms"
          % (2 * FAST_LINK[0]), "%.2f" % fast["rtt_ms"], "%d" % (2 * FAST_LINK[0]),
          "%.3f" % (fast["rtt_ms"] / (2 * FAST_LINK[0])))

    for link in LINKS:
        key, delay, rate, ckey, _count, connections, label = link
        r = results["links"][key]
        ours = mibs(r["total"], r["seconds"])
        target = ""
        if key in ("l100", "l100w8"):
            target = ">= 0.9: " + verdict(ours / r["link"] >= 0.9)
        elif key in ("l50", "l50w8"):
            target = ">= 0.8: " + verdict(ours / r["link"] >= 0.8)
        t.add("emulated %s: MiB/s vs the link rate" % label, "%.1f" % ours, "%.1f" % r["link"],
              "%.2f" % (ours / r["link"]), target)

    for key, _total, _piece, label in CLIENTS:
        dl = results["download"][key]
        ours = mibs(sizes[key], dl["ours"])
        curl = mibs(sizes[key], dl["curl"])
        aria = mibs(sizes[key], dl["aria2"])
        if key == c1:
            t_curl = ">= 0.8: " + verdict(ours / curl >= 0.8)
            t_aria = ">= 1.4: " + verdict(ours / aria >= 1.4)
        else:
            t_curl = ">= 0.7: " + verdict(ours / curl >= 0.7)
            t_aria = ""
        t.add("download, loopback, empty folder, %s: MiB/s vs curl sequence" % label, "%.0f" % ours,
              "%.0f" % curl, "%.2f" % (ours / curl), t_curl)
        t.add("download, loopback, empty folder, %s: MiB/s vs aria2c -x1" % label, "%.0f" % ours,
              "%.0f" % aria, "%.2f" % (ours / aria), t_aria)
        if dl["base"]:
            base = mibs(sizes[key], dl["base"])
            t.add("download, loopback, empty folder, %s: MiB/s vs the baseline run_job" % label,
                  "%.0f" % ours, "%.0f" % base, "%.2f" % (ours / base))
        if dl["win"]:
            win = mibs(sizes[key], dl["win"])
            t.add("download, loopback, empty folder, %s: MiB/s vs run_job.exe under wine" % label,
                  "%.0f" % ours, "%.0f" % win, "%.2f" % (ours / win))

    dl = results["download"][c1]
    t.add("bytes passed to write() per byte of a fresh client (wchar of run_job), %s" % CLIENTS[0][3],
          "%.3f" % (dl["ours_wchar"] / sizes[c1]), "", "",
          "1.0 (fallocate gives a file its size): " +
          verdict(dl["ours_wchar"] / sizes[c1] <= 1.01))

    rep = results["repair"]
    t.add("repair, 16 damaged 1 MiB pieces: bytes fetched vs 16 pieces", "%d" % rep["bytes"],
          "%d" % rep["expected"], "%.2f" % (rep["bytes"] / rep["expected"]),
          "= 1.00: " + verdict(rep["bytes"] == rep["expected"]))
    t.add("repair, 16 damaged 1 MiB pieces: seconds (check included)", "%.2f" % rep["seconds"],
          "", "", "")

    for key, _total, _piece, label in CLIENTS:
        dl = results["download"][key]
        gib = sizes[key] / GIB
        t.add("CPU s/GiB (user+sys, lower is better), download %s vs curl" % label,
              "%.2f" % (dl["ours_cpu"] / gib), "%.2f" % (dl["curl_cpu"] / gib),
              "%.2f" % (dl["ours_cpu"] / dl["curl_cpu"]))
        t.add("CPU s/GiB (user+sys, lower is better), download %s vs aria2c" % label,
              "%.2f" % (dl["ours_cpu"] / gib), "%.2f" % (dl["aria2_cpu"] / gib),
              "%.2f" % (dl["ours_cpu"] / dl["aria2_cpu"]))
        if dl["base_cpu"]:
            target = ("<= 1.0 (no worse than today): " + verdict(dl["ours_cpu"] <= dl["base_cpu"])
                      if key == c1 else "")
            t.add("CPU s/GiB (user+sys, lower is better), download %s vs the baseline run_job"
                  % label, "%.2f" % (dl["ours_cpu"] / gib), "%.2f" % (dl["base_cpu"] / gib),
                  "%.2f" % (dl["ours_cpu"] / dl["base_cpu"]), target)
    chk = results["check"][c1]
    t.add("CPU s/GiB (user+sys, lower is better), check %s vs md5sum" % CLIENTS[0][3],
          "%.2f" % (chk["ours_cpu"] / (sizes[c1] / GIB)),
          "%.2f" % (chk["md5sum_cpu"] / (sizes[c1] / GIB)),
          "%.2f" % (chk["ours_cpu"] / chk["md5sum_cpu"]))

    def rss_row(label, kib, connections, piece):
        limit = 16 + connections * piece / MIB
        t.add("peak RSS of run_job, %s: MiB" % label, "%.1f" % (kib / 1024), "", "",
              "<= 16 + %d x %s = %.2f MiB: %s" % (
                  connections, "%g MiB" % (piece / MIB), limit, verdict(kib / 1024 <= limit)))

    for key, _total, piece, label in CLIENTS:
        rss_row("download %s" % label, results["download"][key]["ours_rss"], w, piece)
    rss_row("emulated %d ms, 1 MiB pieces" % (2 * FAST_LINK[0]), fast["rss"], w, MIB)
    for link in LINKS:
        r = results["links"][link[0]]
        if link[5]:
            rss_row("emulated %s" % link[6], r["rss"], r["connections"], r["piece"])

    lines = []
    lines.append("# Engine benchmarks")
    lines.append("")
    lines.append("Written by `bench/run.sh%s`; %d runs per case, medians. " % (
        context["command"], args.repeats) + "Started %s, finished %s." % (started, finished))
    lines.append("")
    lines.append("Machine: " + machine_line() + "; single-core MD5 %s; %s usable by the "
                 "benchmark; load average %s at the start, %s at the end (other work on the "
                 "machine slows every tool alike); %s." % (
                     "%.0f MiB/s (openssl speed -evp md5)" % context["md5"] if context["md5"] else "unknown",
                     context["cores"], context["load_start"], context["load_end"],
                     context["priority"]))
    lines.append("")
    lines.append("Peers: " + tool_versions() + ".")
    if args.baseline_run_job:
        lines.append("")
        lines.append("Baseline: run_job built from %s, run side by side with run_job in each "
                     "round of the loopback downloads." % context["baseline"])
    lines.append("")
    lines.append(t.markdown())
    lines.append("")
    lines.append("run_job keeps %d piece transfers on their way (KORVATH_CONNECTIONS, the built-in "
                 "default) unless a row names another number; each piece's MD5 is computed on a "
                 "pool thread once it has arrived, while the other transfers go on." % w)
    lines.append("")
    lines.append("With W pieces on their way one at a time per connection, a link of round trip "
                 "RTT carries at most W x piece / (RTT + piece / rate) per second:")
    lines.append("")
    for link in LINKS:
        key, delay, rate, ckey, _count, _connections, label = link
        r = results["links"][key]
        rtt = 2 * delay / 1000
        bound = r["connections"] * r["piece"] / (rtt + r["piece"] / (r["link"] * MIB)) / MIB
        lines.append("- %s: W = %d, bound %.1f MiB/s = %.2f x the link rate." % (
            label, r["connections"], min(bound, r["link"]), min(bound, r["link"]) / r["link"]))
    lines.append("")
    lines.append("Requests seen by nginx in one extra download per client (logged location):")
    lines.append("")
    for key, _total, _piece, label in CLIENTS:
        rq = results["requests"][key]
        lines.append("- %s: %d requests, %s, %d bytes, over %d connection(s); %s." % (
            label, rq["requests"],
            "one closed range per piece, each once" if rq["each_once"] else "NOT one range per piece",
            rq["bytes"], rq["connections"],
            "logged in manifest order" if rq["in_order"] else
            "logged as they finished, at most %d places from the manifest order" % rq["displacement"]))
    lines.append("")
    lines.append("How each figure is taken:")
    lines.append("")
    lines.append("- check: run_job on a complete copy of the client, files in the page cache; "
                 "the time from its \"phase 2\" line to the next phase line (polled every 5 ms). "
                 "md5sum and `openssl dgst -md5`: one process over the 16 files, wall time. "
                 "The whole run_job process took %.2f s (1 MiB pieces, median), manifest included."
                 % results["check"][c1]["ours_total"])
    lines.append("- korvath-manifest create: the publisher's tool over the 16 files of the 1 GiB "
                 "client in the page cache, writing its manifest, against md5sum over the same "
                 "files; md5sum and the tool's one-core case pinned with taskset to one core, the "
                 "four-core case to four, the last case on every core this benchmark may use. "
                 "Each round runs the cases in a rotated order; the ratio is the median over the "
                 "rounds of md5sum's wall time over the case's in the same round, the MiB/s "
                 "columns come from the median wall times.")
    lines.append("- download, loopback: an empty, synced folder each time; source files in the "
                 "page cache. run_job: the job's own seconds from Start to Complete (manifest, "
                 "check, fetch, verify, write); the whole process took %.2f s (median, 1 MiB "
                 "pieces). " % results["download"][c1]["ours_wall"] +
                 "curl: one process with one config group per piece (url, range, `next`), run one "
                 "after another on one keep-alive connection; its body stream is split into the 16 "
                 "files at their offsets by splice(2) from the pipe (curl's CPU figure excludes that "
                 "kernel copy). aria2c: `-x1 -s1 -j1 --file-allocation=none`, the 16 files whole, no "
                 "checksums. curl and aria2c verify nothing; run_job checks every piece's MD5. "
                 "Every download is compared byte for byte with the source afterwards.")
    lines.append("- emulated links: `bench/link_emulator` between the client and nginx adds the "
                 "one-way delay in each direction and caps each direction at the rate, one cap "
                 "shared by all connections; a new connection's first bytes wait one round trip "
                 "more (the handshake). run_job downloads the first files of a client through it "
                 "into an empty folder (job seconds as above). One curl transfer: `curl -o` of "
                 "one file holding the same %d MiB. aria2c: `-x4 -s4 -k1M -j1` over the same "
                 "files. Each tool runs once per round, in turn, against the same emulator. The "
                 "emulator carries no loss and none of the long path's TCP window dynamics: its "
                 "own sockets run over loopback." % (fast["total"] // MIB))
    ideal = fast["total"] / MIB / (fast["total"] / MIB / fast["link"] + 2 * 2 * FAST_LINK[0] / 1000)
    lines.append("- link emulator check: the one curl transfer's rate against the cap, and the "
                 "round trip of a one-byte request on an open connection (curl's time to the "
                 "first byte minus its time to send; median of 5) against twice the delay. A "
                 "perfect link would carry the %d MiB in the bytes' time at the cap plus two round "
                 "trips (connect, request): %.1f MiB/s, so the emulator gives %.3f of a perfect "
                 "link's rate." % (fast["total"] // MIB, ideal, mibs(fast["total"], fast["curl"]) / ideal))
    lines.append("- files already at their size: the same download into files made sparse at "
                 "their target size beforehand; the figure is run_job's download phase alone (its "
                 "\"phase 3\" line to the next), as a file system that sizes a file without "
                 "writing zeros would give it. Fresh files get their size from fallocate (zero "
                 "writes only where the file system refuses it), so the two differ by the "
                 "check of the absent files and the extension alone.")
    lines.append("- bytes passed to write(): `wchar` of /proc/self/io, read by run_job as it "
                 "ends, over the client's size (median of the 1 GiB loopback runs).")
    lines.append("- repair: one piece spoiled in each file (a different one each round) of the "
                 "complete copy; bytes = nginx's body bytes sent for the client's files, requests "
                 "checked to be exactly the damaged pieces; seconds as for download.")
    lines.append("- CPU = user + sys of the process, peak RSS = its maximum resident set, both from "
                 "GNU time (%U + %S, %M); peak RSS is the largest of the runs.")
    lines.append("- nginx: one worker, sendfile on, access log off except the logged location, "
                 "keepalive_requests 100000 (so that one connection may carry a whole client).")
    return t, "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run-job", required=True)
    parser.add_argument("--link-emulator", required=True)
    parser.add_argument("--manifest-tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--baseline-run-job")
    parser.add_argument("--baseline-label", default="another revision")
    # The Windows build's run_job.exe, run under wine beside run_job.
    parser.add_argument("--windows-run-job")
    parser.add_argument("--wine", default="/usr/lib/wine/wine64")
    parser.add_argument("--command", default="")
    args = parser.parse_args()
    args.run_job = os.path.abspath(args.run_job)
    args.link_emulator = os.path.abspath(args.link_emulator)
    args.manifest_tool = os.path.abspath(args.manifest_tool)
    if args.baseline_run_job:
        args.baseline_run_job = os.path.abspath(args.baseline_run_job)
    if args.windows_run_job:
        args.windows_run_job = [args.wine, os.path.abspath(args.windows_run_job)]
    global TIME_FILE
    TIME_FILE = os.path.join(args.work, "time.out")
    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    # Every measured process and nginx inherit this priority, so other work on
    # a shared machine disturbs all tools less; it needs root and is optional.
    try:
        os.nice(-10)
        priority = "nice -10 for every measured process, nginx and the emulator"
    except OSError:
        priority = "normal priority"
    context = {"load_start": load_average(), "md5": md5_speed(), "priority": priority,
               "cores": "%d cores" % len(os.sched_getaffinity(0)),
               "baseline": args.baseline_label, "command": args.command}

    clients = [Client(key, total, piece, label, args.work, args.manifest_tool)
               for key, total, piece, label in CLIENTS]
    for c in clients:
        t0 = time.monotonic()
        c.generate()
        log("generated %s (%s) in %.1f s" % (c.key, c.label, time.monotonic() - t0))
    by_key = {c.key: c for c in clients}

    nginx = Nginx(os.path.join(args.work, "nginx"), os.path.join(args.work, "www"))
    nginx.start()
    results = {"check": {}, "download": {}, "requests": {}, "links": {}}
    try:
        log("nginx on 127.0.0.1:%d" % nginx.port)
        for c in clients:
            t0 = time.monotonic()
            c.write_manifests(nginx)
            log("made the manifests of %s with korvath-manifest in %.1f s" % (c.key, time.monotonic() - t0))

        log("korvath-manifest create, %s ..." % by_key["c1"].label)
        results["manifest"] = case_manifest_tool(args, by_key["c1"])
        for c in clients:
            complete = os.path.join(args.work, "complete-" + c.key)
            shutil.copytree(c.root, complete)
            log("check, %s ..." % c.label)
            results["check"][c.key] = case_check(args, c, complete)
            if c.key == "c1":
                log("repair, %s ..." % c.label)
                results["repair"] = case_repair(args, c, complete, nginx)
            shutil.rmtree(complete)
        for c in clients:
            log("download, %s ..." % c.label)
            results["download"][c.key] = case_download(args, c, nginx)
            results["requests"][c.key] = case_requests(args, c, nginx)
        log("emulated %d ms, %d Mbit/s ..." % (2 * FAST_LINK[0], FAST_LINK[1]))
        results["fast"] = case_fast_link(args, by_key[FAST_LINK[2]], nginx)
        for link in LINKS:
            log("emulated %s ..." % link[6])
            results["links"][link[0]] = case_link(args, by_key[link[3]], link, nginx)
    finally:
        nginx.stop()

    finished = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    context["load_end"] = load_average()
    table, report = build_report(args, results, started, finished, context)
    with open(args.results, "w") as f:
        f.write(report)
    log("")
    log(report)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
