#!/usr/bin/env python3
"""Measures the talker against ngircd and InspIRCd in one run, with one load
generator.

Each row of the table starts a fresh server (the talker in an empty directory
installed from master.ap, or ngircd or InspIRCd with a config written here),
logs the users in, runs the row's phases and stops the server. The whole is
repeated, the order of the servers rotated each time, and every ratio (the
talker against the better IRC server of the same repeat) is shown as the
median of the repeats with its range. The table goes to standard output and,
with --readme, into bench/README.md.

  python3 bench/loadbench.py --build build [--only talker,ngircd,inspircd,websocket]
                             [--rows a,b] [--talker-only a,b] [--repeats R]
                             [--ports LOW-HIGH] [--readme]
"""
import argparse
import os
import random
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
    # n1000 again with every user's output compressed (MCCP2); talker only.
    "n1000z": (1000, ["rate:100:10", "flat:10"]),
    "n10000": (10000, ["rate:10:10"]),
    "burst": (100, ["burst:1000:100"]),
    "n19500": (19500, ["rate:10:10"]),
    # The same as n1000 with every user on the TLS port, and TLS logons
    # without passwords (handshake and login screen), on the talker alone.
    "tls1000": (1000, ["rate:100:10"]),
    "handshakes": (5000, []),
}
TLS_ROWS = ("tls1000", "handshakes")

IRC_SERVERS = ("ngircd", "inspircd")
SERVER_NAMES = {"talker": "Fenmarrow", "ngircd": "ngircd", "inspircd": "InspIRCd",
                "websocket": "Fenmarrow, browsers"}
# The talker's other kinds of user, measured against its telnet users in the
# same repeat: browsers over WebSocket (n1000 only) and compressed telnet.
VARIANTS = {"websocket": "n1000"}

# Ports are taken from this range only (--ports), so that several runs on one
# machine can be kept apart.
PORTS = (20000, 29999)


def free_port():
    low, high = PORTS
    start = random.randint(low, high)
    for i in range(high - low + 1):
        port = low + (start - low + i) % (high - low + 1)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError(f"no free port in {low}-{high}")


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


