#!/usr/bin/env python3
"""Runs every client benchmark beside its floor and prints one table (see scripts/bench).

Runs alternate ours/floor (paired) and each row reports medians; the ratio is the median of the
pairwise ratios. All traffic stays on 127.0.0.1; every wait is bounded.
"""
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

BIN = sys.argv[1]
RUNS = int(os.environ.get("TERVAN_BENCH_RUNS", "5"))
IDLE_SECONDS = int(os.environ.get("TERVAN_BENCH_IDLE_SECONDS", "60"))
REFRESH_CYCLES = int(os.environ.get("TERVAN_BENCH_REFRESH_CYCLES", "10000"))
PARSE_LINKS = int(os.environ.get("TERVAN_BENCH_PARSE_LINKS", "10000"))
ONLY = os.environ.get("TERVAN_BENCH_ONLY", "")
TIMEOUT = 120

work = tempfile.mkdtemp(prefix="tervan-bench-")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


API_URL = ""


def base_env(platform):
    env = dict(os.environ)
    env["TERVAN_BENCH_API"] = API_URL
    home = tempfile.mkdtemp(dir=work)
    env.update(HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home, XDG_CACHE_HOME=home,
               GSETTINGS_BACKEND="keyfile", NO_PROXY="*", no_proxy="*")
    for key in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(key, None)
    if platform == "offscreen":
        env["QT_QPA_PLATFORM"] = "offscreen"
    else:
        env.pop("QT_QPA_PLATFORM", None)
        if platform == "xvfb-glx":
            env["QT_XCB_GL_INTEGRATION"] = "xcb_glx"
    return env


