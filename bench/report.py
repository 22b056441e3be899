"""The report: every case against its peer and its target in one table,
the machine it ran on, and how each figure is taken."""

import os
import platform
import re
import subprocess

from .check import large_check_rows
from .publisher import large_create_rows
from .memory import HOSTILE_SECONDS
from .common import (BIG_CLIENT, CLIENTS, DEFAULT_CONNECTIONS, MEMORY_BUDGET_MIB, FAST_LINK, FAST_LINK_BIG_PIECE,
                     FAST_LINK_MORE, MOST_ADAPTIVE_CONNECTIONS, FILE_CLIENTS, FILES_LINK, FILES_REPEATS, GIB, LINKS, MIB,
                     PARALLEL, SLOW_LINE)

C1 = CLIENTS[0][0]
SIZES = {key: total for key, total, _p, _l in CLIENTS}
SLOW_PIECE_KIB = SLOW_LINE[3] >> 10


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


def check_rows(t, results):
    """The check against md5sum and openssl."""
    for key, _total, _piece, label in CLIENTS:
        chk = results["check"][key]
        ours = mibs(SIZES[key], chk["ours"])
        md5 = mibs(SIZES[key], chk["md5sum"])
        ossl = mibs(SIZES[key], chk["openssl"])
        target = ""
        if key == C1:
            target = ">= 2.5 on 4+ cores (the pooled check): " + verdict(ours / md5 >= 2.5)
        t.add("check, hot cache, %s: MiB/s vs md5sum" % label, "%.0f" % ours, "%.0f" % md5,
              "%.2f" % (ours / md5), target)
        t.add("check, hot cache, %s: MiB/s vs openssl dgst -md5" % label, "%.0f" % ours,
              "%.0f" % ossl, "%.2f" % (ours / ossl))
    large_check_rows(t, results["check"][C1]["large"], mibs, verdict)


def publisher_rows(t, results):
    """korvath-manifest create against md5sum, and its CPU time."""
    tool = results["manifest"]
    md5 = mibs(SIZES[C1], tool["md5sum"]["seconds"])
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
              % (CLIENTS[0][3], cores), "%.0f" % mibs(SIZES[C1], r["seconds"]), "%.0f" % md5,
              "%.3f" % r["ratio"], target)
    gib = SIZES[C1] / GIB
    t.add("CPU s/GiB (user+sys, lower is better), korvath-manifest create %s, 1 core vs md5sum"
          % CLIENTS[0][3], "%.2f" % (tool["one"]["cpu"] / gib), "%.2f" % (tool["md5sum"]["cpu"] / gib),
          "%.2f" % (tool["one"]["cpu"] / tool["md5sum"]["cpu"]))
    large_create_rows(t, tool["large"], mibs, verdict)