def start_talker(build, work, web=False, tls=False):
    """The talker, and its telnet port (or with web, its web port; with tls,
    its TLS port)."""
    port = free_port()
    http = free_port() if web else 0
    tls_port = free_port() if tls else 0
    master = open(os.path.join(ROOT, "master.ap"), encoding="latin-1").read()
    settings = {
        "main_port": str(port), "netlink_port": "0", "http_port": str(http),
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
    if not wait_port(port) or (web and not wait_port(http)):
        proc.kill()
        raise RuntimeError("the talker did not start; see " + log.name)
    if tls and not wait_port(tls_port):
        proc.kill()
        raise RuntimeError("the talker's TLS port did not open; see " + log.name)
    return proc, http if web else tls_port if tls else port


def irc_binary(name):
    binary = shutil.which(name) or "/usr/sbin/" + name
    if not os.path.exists(binary):
        raise RuntimeError(f"{name} is not installed (apt-get install {name})")
    return binary


def launch(name, cmd, work, port):
    """Starts an IRC server, its output in a log beside its config."""
    log = open(os.path.join(work, name + ".log"), "w")
    proc = subprocess.Popen(cmd, cwd=work, stdout=log, stderr=subprocess.STDOUT)
    if not wait_port(port):
        proc.kill()
        raise RuntimeError(f"{name} did not start; see {log.name}")
    return proc, port


def start_ngircd(work):
    binary = irc_binary("ngircd")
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
    return launch("ngircd", [binary, "-n", "-f", conf], work, port)


def start_inspircd(work):
    binary = irc_binary("inspircd")
    port = free_port()
    conf = os.path.join(work, "inspircd.conf")
    motd = os.path.join(work, "motd.txt")
    with open(motd, "w") as f:
        f.write("bench\n")
    # One connect class without flood limits (no fakelag, no command rate,
    # no per-address limit) and with send queues large enough for flat out.
    with open(conf, "w") as f:
        f.write(f"""<server name="bench.invalid" description="load benchmark" network="bench">
<admin name="bench" nick="bench" email="bench@bench.invalid">
<bind address="127.0.0.1" port="{port}" type="clients">
<connect name="bench" allow="*" timeout="3600" pingfreq="3600"
         hardsendq="64M" softsendq="64M" recvq="1M" threshold="1000000"
         commandrate="1000000000" fakelag="no" localmax="1000000" globalmax="1000000"
         maxconnwarn="off" resolvehostnames="no" useident="no" limit="1000000">
<performance netbuffersize="65536" somaxconn="4096" softlimit="100000"
             clonesonconnect="no" quietbursts="yes">
<options>
<security>
<limits maxnick="30">
<files motd="{motd}">
<log method="file" type="* -USERINPUT -USEROUTPUT" level="default"
     target="{os.path.join(work, 'ircd.log')}">
""")
    cmd = [binary, "--config=" + conf, "--nofork", "--nopid"]
    return launch("inspircd", cmd + (["--runasroot"] if os.geteuid() == 0 else []), work, port)


def stop(proc, limit=30):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def child_pid(pid):
    """The talker's hashing worker: the child it forks at startup."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
        return int(children[0]) if children else 0
    except OSError:
        return 0


def parse(line):
    kind, _, rest = line.partition(" ")
    return kind, dict(item.split("=", 1) for item in rest.split() if "=" in item)


def run_row(build, server, row, threads):
    users, phases = ROWS[row]
    work = tempfile.mkdtemp(prefix="fenbench-")
    try:
        ours = server in ("talker", "websocket")
        if ours:
            proc, port = start_talker(build, work, web=server == "websocket",
                                      tls=row in TLS_ROWS)
        else:
            proc, port = {"ngircd": start_ngircd, "inspircd": start_inspircd}[server](work)
        time.sleep(1)
        worker = child_pid(proc.pid) if ours else 0
        proto = {"talker": "talker", "websocket": "websocket"}.get(server, "irc")
        cmd = [os.path.join(build, "loadgen"), "--proto", proto,
               "--port", str(port), "--worker-pid", str(worker),
               "--users", str(users), "--threads", str(threads), "--server-pid", str(proc.pid),
               # ngircd's small listen backlog turns a wide burst into connect
               # retries: it logs in fastest a few at a time. The talker queues
               # at most 32 password hashes and asks again beyond them, which
               # the generator answers 20 ms later; logons that overlap share
               # the sends of their announcements.
               # A browser's upgrade holds a web request place until it is
               # answered, and one address may hold two of them.
               "--in-flight", {"talker": "500", "ngircd": "8", "inspircd": "32",
                               "websocket": "4"}[server]]
        for p in phases:
            cmd += ["--phase", p]
        if row.endswith("z"):
            cmd += ["--mccp", "1"]
        if row in TLS_ROWS:
            cmd += ["--tls", "1"]
        if row == "handshakes":
            cmd = [os.path.join(build, "loadgen"), "--port", str(port), "--handshakes",
                   str(users), "--threads", str(threads), "--server-pid", str(proc.pid)]
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=1800).stdout
        results = [parse(l) for l in out.splitlines() if l.strip()]
        if proc.poll() is not None:
            # A server that ended by itself is news: say how, with its last words.
            print(f"  {server} ended early with status {proc.returncode}", file=sys.stderr)
            for name in os.listdir(work):
                if name.endswith(".log"):
                    with open(os.path.join(work, name), errors="replace") as f:
                        sys.stderr.write("".join(f.readlines()[-20:]))
        stop(proc)
        return results
    finally:
        shutil.rmtree(work, ignore_errors=True)


def number(value):
    try:
        return float(value)
    except (TypeError, ValueError):
        return None


def median_range(values):
    """The median of the values, with their range when there are several."""
    values = sorted(v for v in values if v is not None)
    if not values:
        return ""
    n = len(values)
    mid = values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2
    if n == 1:
        return f"{mid:.2f}x"
    return f"{mid:.2f}x ({values[0]:.2f}-{values[-1]:.2f})"


# label, row, result kind, phase name, key, unit, lower is better, target
METRICS = [
    ("N = 100, 100 lines/s: p50 latency", "n100", "phase", "rate", "p50_ms", " ms", True,
     "<= 2 ms"),
    ("N = 100, 100 lines/s: p99 latency", "n100", "phase", "rate", "p99_ms", " ms", True, ""),
    ("N = 100, 100 lines/s: server CPU", "n100", "phase", "rate", "cpu_pct", "%", True, ""),
    ("N = 100, 100 lines/s: lines lost", "n100", "phase", "rate", "lost", "", None, "0"),
    ("N = 1,000, 100 lines/s: p50 latency", "n1000", "phase", "rate", "p50_ms", " ms", True,
     "<= 3 ms"),
    ("N = 1,000, 100 lines/s: p99 latency", "n1000", "phase", "rate", "p99_ms", " ms", True,
     "<= 15 ms"),
    ("N = 1,000, 100 lines/s: server CPU", "n1000", "phase", "rate", "cpu_pct", "%", True,
     "<= 0.7x"),
    ("N = 1,000, 100 lines/s: hash worker CPU", "n1000", "phase", "rate", "worker_cpu_pct", "%",
     None, ""),
    ("N = 1,000, 100 lines/s: lines lost", "n1000", "phase", "rate", "lost", "", None, "0"),
    ("N = 1,000, flat out: deliveries/s", "n1000", "phase", "flat", "per_s", "", False,
     ">= 3x"),
    ("N = 1,000, flat out: p99 latency", "n1000", "phase", "flat", "p99_ms", " ms", None, ""),
    ("N = 1,000, flat out: lines lost", "n1000", "phase", "flat", "lost", "", None, "0"),
    ("N = 10,000, 10 lines/s: p99 latency", "n10000", "phase", "rate", "p99_ms", " ms", True,
     "<= 30 ms"),
    ("N = 10,000, 10 lines/s: lines lost", "n10000", "phase", "rate", "lost", "", None, "0"),
    ("logging in 10,000 users", "n10000", "login", None, "seconds", " s", True, ""),
    ("... server CPU / hash worker CPU of the logons", "n10000", "login", None, "cpu_s", " s",
     None, ""),
    ("memory per logged-in user (N = 10,000)", "n10000", "login", None, "per_user_kb", " KB",
     True, "<= 3 KB"),
    ("N = 19,500, 10 lines/s: p99 latency", "n19500", "phase", "rate", "p99_ms", " ms", True,
     "<= 50 ms"),
    ("N = 19,500, 10 lines/s: lines lost", "n19500", "phase", "rate", "lost", "", None, "0"),
    ("1,000 new users (default password cost) while 100 chat: logon time", "burst", "phase",
     "burst", "seconds", " s", None, ""),
    ("... chat p99 of the 100 meanwhile", "burst", "phase", "burst", "p99_ms", " ms", None,
     "<= 15 ms"),
    ("... server CPU / hash worker CPU meanwhile", "burst", "phase", "burst", "cpu_pair", "",
     None, ""),
    ("... chat lines lost meanwhile", "burst", "phase", "burst", "lost", "", None, "0"),
]


def table(res, hashes, repeats, servers):
    def get(rep, server, row, kind, name=None):
        results = res.get((rep, server, row), [])
        # A row whose users did not all log on measured something else: its
        # phases are left out (the logon line still shows the failures).
        failed = any(k == "login" and d.get("failed") != "0" for k, d in results)
        for k, d in results:
            if k == kind and (name is None or d.get("name") == name):
                return {} if failed and kind != "login" else d
        return {}

    ircs = [s for s in IRC_SERVERS if s in servers]
    head = ["workload"] + [SERVER_NAMES[s] for s in servers] + [
        "ratio to the better IRC server: median (range)", "target"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for label, row, kind, name, key, unit, low, target in METRICS:
        cells = {}
        for server in servers:
            values = []
            for rep in range(repeats):
                d = get(rep, server, row, kind, name)
                v = d.get(key)
                if server != "talker" and key in ("worker_cpu_pct", "cpu_s", "cpu_pair"):
                    v = None  # only the talker has a hashing worker
                elif key == "cpu_pair" and d.get("cpu_pct") is not None:
                    v = f"{d['cpu_pct']}% / {d.get('worker_cpu_pct', '-')}%"
                elif key == "cpu_s" and v is not None:
                    v = f"{v} / {d.get('worker_cpu_s', '-')}"
                elif key == "per_s" and v is not None:
                    v = f"{float(v):,.0f}"
                values.append(v)
            cells[server] = values
        if all(v is None for vs in cells.values() for v in vs):
            continue
        ratios = []
        if low is not None and "talker" in servers:
            for rep in range(repeats):
                ours = number(str(cells["talker"][rep]).replace(",", ""))
                theirs = [number(str(cells[s][rep]).replace(",", "")) for s in ircs]
                theirs = [v for v in theirs if v]
                if not ours or not theirs:
                    continue
                best = min(theirs) if low else max(theirs)
                ratios.append(ours / best)
        if key == "seconds" and kind == "login" and "talker" in servers:
            floor = [number(hashes.get(rep, {}).get("seconds")) for rep in range(repeats)]
            per = [number(cells["talker"][r]) / floor[r] for r in range(repeats)
                   if number(cells["talker"][r]) and floor[r]]
            hs = " / ".join(f"{f:.1f} s" for f in floor if f)
            target = f"<= 1.2x the hashes alone ({hs}): {median_range(per)}"
        row_cells = [label] + [" / ".join((v if v is not None else "-") + (unit if v else "")
                                          for v in cells[s]) for s in servers]
        row_cells += [median_range(ratios), target]
        lines.append("| " + " | ".join(row_cells) + " |")
    lines += ["", "| the talker's other users, against its telnet users | ratio: median (range) | target |",
              "|---|---|---|"]
    for label, server, row, key, target in (
            ("N = 1,000 browsers, 100 lines/s: server CPU", "websocket", "n1000", "cpu_pct",
             "<= 1.3x"),
            ("N = 1,000 browsers, 100 lines/s: p99 latency", "websocket", "n1000", "p99_ms",
             "p99 <= 25 ms"),
            ("N = 1,000 compressed (MCCP2), 100 lines/s: server CPU", "talker", "n1000z",
             "cpu_pct", ""),
            ("N = 1,000 on TLS, 100 lines/s: server CPU", "talker", "tls1000", "cpu_pct",
             "<= 1.5x"),
            ("N = 1,000 on TLS, 100 lines/s: p99 latency", "talker", "tls1000", "p99_ms",
             "p99 <= 25 ms")):
        ratios, values = [], []
        for rep in range(repeats):
            theirs = number(get(rep, server, row, "phase", "rate").get(key))
            telnet = number(get(rep, "talker", "n1000", "phase", "rate").get(key))
            if theirs is not None:
                values.append(f"{theirs:g}")
            if theirs and telnet:
                ratios.append(theirs / telnet)
        if values:
            lines.append(f"| {label} ({' / '.join(values)}) | {median_range(ratios)} | {target} |")
    idle = [(number(get(r, "talker", "tls1000", "login").get("per_user_kb")),
             number(get(r, "talker", "n1000", "login").get("per_user_kb"))) for r in range(repeats)]
    idle = [(a, b) for a, b in idle if a is not None]
    if idle:
        lines.append("| memory per idle TLS user, KB (plain beside) | " +
                     " / ".join(f"{a:g} ({b})" for a, b in idle) + " | reported |")
    shakes = [get(r, "talker", "handshakes", "handshakes").get("per_s") for r in range(repeats)]
    shakes = [number(v) for v in shakes if v is not None]
    if shakes:
        lines.append("| TLS logons a second (handshake and login screen, no password) | " +
                     " / ".join(f"{v:,.0f}" for v in shakes) + " | >= 1,000/s |")
    return "\n".join(lines)


def main():
    global PORTS
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--only", default="talker,ngircd,inspircd",
                    help="the servers to run, of talker, ngircd and inspircd")
    ap.add_argument("--rows", default="n100,n1000,n10000,burst")
    ap.add_argument("--talker-only", default="",
                    help="rows run on the talker alone (ngircd's logons grow with N squared)")
    ap.add_argument("--repeats", type=int, default=1)
    ap.add_argument("--ports", default=f"{PORTS[0]}-{PORTS[1]}",
                    help="the range every server's port is taken from")
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--readme", action="store_true")
    args = ap.parse_args()
    low, _, high = args.ports.partition("-")
    PORTS = (int(low), int(high or low))
    hard = raise_fd_limit()
    if hard < 22000:
        print(f"note: the descriptor limit is {hard}; each process gets its own", file=sys.stderr)
    build = os.path.abspath(args.build)
    servers = [s for s in ("talker",) + IRC_SERVERS + tuple(VARIANTS) if s in args.only.split(",")]
    rows = args.rows.split(",")
    talker_only = args.talker_only.split(",") + ["burst", "n19500"] + list(TLS_ROWS)
    res = {}
    hashes = {}
    loads = []
    for rep in range(args.repeats):
        # The order turns each repeat, so that no server always runs first.
        order = servers[rep % len(servers):] + servers[:rep % len(servers)]
        loads.append(os.getloadavg()[0])
        print(f"repeat {rep + 1}, load average {loads[-1]:.1f}, order {' '.join(order)}",
              file=sys.stderr, flush=True)
        for row in rows:
            for server in order:
                if server in VARIANTS and row != VARIANTS[server]:
                    continue
                if server not in ("talker",) + tuple(VARIANTS) and (
                        row in talker_only or row.endswith("z")):
                    continue
                if server == "talker" and row.endswith("z") and "n1000" not in rows:
                    continue
                print(f"running {row} on {server} ...", file=sys.stderr, flush=True)
                res[(rep, server, row)] = run_row(build, server, row, args.threads)
                for kind, d in res[(rep, server, row)]:
                    print(f"  {kind} " + " ".join(f"{k}={v}" for k, v in d.items()),
                          file=sys.stderr)
        if "n10000" in rows and "talker" in servers:
            # A new user costs two hashes: the password and its retyping.
            out = subprocess.run([os.path.join(build, "loadgen"), "--hash-baseline", "20000"],
                                 capture_output=True, text=True).stdout
            for line in out.splitlines():
                kind, d = parse(line)
                if kind == "hashes":
                    hashes[rep] = d
    text = table(res, hashes, args.repeats, servers)
    stamp = time.strftime("%Y-%m-%d %H:%M", time.gmtime())
    loads_text = ", ".join(f"{l:.1f}" for l in loads)
    summary = (f"Last run: {stamp} UTC, {os.cpu_count()} cores, {args.repeats} repeat(s), "
               f"load average at each start {loads_text}.")
    print(summary)
    print(text)
    if args.readme:
        path = os.path.join(ROOT, "bench", "README.md")
        body = open(path).read() if os.path.exists(path) else ""
        marker = "<!-- last table -->"
        head = body.split(marker)[0] if marker in body else body
        with open(path, "w") as f:
            f.write(head + marker + "\n" + summary + "\n\n" + text + "\n")


if __name__ == "__main__":
    main()
