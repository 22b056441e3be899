"""The check of a complete client with a hot cache, against md5sum and
openssl dgst -md5."""

from .clients import read_all
from .common import median, require, run_timed
from .jobs import run_job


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
