"""The benchmark's clients, links and limits, and the processes it measures:
wall time, CPU time and peak memory of one child."""

import statistics
import subprocess
import time


MIB = 1 << 20
GIB = 1 << 30
FILE_COUNT = 16

CLIENTS = [
    # key, total bytes, piece bytes, label
    ("c1", GIB, MIB, "1 MiB pieces, 1 GiB"),
    ("c2", 256 * MIB, 64 << 10, "64 KiB pieces, 256 MiB"),
]

# Emulated links: key, one-way delay ms, Mbit/s, client, files of it, piece
# transfers on their way (None: the built-in default), label. A row that fixes
# the transfers also asks for one piece per request (KORVATH_LONGEST_RANGE):
# coalesced, a 16 MiB file is two 8 MiB ranges whatever W, so W would have
# nothing to carry and the row would repeat the default row's figures.
LINKS = [
    ("l100", 50, 200, "c1", 2, None, "100 ms, 200 Mbit/s, 128 MiB in 1 MiB pieces"),
    ("l100w8", 50, 200, "c1", 2, 8, "100 ms, 200 Mbit/s, 128 MiB in 1 MiB pieces, KORVATH_CONNECTIONS=8, one piece per request"),
    ("l100s", 50, 200, "c2", 1, None, "100 ms, 200 Mbit/s, 16 MiB in 64 KiB pieces"),
    ("l100s48", 50, 200, "c2", 1, 48, "100 ms, 200 Mbit/s, 16 MiB in 64 KiB pieces, KORVATH_CONNECTIONS=48, one piece per request"),
    ("l50", 25, 50, "c2", 1, None, "50 ms, 50 Mbit/s, 16 MiB in 64 KiB pieces"),
    ("l50w8", 25, 50, "c2", 1, 8, "50 ms, 50 Mbit/s, 16 MiB in 64 KiB pieces, KORVATH_CONNECTIONS=8, one piece per request"),
    ("l50p", 25, 50, "c2", 2, None, "50 ms, 50 Mbit/s, 32 MiB in 64 KiB pieces"),
]
# The links whose run_job rounds alternate with one curl transfer of the same bytes.
CURL_LINKS = ("l100", "l50p")
# The fast emulated link, against one curl transfer and aria2c: 256 MiB of c1;
# run_job also with FAST_LINK_MORE piece transfers on their way.
FAST_LINK = (10, 1000, "c1", 4)
FAST_LINK_MORE = 8
# The fast link also with a manifest of 16 MiB pieces over the same files.
FAST_LINK_BIG_PIECE = 16 * MIB
DEFAULT_CONNECTIONS = 4  # where the adaptive W starts
MEMORY_BUDGET_MIB = 64  # the default memory budget of the pieces in memory
MOST_ADAPTIVE_CONNECTIONS = 16

# Clients of many small files, one piece each, over one emulated link against
# curl --parallel --parallel-max PARALLEL: key, file count, file bytes, label.
FILE_CLIENTS = [
    ("f3000", 3000, 16 << 10, "3000 files x 16 KiB"),
    ("f300", 300, 400 << 10, "300 files x 400 KiB"),
]
FILES_LINK = (50, 200)  # one-way delay ms, Mbit/s
PARALLEL = 16
FILES_REPEATS = 3  # at most this many rounds: today the 3000 files take over a minute

# A 2.6 KiB/s line: one-way delay ms, Mbit/s, files of one piece each, piece
# bytes, run_job's time limit in seconds. It runs once.
SLOW_LINE = (50, 2.6 * 1024 * 8 / 1e6, 3, 96 << 10, 150)

# The large loopback client, against the curl sequence.
BIG_CLIENT = ("c4", 4 * GIB, MIB, "1 MiB pieces, 4 GiB")
# A download's cost per byte from the smallest to the largest of these.
LINEAR_CLIENTS = [("l256", 256 * MIB, MIB, "1 MiB pieces, 256 MiB"),
                  ("l8g", 8 * GIB, MIB, "1 MiB pieces, 8 GiB")]

# The groups of cases, in the order they run (bench/run.sh --only GROUP).
GROUPS = ("create", "check", "loopback", "links", "files", "slow", "memory", "big", "linear")


def log(text):
    print(text, flush=True)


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


def median(values):
    return statistics.median(values)
