"""The check of a complete client with a hot cache, against md5sum and
openssl dgst -md5; and the check of a 4 GiB client with a hot and a cold
cache, against md5sum and a buffered sequential read (cat)."""

import os
import urllib.parse

from . import make_client
from .clients import read_all
from .common import CLIENTS, FILE_COUNT, GIB, MIB, log, median, require, run_timed
from .jobs import run_job

LARGE_TOTAL = 4 * GIB
LARGE_LABEL = "1 MiB pieces, 4 GiB"
DROP_CACHES = "/proc/sys/vm/drop_caches"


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
    out = {
        "ours": median(ours), "ours_total": median(total_s), "ours_cpu": median(cpu),
        "md5sum": median(md5sum), "openssl": median(openssl), "md5sum_cpu": median(md5sum_cpu),
    }
    if client.key == CLIENTS[0][0]:
        log("check, %s, hot and cold cache ..." % LARGE_LABEL)
        out["large"] = case_check_large(args, client)
    return out


class LargeClient:
    """A 4 GiB client of 16 files in 1 MiB pieces, made once for the large
    check and create rows; its manifest is served by the benchmark's nginx
    (only the manifest: every file is complete)."""

    def __init__(self, args, served):
        self.key, self.total, self.piece = "c4g", LARGE_TOTAL, MIB
        self.root = os.path.join(args.work, "www", self.key)
        base = os.path.join(args.work, "www")
        origin = urllib.parse.urlsplit(served.manifest_url)
        self.manifest_url = "%s://%s/%s.txt" % (origin.scheme, origin.netloc, self.key)
        self.names = make_client.make_client(self.root, self.total, FILE_COUNT)
        make_client.create_manifest(args.manifest_tool, self.root,
                                    "%s://%s/%s" % (origin.scheme, origin.netloc, self.key),
                                    self.piece, os.path.join(base, "%s.txt" % self.key))

    def paths(self, root=None):
        return [make_client.local_path(root or self.root, n) for n in self.names]


def large_client(args, served):
    """The 4 GiB client, made on first use."""
    if getattr(args, "large_client", None) is None:
        log("generating the 4 GiB client ...")
        args.large_client = LargeClient(args, served)
    return args.large_client


def drop_caches():
    """Writes back and drops the page cache; False when this process may not."""
    os.sync()
    try:
        with open(DROP_CACHES, "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def case_check_large(args, served):
    """run_job's check of the complete 4 GiB client: hot, side by side with
    md5sum over the files; cold (the page cache dropped before each run), side
    by side with cat reading the same files, also from a dropped cache. Each
    round runs both tools; the ratio is the median over the rounds."""
    client = large_client(args, served)
    paths = client.paths()
    out = {"hot": [], "md5sum": [], "cold": [], "cat": [], "cold_possible": True}

    def check_seconds(tag):
        job = run_job(args, client, client.root, tag=tag)
        seconds = job.phase_seconds(2)
        require(seconds is not None and job.phases[-1][1] == 4,
                "no complete check of the 4 GiB client:\n" + job.run.output[-2000:])
        return seconds

    read_all(paths)
    for i in range(args.repeats):
        out["hot"].append(check_seconds("check-large-hot-%d" % i))
        r = run_timed(["md5sum"] + paths)
        require(r.returncode == 0, "md5sum failed: " + r.output)
        out["md5sum"].append(r.seconds)
    for i in range(args.repeats):
        if not drop_caches():
            out["cold_possible"] = False
            break
        r = run_timed(["cat"] + paths)
        require(r.returncode == 0, "cat failed: " + r.output)
        out["cat"].append(r.seconds)
        drop_caches()
        out["cold"].append(check_seconds("check-large-cold-%d" % i))
    read_all(paths)
    return out


def large_check_rows(t, large, mibs, verdict):
    """The rows of case_check_large."""
    total = LARGE_TOTAL
    hot = mibs(total, median(large["hot"]))
    md5 = mibs(total, median(large["md5sum"]))
    t.add("check, hot cache, %s: MiB/s vs md5sum" % LARGE_LABEL, "%.0f" % hot, "%.0f" % md5,
          "%.2f" % (hot / md5), ">= 3584 MiB/s on 8 threads: " + verdict(hot >= 3584))
    if not large["cold_possible"]:
        t.add("check, cold cache, %s: not measured (the page cache cannot be dropped: needs "
              "root)" % LARGE_LABEL, "", "", "")
        return
    ratios = [c / k for c, k in zip(large["cat"], large["cold"])]
    cold = mibs(total, median(large["cold"]))
    cat = mibs(total, median(large["cat"]))
    t.add("check, cold cache, %s: MiB/s vs cat of the same files from a dropped cache"
          % LARGE_LABEL, "%.0f" % cold, "%.0f" % cat, "%.2f" % median(ratios),
          ">= 0.9: " + verdict(median(ratios) >= 0.9))
