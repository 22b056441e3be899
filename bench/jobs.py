"""The engine through run_job: one job run, its phases and its result line."""

import json
import os
import re
import subprocess

from .common import require, run_timed


PHASE_LINE = re.compile(r"^([0-9.]+) s: phase (\d+)")
WINDOW_LINE = re.compile(r"^([0-9.]+) s: W (\d+)$")
# A baseline run_job may predate the "wchar" field.
JSON_LINE = re.compile(r'^\{"phase":(\d+),"doneBytes":(\d+),"totalBytes":(\d+),'
                       r'"seconds":([0-9.]+),(?:"wchar":(-?\d+),)?"checkedFiles":(\d+)\}$', re.M)


class JobRun:
    def __init__(self, run):
        self.run = run
        self.phases = []  # (seconds, phase) per phase-change line
        self.windows = []  # (seconds, W) per line of a W the download took up
        for line in run.output.splitlines():
            m = PHASE_LINE.match(line)
            if m:
                self.phases.append((float(m[1]), int(m[2])))
            m = WINDOW_LINE.match(line)
            if m:
                self.windows.append((float(m[1]), int(m[2])))
        m = JSON_LINE.search(run.output)
        require(m, "run_job printed no result line:\n" + run.output[-2000:])
        self.phase, self.done, self.total = int(m[1]), int(m[2]), int(m[3])
        self.seconds = float(m[4])
        self.wchar = int(m[5]) if m[5] is not None else -1

    def window_path(self, most=12):
        """How W moved: "4 at 0.02 s, 8 at 0.53 s, ..." (the last one always)."""
        moves = self.windows if len(self.windows) <= most else \
            self.windows[:most - 1] + [None] + self.windows[-1:]
        return ", ".join("..." if m is None else "%d at %.2f s" % (m[1], m[0]) for m in moves) \
            or "not told"

    def phase_seconds(self, phase):
        """Time from the line announcing phase to the next phase-change line."""
        for i, (t, p) in enumerate(self.phases):
            if p == phase and i + 1 < len(self.phases):
                return self.phases[i + 1][0] - t
        return None


def job_environment(connections=None, longest_range=None):
    """The environment of run_job: connections fixes W, longest_range (bytes)
    caps what one request asks for; None leaves each to the built-in default."""
    env = dict(os.environ)
    env.pop("KORVATH_CONNECTIONS", None)
    env.pop("KORVATH_LONGEST_RANGE", None)
    if connections:
        env["KORVATH_CONNECTIONS"] = str(connections)
    if longest_range:
        env["KORVATH_LONGEST_RANGE"] = str(longest_range >> 10)
    return env


def run_job(args, client, folder, logged=False, tag="run", url=None, total=None,
            connections=None, program=None, limit=600, complete=True, longest_range=None):
    """One run_job; unless complete is False, it must end Complete with every byte."""
    if url is None:
        url = client.logged_manifest_url if logged else client.manifest_url
    total = client.total if total is None else total
    out = os.path.join(args.work, "run_job-%s.out" % tag)
    command = list(program) if isinstance(program, list) else [program or args.run_job]
    run = run_timed(command + [url, folder, str(limit)], out,
                    env=job_environment(connections, longest_range))
    job = JobRun(run)
    require(not complete or run.returncode == 0 and job.phase == 4 and job.done == job.total == total,
            "run_job did not complete (%s):\n%s" % (tag, run.output[-2000:]))
    return job


def case_resume(args, runs=40):
    """Resume to the first request: resume_latency runs that many jobs, each
    resumed at another point of the worker's idle wait."""
    proc = subprocess.run([args.resume_latency, str(runs)], capture_output=True, text=True,
                          timeout=runs * 15)
    require(proc.returncode == 0, "resume_latency failed:\n" + proc.stdout + proc.stderr)
    return json.loads(proc.stdout.strip().splitlines()[-1])
