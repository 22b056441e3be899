"""Engine benchmarks: run_job side by side with md5sum, openssl, curl and
aria2c, and the publisher's tool side by side with md5sum.

    python3 -m bench --run-job PATH --link-emulator PATH --manifest-tool PATH --work DIR
                     --results FILE [--repeats N] [--baseline-run-job PATH]

Generates two clients in DIR (1 GiB in 1 MiB pieces, 256 MiB in 64 KiB pieces,
16 files each), serves them with nginx on 127.0.0.1 with manifests made by
korvath-manifest (--manifest-tool), measures every case REPEATS times and
writes the table of medians to FILE. Some cases go through the link emulator
(delay and a shared rate cap) with parts of the clients. Further clients: many
small files (3000 x 16 KiB, 300 x 400 KiB) against curl --parallel on an
emulated link, a few 96 KiB pieces on a 2.6 KiB/s line, 4 GiB over loopback.
A baseline run_job, when given, runs side by side with run_job on the loopback
clients, the emulated links and the many small files. --only GROUP runs one group of cases (common.GROUPS) and leaves FILE
alone. bench/run.sh sets the machine up, builds the programs and calls this
with a temporary DIR.

Modules: check, publisher, loopback, links and files hold the cases, report the
table and its notes; common (the clients, links and limits, timed runs),
servers (nginx, the link emulator), clients, jobs (run_job) and peers (curl,
aria2c) serve them all.
"""
