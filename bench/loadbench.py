#!/usr/bin/env python3
"""Measures the talker against ngircd in one run, with one load generator.

Each row of the table starts a fresh server (the talker in an empty directory
installed from master.ap, or ngircd with a config written here), logs the
users in, runs the row's phases and stops the server. The table goes to
standard output and, with --readme, into bench/README.md.

  python3 bench/loadbench.py --build build [--only talker|irc] [--rows a,b]
                             [--talker-only a,b] [--readme]
"""
import argparse
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# name: (users, phases, what the table shows)
ROWS = {
    "n100": (100, ["rate:100:10"]),
    "n1000": (1000, ["rate:100:10", "flat:10"]),
    "n10000": (10000, ["rate:10:10"]),
    "burst": (100, ["burst:1000:100"]),
    # The same as n1000 with every user on the TLS port, and TLS logons
    # without passwords (handshake and login screen), on the talker alone.
    "tls1000": (1000, ["rate:100:10"]),
    "handshakes": (5000, []),
}
TLS_ROWS = ("tls1000", "handshakes")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def wait_port(port, limit=60):
    end = time.time() + limit
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def start_talker(build, work, tls=False):
    port = free_port()
    tls_port = free_port()
    master = open(os.path.join(ROOT, "master.ap"), encoding="latin-1").read()
    settings = {
        "main_port": str(port), "netlink_port": "0", "http_port": "0",
        "tls_port": str(tls_port), "https_port": "0",
        "maxUsers": "20000", "timeout_max_level": "Prisoner",
    }
    for key, value in settings.items():
        master = re.sub(r"(?m)^> %s = .*$" % key, "> %s = %s" % (key, value), master)
    with open(os.path.join(work, "master.ap"), "w", encoding="latin-1") as f:
        f.write(master)
    log = open(os.path.join(work, "talker.log"), "w")
    proc = subprocess.Popen([os.path.join(build, "fenmarrow"), "-headless"], cwd=work,
                            stdout=log, stderr=subprocess.STDOUT)
    if not wait_port(port):
        proc.kill()
        raise RuntimeError("the talker did not start; see " + log.name)
    if tls and not wait_port(tls_port):
        proc.kill()
        raise RuntimeError("the talker's TLS port did not open; see " + log.name)
    return proc, tls_port if tls else port


def start_ngircd(work):
    binary = shutil.which("ngircd") or "/usr/sbin/ngircd"
    if not os.path.exists(binary):
        raise RuntimeError("ngircd is not installed (apt-get install ngircd)")
    port = free_port()
    conf = os.path.join(work, "ngircd.conf")
    with open(conf, "w") as f:
        f.write(f"""[Global]
Name = bench.invalid
Info = load benchmark
Listen = 127.0.0.1
Ports = {port}
MotdPhrase = "bench"
[Limits]
MaxConnections = 0
MaxConnectionsIP = 0
MaxJoins = 0
MaxNickLength = 20
MaxPenaltyTime = 0
PingTimeout = 3600
PongTimeout = 3600
[Options]
DNS = no
Ident = no
PAM = no
""")
    os.chmod(work, 0o755)
    os.chmod(conf, 0o644)
    log = open(os.path.join(work, "ngircd.log"), "w")
    proc = subprocess.Popen([binary, "-n", "-f", conf], cwd=work, stdout=log,
                            stderr=subprocess.STDOUT)
    if not wait_port(port):
        proc.kill()
        raise RuntimeError("ngircd did not start; see " + log.name)
    return proc, port


def parse(line):
    kind, _, rest = line.partition(" ")
    return kind, dict(item.split("=", 1) for item in rest.split() if "=" in item)


