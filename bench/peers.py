"""The peers the engine is measured against: curl and aria2c."""

import fcntl
import os
import shutil
import subprocess
import tempfile
import time

from . import make_client
from .common import MIB, Run, require, run_timed, time_figures, timed_command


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


def curl_parallel_config(client, base_url, folder, path):
    """One url and its output file per file of client, for curl --parallel."""
    with open(path, "w") as f:
        for name, _size, _pieces in client.records:
            f.write('url = "%s%s"\noutput = "%s"\n' % (
                base_url, name.replace("\\", "/"), make_client.local_path(folder, name)))


def run_curl_parallel(config, parallel):
    """curl fetching every file of config whole, at most parallel at a time."""
    run = run_timed(["curl", "--parallel", "--parallel-max", str(parallel), "--create-dirs",
                     "--silent", "--show-error", "--fail", "-K", config])
    require(run.returncode == 0, "curl --parallel failed: " + run.output[-2000:])
    return run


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