def fast_link_rows(t, results):
    """The fast emulated link against curl, aria2c and the link itself."""
    fast = results["fast"]
    label = "emulated %d ms, %d Mbit/s, %d MiB in 1 MiB pieces" % (
        2 * FAST_LINK[0], FAST_LINK[1], fast["total"] // MIB)
    ours = mibs(fast["total"], fast["ours"])
    curl = mibs(fast["total"], fast["curl"])
    aria = mibs(fast["total"], fast["aria2"])
    t.add("%s: MiB/s vs one curl transfer of the same bytes" % label, "%.1f" % ours, "%.1f" % curl,
          "%.2f" % (ours / curl), ">= 0.95: " + verdict(ours / curl >= 0.95))
    big = mibs(fast["total"], fast["big"])
    t.add("emulated %d ms, %d Mbit/s, %d MiB in %d MiB pieces: MiB/s vs one curl transfer of the "
          "same bytes" % (2 * FAST_LINK[0], FAST_LINK[1], fast["total"] // MIB,
                          FAST_LINK_BIG_PIECE // MIB), "%.1f" % big, "%.1f" % curl,
          "%.2f" % (big / curl), ">= 0.95: " + verdict(big / curl >= 0.95))
    t.add("peak RSS of run_job, emulated %d ms, %d MiB pieces: MiB" % (
              2 * FAST_LINK[0], FAST_LINK_BIG_PIECE // MIB), "%.1f" % (fast["big_rss"] / 1024),
          "", "", "<= 80 MiB: " + verdict(fast["big_rss"] / 1024 <= 80))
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


def link_rows(t, results):
    """The slower emulated links against their rates."""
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
        if r.get("curl"):
            curl = mibs(r["total"], r["curl"])
            t.add("emulated %s: MiB/s vs one curl transfer of the same bytes" % label,
                  "%.1f" % ours, "%.1f" % curl, "%.2f" % (ours / curl),
                  ">= 0.95: " + verdict(ours / curl >= 0.95))
        if r.get("base"):
            base = mibs(r["total"], r["base"])
            t.add("emulated %s: MiB/s vs the baseline run_job" % label, "%.1f" % ours,
                  "%.1f" % base, "%.2f" % (ours / base))


def files_rows(t, results):
    """Many small files through the emulated link against curl --parallel."""
    for key, _count, _size, label in FILE_CLIENTS:
        r = results["files"][key]
        ours = mibs(r["total"], r["ours"])
        curl = mibs(r["total"], r["curl"])
        t.add("emulated %d ms, %d Mbit/s, %s (%.1f MiB, one piece each; %.1f s vs %.1f s, "
              "runs: %d): MiB/s vs curl --parallel --parallel-max %d" % (
                  2 * FILES_LINK[0], FILES_LINK[1], label, r["total"] / MIB, r["ours"], r["curl"],
                  r["rounds"], PARALLEL),
              "%.1f" % ours, "%.1f" % curl, "%.2f" % (ours / curl),
              ">= 0.95: " + verdict(ours / curl >= 0.95))
        if r.get("base"):
            base = mibs(r["total"], r["base"])
            t.add("emulated %d ms, %d Mbit/s, %s: MiB/s vs the baseline run_job (%.1f s)" % (
                      2 * FILES_LINK[0], FILES_LINK[1], label, r["base"]),
                  "%.1f" % ours, "%.1f" % base, "%.2f" % (ours / base))


def slow_rows(t, results):
    """The 2.6 KiB/s line: complete or not within its time limit."""
    r = results["slow"]
    ideal = r["total"] / 1024 / r["rate"]
    t.add("emulated %d ms, %.1f KiB/s, %d KiB in %d KiB pieces, one run: seconds to Complete "
          "(limit %d s) vs the bytes' time at the rate" % (
              2 * r["delay_ms"], r["rate"], r["total"] >> 10, SLOW_PIECE_KIB, r["limit"]),
          "%.1f" % r["seconds"] if r["completed"] else
          "not complete (phase %d, %d of %d bytes at %d s)" % (r["phase"], r["done"], r["total"],
                                                              r["limit"]),
          "%.1f" % ideal, "%.2f" % (ideal / r["seconds"]) if r["completed"] else "",
          "completes: " + verdict(r["completed"]))


def big_rows(t, results):
    """The large client over loopback against the curl sequence."""
    r = results["big"]
    size = BIG_CLIENT[1]
    label = BIG_CLIENT[3]
    ours = mibs(size, r["ours"])
    curl = mibs(size, r["curl"])
    t.add("download, loopback, empty folder, %s: MiB/s vs curl sequence" % label, "%.0f" % ours,
          "%.0f" % curl, "%.2f" % (ours / curl), ">= 1.3: " + verdict(ours / curl >= 1.3))
    if r.get("base"):
        base = mibs(size, r["base"])
        t.add("download, loopback, empty folder, %s: MiB/s vs the baseline run_job (seconds %s)"
              % (label, ", ".join("%.1f" % x for x in r["base_all"])), "%.0f" % ours,
              "%.0f" % base, "%.2f" % (ours / base), "")
    spread = max(r["ours_all"]) / min(r["ours_all"])
    t.add("download, loopback, %s: slowest / fastest run vs curl's (runs: %d; seconds %s; curl %s)"
          % (label, len(r["ours_all"]), ", ".join("%.1f" % x for x in r["ours_all"]),
             ", ".join("%.1f" % x for x in r["curl_all"])),
          "%.2f" % spread, "%.2f" % (max(r["curl_all"]) / min(r["curl_all"])), "",
          "<= 1.3 (5 or more runs): " + (verdict(spread <= 1.3) if len(r["ours_all"]) >= 5 else
                                    "fewer runs"))
    cpu = r["cpu"] / (size / GIB)
    t.add("CPU s/GiB (user+sys, lower is better), download %s" % label, "%.2f" % cpu, "", "",
          "none: the 2.0 target is the 1 GiB row's")
    t.add("peak RSS of run_job, download %s: MiB" % label, "%.1f" % (r["rss"] / 1024), "", "", "")


def memory_rows(t, results):
    """Peak RSS against 16 MiB + the default memory budget, whatever the pieces."""
    r = results["memory"]
    bound = 16 + MEMORY_BUDGET_MIB

    def row(label, ours, base):
        t.add("peak RSS of run_job, %s: MiB%s" % (label, " vs the baseline run_job" if base else ""),
              "%.1f" % (ours / 1024), "%.1f" % (base / 1024) if base else "",
              "%.2f" % (ours / base) if base else "",
              "<= %d MiB: %s" % (bound, verdict(ours / 1024 <= bound)))

    row("loopback, 16 MiB pieces, 1 GiB", r["big_ours"], r["big_base"])
    row("a 1 GiB piece whose server sends a body without end (%d s, %.1f GiB sent)" % (
        HOSTILE_SECONDS, r["hostile_sent"] / GIB), r["hostile_ours"], r["hostile_base"])


def linear_rows(t, results):
    """Seconds per GiB of the largest client against the smallest's."""
    small, large = results["linear"][0], results["linear"][-1]
    for key, who in (("ours", "run_job"), ("base", "the baseline run_job")):
        if small[key] is None:
            continue
        ratio = large[key] / small[key]
        t.add("download, loopback, s/GiB of %s, %s (s %s) vs %s (s %s)" % (
            who, large["label"], ", ".join("%.1f" % x for x in large[key + "_all"]),
            small["label"], ", ".join("%.2f" % x for x in small[key + "_all"])),
            "%.2f" % large[key], "%.2f" % small[key], "%.2f" % ratio,
            "linear (<= 1.3): " + verdict(ratio <= 1.3) if key == "ours" else "")


def requests_rows(t, results):
    """Requests per GiB of a clean 1 GiB run, against curl fetching the files whole."""
    rq = results["requests"][C1]
    curl = results["curl_requests"]
    gib = SIZES[C1] / GIB
    same = rq["bytes"] == SIZES[C1]
    t.add("requests per GiB seen by nginx, clean download of %s vs curl --parallel fetching the "
          "16 files whole (bytes sent: %d, curl %d)" % (CLIENTS[0][3], rq["bytes"], curl["bytes"]),
          "%.0f" % (rq["requests"] / gib), "%.0f" % (curl["requests"] / gib),
          "%.1f" % (rq["requests"] / curl["requests"]),
          "<= 64 with the same bytes: " + verdict(rq["requests"] / gib <= 64 and same))


def loopback_rows(t, results):
    """Downloads over loopback against curl, aria2c and the baseline; bytes
    written; the repair."""
    for key, _total, _piece, label in CLIENTS:
        dl = results["download"][key]
        ours = mibs(SIZES[key], dl["ours"])
        curl = mibs(SIZES[key], dl["curl"])
        aria = mibs(SIZES[key], dl["aria2"])
        if key == C1:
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
            base = mibs(SIZES[key], dl["base"])
            t.add("download, loopback, empty folder, %s: MiB/s vs the baseline run_job" % label,
                  "%.0f" % ours, "%.0f" % base, "%.2f" % (ours / base))
        if dl["win"]:
            win = mibs(SIZES[key], dl["win"])
            t.add("download, loopback, empty folder, %s: MiB/s vs run_job.exe under wine" % label,
                  "%.0f" % ours, "%.0f" % win, "%.2f" % (ours / win))

    dl = results["download"][C1]
    t.add("bytes passed to write() per byte of a fresh client (wchar of run_job), %s" % CLIENTS[0][3],
          "%.3f" % (dl["ours_wchar"] / SIZES[C1]), "", "",
          "1.0 (fallocate gives a file its size): " +
          verdict(dl["ours_wchar"] / SIZES[C1] <= 1.01))

    if "repair" not in results:
        return
    rep = results["repair"]
    t.add("repair, 16 damaged 1 MiB pieces: bytes fetched vs 16 pieces", "%d" % rep["bytes"],
          "%d" % rep["expected"], "%.2f" % (rep["bytes"] / rep["expected"]),
          "= 1.00: " + verdict(rep["bytes"] == rep["expected"]))
    t.add("repair, 16 damaged 1 MiB pieces: seconds (check included)", "%.2f" % rep["seconds"],
          "", "", "")


def resume_rows(t, results):
    """Resume to the job's first request, at spread points of the idle wait."""
    r = results["resume"]
    t.add("Resume to the first request, %d jobs resumed at spread points of the worker's "
          "1000 ms idle wait: ms, median (max %.1f)" % (r["runs"], r["max_ms"]),
          "%.2f" % r["median_ms"], "", "",
          "<= 100 ms in every run: " + verdict(r["over_100ms"] == 0 and r["max_ms"] <= 100))


def cpu_rows(t, results):
    """CPU time per GiB of the downloads and of the check."""
    for key, _total, _piece, label in CLIENTS:
        dl = results["download"][key]
        gib = SIZES[key] / GIB
        t.add("CPU s/GiB (user+sys, lower is better), download %s vs curl" % label,
              "%.2f" % (dl["ours_cpu"] / gib), "%.2f" % (dl["curl_cpu"] / gib),
              "%.2f" % (dl["ours_cpu"] / dl["curl_cpu"]),
              "<= 2.0 s/GiB: " + verdict(dl["ours_cpu"] / gib <= 2.0) if key == C1 else "")
        t.add("CPU s/GiB (user+sys, lower is better), download %s vs aria2c" % label,
              "%.2f" % (dl["ours_cpu"] / gib), "%.2f" % (dl["aria2_cpu"] / gib),
              "%.2f" % (dl["ours_cpu"] / dl["aria2_cpu"]))
        if dl["base_cpu"]:
            target = ("<= 1.0 (no worse than today): " + verdict(dl["ours_cpu"] <= dl["base_cpu"])
                      if key == C1 else "")
            t.add("CPU s/GiB (user+sys, lower is better), download %s vs the baseline run_job"
                  % label, "%.2f" % (dl["ours_cpu"] / gib), "%.2f" % (dl["base_cpu"] / gib),
                  "%.2f" % (dl["ours_cpu"] / dl["base_cpu"]), target)
    if "check" not in results:
        return
    chk = results["check"][C1]
    t.add("CPU s/GiB (user+sys, lower is better), check %s vs md5sum" % CLIENTS[0][3],
          "%.2f" % (chk["ours_cpu"] / (SIZES[C1] / GIB)),
          "%.2f" % (chk["md5sum_cpu"] / (SIZES[C1] / GIB)),
          "%.2f" % (chk["ours_cpu"] / chk["md5sum_cpu"]))


def rss_rows(t, results):
    """Peak memory of run_job against its bound."""
    fast = results["fast"]

    def rss_row(label, kib, connections, piece):
        """connections None: the default settings, bounded by the memory budget."""
        if connections is None:
            limit = 16 + MEMORY_BUDGET_MIB
            bound = "16 + the %d MiB budget" % MEMORY_BUDGET_MIB
        else:
            limit = 16 + connections * piece / MIB
            bound = "16 + %d x %g MiB" % (connections, piece / MIB)
        t.add("peak RSS of run_job, %s: MiB" % label, "%.1f" % (kib / 1024), "", "",
              "<= %s = %.2f MiB: %s" % (bound, limit, verdict(kib / 1024 <= limit)))

    for key, _total, piece, label in CLIENTS:
        rss_row("download %s" % label, results["download"][key]["ours_rss"], None, piece)
    rss_row("emulated %d ms, 1 MiB pieces" % (2 * FAST_LINK[0]), fast["rss"], None, MIB)
    for link in LINKS:
        r = results["links"][link[0]]
        if link[5]:
            rss_row("emulated %s" % link[6], r["rss"], r["fixed"], r["piece"])


def header_lines(args, started, finished, context):
    """The command, the machine, the peers and the baseline."""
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
                     "round of the loopback downloads, the emulated links and the many small "
                     "files." % context["baseline"])
    return lines


def link_and_request_lines(results):
    """The piece transfers on their way, the bound of each emulated link, the
    requests nginx saw."""
    lines = []
    lines.append("By default run_job moves the piece transfers on its way (W) with the line, from "
                 "%d up to %d, and asks for adjacent pieces of a file in one closed range; each "
                 "piece's MD5 is computed on a pool thread once it has arrived, while the other "
                 "transfers go on. A row that names KORVATH_CONNECTIONS fixes W and asks for one "
                 "piece per request (KORVATH_LONGEST_RANGE), so that W is what it measures."
                 % (DEFAULT_CONNECTIONS, MOST_ADAPTIVE_CONNECTIONS))
    lines.append("")
    lines.append("How W moved in the first run of each case (seconds from Start):")
    lines.append("")
    lines.append("- emulated %d ms, %d Mbit/s, 1 MiB pieces: %s." % (
        2 * FAST_LINK[0], FAST_LINK[1], results["fast"].get("w_path", "not run")))
    for link in LINKS:
        if not link[5]:
            lines.append("- emulated %s: %s." % (link[6], results["links"][link[0]]["w_path"]))
    for key, _count, _size, label in FILE_CLIENTS:
        if key in results.get("files", {}):
            lines.append("- emulated %d ms, %d Mbit/s, %s: %s." % (
                2 * FILES_LINK[0], FILES_LINK[1], label, results["files"][key]["w_path"]))
    if "slow" in results:
        lines.append("- the 2.6 KiB/s line: %s." % results["slow"]["w_path"])
    lines.append("")
    lines.append("With W pieces on their way one at a time per connection, a link of round trip "
                 "RTT carries at most W x piece / (RTT + piece / rate) per second:")
    lines.append("")
    for link in LINKS:
        key, delay, rate, ckey, _count, connections, label = link
        if not connections:
            continue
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
    return lines


def method_lines(results):
    """How each figure is taken."""
    fast = results["fast"]
    lines = []
    lines.append("How each figure is taken:")
    lines.append("")
    lines.append("- check: run_job on a complete copy of the client, files in the page cache; "
                 "the time from its \"phase 2\" line to the next phase line (polled every 5 ms). "
                 "md5sum and `openssl dgst -md5`: one process over the 16 files, wall time. "
                 "The whole run_job process took %.2f s (1 MiB pieces, median), manifest included."
                 % results["check"][C1]["ours_total"])
    lines.append("- korvath-manifest create: the publisher's tool over the 16 files of the 1 GiB "
                 "client in the page cache, writing its manifest, against md5sum over the same "
                 "files; md5sum and the tool's one-core case pinned with taskset to one core, the "
                 "four-core case to four, the last case on every core this benchmark may use. "
                 "Each round runs the cases in a rotated order; the ratio is the median over the "
                 "rounds of md5sum's wall time over the case's in the same round, the MiB/s "
                 "columns come from the median wall times.")
    lines.append("- 4 GiB rows: a client of 16 files of 256 MiB in 1 MiB pieces. Hot: run_job's "
                 "check (as above) and create on every core, each round side by side with md5sum "
                 "over the files. Cold: before each run of cat over the files and of run_job, "
                 "sync and `echo 3 > /proc/sys/vm/drop_caches`; the ratio is the median over the "
                 "rounds of cat's wall time over the check's.")
    lines.append("- download, loopback: an empty, synced folder each time; source files in the "
                 "page cache. run_job: the job's own seconds from Start to Complete (manifest, "
                 "check, fetch, verify, write); the whole process took %.2f s (median, 1 MiB "
                 "pieces). " % results["download"][C1]["ours_wall"] +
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
    lines.append("- one curl transfer on the slower links: `curl -o` of one file holding the same "
                 "bytes as run_job's files, once per round after run_job, through the same "
                 "emulator.")
    lines.append("- %d MiB pieces: a manifest of the same files as the fast link's in %d MiB "
                 "pieces, run_job once per round beside the others; its peak RSS against 80 MiB."
                 % (FAST_LINK_BIG_PIECE // MIB, FAST_LINK_BIG_PIECE // MIB))
    lines.append("- many small files: each client whole (every file one piece) through the "
                 "emulator at %d ms, %d Mbit/s into an empty folder; run_job's job seconds against "
                 "curl's wall time for `curl --parallel --parallel-max %d --create-dirs -K FILE`, "
                 "FILE holding a url and an output per file, so curl fetches the files whole on at "
                 "most %d connections it keeps open. At most %d rounds (the repeats, if fewer); "
                 "MiB/s from the median times." % (2 * FILES_LINK[0], FILES_LINK[1],
                                                           PARALLEL, PARALLEL, FILES_REPEATS))
    lines.append("- 2.6 KiB/s line: %d files of one %d KiB piece each through the emulator at "
                 "that rate each way, one run_job with a time limit of %d s (the job is paused "
                 "and shut down then); it runs once, whatever the repeats. The peer column is "
                 "the bytes' time at the rate." % (SLOW_LINE[2], SLOW_PIECE_KIB, SLOW_LINE[4]))
    lines.append("- %s: a client of its own, downloaded over loopback as the 1 GiB one, "
                 "run_job and the curl sequence once per round; the spread is the slowest "
                 "round over the fastest. Needs about %d GiB free beside the other clients."
                 % (BIG_CLIENT[3], 2 * BIG_CLIENT[1] // GIB))
    lines.append("- requests per GiB: nginx's log of the logged location during one clean "
                 "download of the 1 GiB client by run_job, and during one `curl --parallel` "
                 "fetch of its 16 files whole; the bytes are nginx's body bytes sent.")
    lines.append("- nginx: one worker, sendfile on, access log off except the logged location, "
                 "keepalive_requests 100000 (so that one connection may carry a whole client).")
    return lines


def build_report(args, results, started, finished, context):
    t = Table()
    # Each group of rows with the results it needs (a run of one group has the rest missing).
    for rows, needs in ((check_rows, ("check",)), (publisher_rows, ("manifest",)),
                        (fast_link_rows, ("fast",)), (link_rows, ("links",)),
                        (files_rows, ("files",)), (slow_rows, ("slow",)),
                        (loopback_rows, ("download",)), (big_rows, ("big",)),
                        (memory_rows, ("memory",)), (linear_rows, ("linear",)),
                        (requests_rows, ("requests",)), (resume_rows, ("resume",)),
                        (cpu_rows, ("download",)),
                        (rss_rows, ("download", "fast", "links"))):
        if all(key in results for key in needs):
            rows(t, results)
    lines = header_lines(args, started, finished, context)
    lines += ["", t.markdown(), ""]
    if all(key in results for key in ("check", "download", "fast", "links", "requests")):
        lines += link_and_request_lines(results)
        lines += method_lines(results)
    else:
        lines.append("One group of cases (--only): the notes on the figures are left out.")
    return t, "\n".join(lines) + "\n"