def run_row(build, server, row, threads):
    users, phases = ROWS[row]
    work = tempfile.mkdtemp(prefix="fenbench-")
    try:
        tls = row in TLS_ROWS
        proc, port = start_talker(build, work, tls) if server == "talker" else start_ngircd(work)
        time.sleep(1)
        cmd = [os.path.join(build, "loadgen"), "--proto", server, "--port", str(port),
               "--users", str(users), "--threads", str(threads), "--server-pid", str(proc.pid),
               # ngircd's small listen backlog turns a wide burst into connect
               # retries: it logs in fastest a few at a time. The talker queues
               # at most 32 password hashes and asks again beyond them, which
               # the generator answers 20 ms later; logons that overlap share
               # the sends of their announcements.
               "--in-flight", "500" if server == "talker" else "8"]
        for p in phases:
            cmd += ["--phase", p]
        if tls:
            cmd += ["--tls", "1"]
        if row == "handshakes":
            cmd = [os.path.join(build, "loadgen"), "--port", str(port), "--handshakes",
                   str(users), "--threads", str(threads), "--server-pid", str(proc.pid)]
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=1800).stdout
        results = [parse(l) for l in out.splitlines() if l.strip()]
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        return results
    finally:
        shutil.rmtree(work, ignore_errors=True)


def fnum(value, digits=1):
    return f"{float(value):,.{digits}f}"


def ratio(ours, theirs, better_low=True):
    try:
        a, b = float(ours), float(theirs)
    except (TypeError, ValueError):
        return ""
    if a == 0 or b == 0:
        return ""
    return f"{a / b:.2f}x"


