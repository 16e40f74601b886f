#!/usr/bin/env python3
"""The soak: the talker under a steady load for a long time, watched for growth.

USERS users log on and chat (ten of them say RATE lines a second in all) while
CHURN more log on, stay a few seconds, quit and come back, over and over. Every
minute the load generator prints the talker's resident memory, its open
descriptors and the chat's p99 latency over that minute. The run fails when
the talker dies, or when memory or descriptors keep growing: the last minute
may not stand above the highest of the first half (after the first minute,
which fills the caches) by more than a margin.

  python3 bench/soak.py --build build [--minutes 30] [--users 2000] [--churn 200]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from loadbench import parse, raise_fd_limit, start_talker, stop  # noqa: E402

# Allowed rise of the last minute over the first half's highest: memory by a
# tenth and 8 MB (allocator slack), descriptors by the churners that may be
# between two logons at that moment and a few more.
RSS_SHARE = 0.10
RSS_SLACK_KB = 8192
FD_SLACK = 16


def growth(samples, key, allowed):
    """A sentence when the last sample stands too far above the first half."""
    settled = samples[1:] if len(samples) > 2 else samples
    half = settled[: max(1, len(settled) // 2)]
    base = max(float(s[key]) for s in half)
    last = float(settled[-1][key])
    limit = allowed(base)
    if last > limit:
        return f"{key} grew from {base:.0f} to {last:.0f} (allowed {limit:.0f})"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--minutes", type=int, default=30)
    ap.add_argument("--users", type=int, default=2000)
    ap.add_argument("--churn", type=int, default=0, help="default: a tenth of the users")
    ap.add_argument("--rate", type=float, default=20, help="chat lines a second in all")
    ap.add_argument("--threads", type=int, default=6)
    args = ap.parse_args()
    churn = args.churn or max(1, args.users // 10)
    raise_fd_limit()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="fensoak-")
    failures = []
    samples = []
    proc = None
    try:
        proc, port = start_talker(build, work)
        time.sleep(1)
        print(f"soak: {args.users} users, {churn} coming and going, {args.rate:g} lines/s, "
              f"{args.minutes} minutes; talker pid {proc.pid} in {work}", flush=True)
        cmd = [os.path.join(build, "loadgen"), "--proto", "talker", "--port", str(port),
               "--users", str(args.users), "--threads", str(args.threads),
               "--server-pid", str(proc.pid),
               # Few logons at once, so that none waits past the talker's
               # logon time limit on a loaded machine.
               "--in-flight", "64",
               "--phase", f"soak:{args.minutes}:{churn}:{args.rate:g}"]
        gen = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        for line in gen.stdout:
            kind, d = parse(line.strip())
            if kind == "login":
                print(f"logged on {d.get('logged_in')} of {d.get('users')} "
                      f"({d.get('failed')} failed) in {d.get('seconds')} s, "
                      f"RSS {d.get('rss_kb')} KB", flush=True)
            elif kind == "soak":
                samples.append(d)
                print(f"minute {d['minute']:>3}: RSS {int(d['rss_kb']) / 1024:7.1f} MB, "
                      f"{d['fds']:>5} descriptors, p99 {d['p99_ms']} ms (max {d['max_ms']}), "
                      f"{d['churn_logons']} churn logons ({d['churn_failed']} failed), "
                      f"{d['lost']} lines lost, CPU {d['cpu_pct']}%", flush=True)
            if proc.poll() is not None:
                break
        gen.wait()
        if proc.poll() is not None:
            failures.append(f"the talker ended with status {proc.returncode}")
        if len(samples) < args.minutes:
            failures.append(f"only {len(samples)} of {args.minutes} minutes ran")
        if samples:
            for problem in (growth(samples, "rss_kb", lambda b: b * (1 + RSS_SHARE) + RSS_SLACK_KB),
                            growth(samples, "fds", lambda b: b + churn + FD_SLACK)):
                if problem:
                    failures.append(problem)
    finally:
        if proc and proc.poll() is None:
            stop(proc, 60)
        if failures:
            print(f"the talker's directory and log are kept in {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    for problem in failures:
        print("soak FAILED: " + problem, file=sys.stderr)
    if not failures:
        print("soak passed: memory and descriptors stayed level")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