def run(cmd, env, wait_for=None, timeout=TIMEOUT):
    """Runs cmd; returns (seconds until the line `wait_for` appeared, {key: value} of its output)."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    seen = None
    values = {}
    # A program that hangs silently would block the read below: it is killed when its time is up.
    killer = threading.Timer(timeout, proc.kill)
    killer.start()
    try:
        for line in proc.stdout:
            if wait_for and seen is None and line.strip() == wait_for:
                seen = time.perf_counter() - start
            parts = line.split()
            if len(parts) == 2:
                try:
                    values[parts[0]] = float(parts[1])
                except ValueError:
                    pass
        proc.wait(timeout=max(1, start + timeout - time.perf_counter()))
    except subprocess.TimeoutExpired:
        pass
    finally:
        killer.cancel()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if proc.returncode != 0:
        raise RuntimeError("%s ended with %s" % (" ".join(cmd), proc.returncode))
    return seen, values


class Service:
    def __init__(self):
        self.core_port, self.socks_port, self.controller = free_port(), free_port(), free_port()
        self.proc = subprocess.Popen(
            [os.path.join(BIN, "tervan-sandbox-service"), "--listen", "127.0.0.1:0",
             "--db", os.path.join(work, "service.db"), "--core-port", str(self.core_port),
             "--core-socks-port", str(self.socks_port),
             "--core-controller", "127.0.0.1:%d" % self.controller],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.url = None
        # A service that never says where it listens is killed, which ends the read below.
        killer = threading.Timer(15, self.proc.kill)
        killer.start()
        for line in self.proc.stdout:
            m = re.search(r"listening on (http://127\.0\.0\.1:\d+)/", line)
            if m:
                self.url = m.group(1) + "/"
                break
        killer.cancel()
        if not self.url:
            raise RuntimeError("the sandbox service did not start")
        # Its request log is not read any more; it must not block on a full pipe.
        self.drain = subprocess.Popen(["cat"], stdin=self.proc.stdout, stdout=subprocess.DEVNULL)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.drain.wait(timeout=10)


rows = []


def row(name, budget, ours, floor=None, concurrent=False):
    """ours/floor: callables returning one measurement; paired runs, medians. Concurrent rows (a
    process's own CPU time or memory, not a time taken) run all their runs at once."""
    if ONLY and not re.search(ONLY, name):
        return
    ours_v, floor_v, ratios = [], [], []
    try:
        if concurrent:
            with ThreadPoolExecutor(max_workers=RUNS) as pool:
                ours_v = list(pool.map(lambda _: ours(), range(RUNS)))
        for _ in range(0 if concurrent else RUNS):
            o = ours()
            ours_v.append(o)
            if floor:
                f = floor()
                floor_v.append(f)
                ratios.append(o / f if f > 0 else float("inf"))
    except Exception as error:  # a row that cannot run is a missed row, the others still run
        print("bench: %s: %s" % (name, error), file=sys.stderr)
        rows.append((name, "error", "error" if floor else "", "", budget, False))
        return
    o = statistics.median(ours_v)
    if floor:
        f = statistics.median(floor_v)
        r = statistics.median(ratios)
        holds = budget is None or r <= budget
        rows.append((name, o, f, r, budget, holds))
    else:
        holds = budget is None or o < budget
        rows.append((name, o, "", "", budget, holds))
    print("bench: %-48s ours %s floor %s" % (name, [round(v, 2) for v in ours_v],
                                             [round(v, 2) for v in floor_v]), file=sys.stderr)


def main():
    global API_URL
    service = Service()
    API_URL = service.url
    client = os.path.join(BIN, "bench_client")
    floor = os.path.join(BIN, "bench_floor")
    core = os.path.join(BIN, "clash", "clash-linux-amd64")
    have_x = bool(os.environ.get("DISPLAY"))

    def start_time(program_cmd, platform):
        return lambda: run(program_cmd, base_env(platform), "painted")[0] * 1000

    def value(cmd, platform, key, timeout=TIMEOUT):
        return lambda: run(cmd, base_env(platform), timeout=timeout)[1][key]

    window_cmd = [floor, "window", service.url + "app/config"]
    platforms = [("offscreen", 2.0)] + ([("xvfb", 1.25)] if have_x else [])
    try:
        for platform, budget in platforms:
            row("start -> main window painted, ms (%s)" % platform, budget,
                start_time([client, "start"], platform), start_time(window_cmd, platform))
        if have_x:
            row("  same with GLX loaded, ms (xvfb, for comparison)", None,
                start_time([client, "start"], "xvfb-glx"), start_time(window_cmd, "xvfb-glx"))
        for platform, _ in platforms:
            row("peak memory, logged in, 1,000 lines, MB (%s)" % platform, 1.3,
                value([client, "memory"], platform, "peak_mb"), value(window_cmd, platform, "peak_mb"))
        if have_x:
            row("  same with GLX loaded, MB (xvfb, for comparison)", None,
                value([client, "memory"], "xvfb-glx", "peak_mb"), value(window_cmd, "xvfb-glx", "peak_mb"))

        core_dir = os.path.join(work, "floor-core")
        os.makedirs(core_dir)
        floor_controller = free_port()
        with open(os.path.join(core_dir, "config.yaml"), "w") as f:
            f.write("port: %d\nsocks-port: %d\nmode: rule\nexternal-controller: 127.0.0.1:%d\n"
                    "proxies: []\nproxy-groups: []\nrules: []\n" % (free_port(), free_port(), floor_controller))
        row("click -> PROXY_RUNNING, ms (offscreen)", 1.2,
            value([client, "connect"], "offscreen", "connect_ms"),
            value([floor, "core", core, core_dir, str(floor_controller)], "offscreen", "spawn_ms"))

        parse = os.path.join(BIN, "bench_parse")
        row("%d-link subscription parsed, ms" % PARSE_LINKS, 3.0,
            value([parse, "ours", str(PARSE_LINKS)], "offscreen", "parse_ms"),
            value([parse, "floor", str(PARSE_LINKS)], "offscreen", "parse_ms"))
        row("line dialog, 1,000 lines, first paint, ms (offscreen)", 3.0,
            value([client, "dialog"], "offscreen", "dialog_ms"), value([floor, "list"], "offscreen", "list_ms"))
        idle_platform = "xvfb" if have_x else "offscreen"
        row("idle CPU %d s, window shown, %% of a core (%s)" % (IDLE_SECONDS, idle_platform), 1.0,
            value([client, "idle", str(IDLE_SECONDS)], idle_platform, "cpu_percent", TIMEOUT + IDLE_SECONDS),
            concurrent=True)
        row("idle CPU %d s, hidden in tray, %% of a core (%s)" % (IDLE_SECONDS, idle_platform), 0.1,
            value([client, "hidden", str(IDLE_SECONDS)], idle_platform, "cpu_percent", TIMEOUT + IDLE_SECONDS),
            concurrent=True)
        row("memory growth, %d user-data refreshes, MB (offscreen)" % REFRESH_CYCLES, 2.0,
            value([client, "refresh", str(REFRESH_CYCLES)], "offscreen", "growth_mb",
                  TIMEOUT + REFRESH_CYCLES * 0.1), concurrent=True)
    finally:
        service.stop()
        shutil.rmtree(work, ignore_errors=True)

    def fmt(v, digits=2):
        return ("%.*f" % (digits, v)) if isinstance(v, float) else str(v)

    header = ("measure", "ours", "floor", "ratio", "budget", "holds")
    table = [header] + [
        (name, fmt(o), fmt(f), fmt(r), "" if b is None else ("<= %sx" % b if f != "" else "< %s" % b),
         "yes" if h else "NO")
        for name, o, f, r, b, h in rows]
    widths = [max(len(r[i]) for r in table) for i in range(len(header))]
    for i, r in enumerate(table):
        print(" | ".join(c.ljust(w) for c, w in zip(r, widths)))
        if i == 0:
            print("-+-".join("-" * w for w in widths))
    return 0 if all(h for *_, h in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