def table(res, hashes):
    def get(server, row, kind, name=None):
        for k, d in res.get((server, row), []):
            if k == kind and (name is None or d.get("name") == name):
                return d
        return {}

    lines = ["| workload | Fenmarrow | ngircd | ratio (Fenmarrow / ngircd) | target |",
             "|---|---|---|---|---|"]

    def add(label, ours, theirs, r, target):
        lines.append(f"| {label} | {ours} | {theirs} | {r} | {target} |")

    for row, label in (("n100", "N = 100, 100 lines/s"), ("n1000", "N = 1,000, 100 lines/s")):
        t = get("talker", row, "phase", "rate")
        i = get("irc", row, "phase", "rate")
        if t or i:
            add(label + ": p99 latency", t.get("p99_ms", "-") + " ms", i.get("p99_ms", "-") + " ms",
                ratio(t.get("p99_ms"), i.get("p99_ms")), "p99 <= 20 ms" if row == "n1000" else "")
            add(label + ": server CPU", t.get("cpu_pct", "-") + "%", i.get("cpu_pct", "-") + "%",
                ratio(t.get("cpu_pct"), i.get("cpu_pct")), "<= 0.5x" if row == "n1000" else "")
            add(label + ": lines lost", t.get("lost", "-"), i.get("lost", "-"), "", "0")
    t = get("talker", "n1000", "phase", "flat")
    i = get("irc", "n1000", "phase", "flat")
    if t or i:
        add("N = 1,000, flat out: deliveries/s", fnum(t.get("per_s", 0), 0),
            fnum(i.get("per_s", 0), 0), ratio(t.get("per_s"), i.get("per_s")), ">= 1.5x")
        add("N = 1,000, flat out: p99 latency", t.get("p99_ms", "-") + " ms",
            i.get("p99_ms", "-") + " ms", "", "")
    t = get("talker", "n10000", "phase", "rate")
    i = get("irc", "n10000", "phase", "rate")
    if t or i:
        add("N = 10,000, 10 lines/s: p99 latency", t.get("p99_ms", "-") + " ms",
            i.get("p99_ms", "-") + " ms", ratio(t.get("p99_ms"), i.get("p99_ms")), "<= 100 ms")
        add("N = 10,000, 10 lines/s: lines lost", t.get("lost", "-"), i.get("lost", "-"), "", "0")
    t = get("talker", "n10000", "login")
    i = get("irc", "n10000", "login")
    if t or i:
        hash_s = hashes.get("seconds")
        add("logging in 10,000 users", t.get("seconds", "-") + " s", i.get("seconds", "-") + " s",
            ratio(t.get("seconds"), i.get("seconds")),
            f"<= 2x the hashes alone ({hash_s} s here)" +
            (f": {float(t['seconds']) / float(hash_s):.2f}x" if hash_s and t.get("seconds") else ""))
        add("memory per logged-in user (N = 10,000)", t.get("per_user_kb", "-") + " KB",
            i.get("per_user_kb", "-") + " KB", ratio(t.get("per_user_kb"), i.get("per_user_kb")),
            "<= 4 KB")
    t = get("talker", "tls1000", "phase", "rate")
    p = get("talker", "n1000", "phase", "rate")
    if t:
        # Against the plain talker of the same run, in the ngircd column.
        add("N = 1,000 on TLS, 100 lines/s: server CPU (plain Fenmarrow beside)",
            t.get("cpu_pct", "-") + "%", p.get("cpu_pct", "-") + "%",
            ratio(t.get("cpu_pct"), p.get("cpu_pct")), "<= 1.5x plain")
        add("N = 1,000 on TLS, 100 lines/s: p99 latency", t.get("p99_ms", "-") + " ms",
            p.get("p99_ms", "-") + " ms", ratio(t.get("p99_ms"), p.get("p99_ms")), "<= 25 ms")
        add("N = 1,000 on TLS: lines lost", t.get("lost", "-"), p.get("lost", "-"), "", "0")
        tl = get("talker", "tls1000", "login")
        pl = get("talker", "n1000", "login")
        add("memory per idle user, TLS (plain beside)", tl.get("per_user_kb", "-") + " KB",
            pl.get("per_user_kb", "-") + " KB", ratio(tl.get("per_user_kb"), pl.get("per_user_kb")),
            "reported")
    t = get("talker", "handshakes", "handshakes")
    if t:
        add("TLS logons (handshake and login screen, no password)", fnum(t.get("per_s", 0), 0) +
            "/s", "", "", ">= 1,000/s")
    t = get("talker", "burst", "phase", "burst")
    if t:
        add("1,000 new users (default password cost) while 100 chat: logon time",
            t.get("seconds", "-") + " s", "", "", "")
        add("... chat p99 of the 100 meanwhile", t.get("p99_ms", "-") + " ms", "", "",
            "<= 20 ms")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--only", choices=["talker", "irc"])
    ap.add_argument("--rows", default="n100,n1000,n10000,burst,tls1000,handshakes")
    ap.add_argument("--talker-only", default="",
                    help="rows run on the talker alone (ngircd's logons grow with N squared)")
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--readme", action="store_true")
    args = ap.parse_args()
    hard = raise_fd_limit()
    if hard < 22000:
        print(f"note: the descriptor limit is {hard}; each process gets its own", file=sys.stderr)
    build = os.path.abspath(args.build)
    res = {}
    rows = args.rows.split(",")
    servers = [args.only] if args.only else ["talker", "irc"]
    for row in rows:
        for server in servers:
            if server == "irc" and (row == "burst" or row in TLS_ROWS or
                                    row in args.talker_only.split(",")):
                continue
            print(f"running {row} on {server} ...", file=sys.stderr, flush=True)
            res[(server, row)] = run_row(build, server, row, args.threads)
            for kind, d in res[(server, row)]:
                print(f"  {kind} " + " ".join(f"{k}={v}" for k, v in d.items()), file=sys.stderr)
    hashes = {}
    if "n10000" in rows and "talker" in servers:
        # A new user costs two hashes: the password and its retyping.
        out = subprocess.run([os.path.join(build, "loadgen"), "--hash-baseline", "20000"],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            kind, d = parse(line)
            if kind == "hashes":
                hashes = d
    text = table(res, hashes)
    print(text)
    if args.readme:
        path = os.path.join(ROOT, "bench", "README.md")
        body = open(path).read() if os.path.exists(path) else ""
        marker = "<!-- last table -->"
        head = body.split(marker)[0] if marker in body else body
        stamp = time.strftime("%Y-%m-%d %H:%M")
        with open(path, "w") as f:
            f.write(head + marker + f"\nLast run: {stamp}, {os.cpu_count()} cores.\n\n" + text + "\n")


if __name__ == "__main__":
    main()
