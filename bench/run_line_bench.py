#!/usr/bin/python3
"""Benchmarks over lines that are faster or slower than the program: a relay
that reads more slowly than the sender writes (the line simulator's slow
reader), TCP on this host, and TCP between two network namespaces with a
round trip of 20 ms and of 100 ms (bench/netdelay.py). krtline as sender and
as receiver beside lrzsz from the same run, for ZMODEM and the block
letters; writes bench/results/<name>.md.

    bench/run_line_bench.py --build build/plain
    bench/run_line_bench.py --build build/plain --lines tcp,rtt20 --sizes 1 --repeat 3

Seconds run from the start of both ends until both have ended (median of
--repeat runs). Runs are one at a time: the relay and the TCP rows on this
host are CPU-bound. Needs root (network namespaces).
"""

import argparse
import datetime
import os
import pathlib
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = pathlib.Path(__file__).resolve().parent
REPO = BENCH.parent
MIB = 1 << 20
RELAY_BYTES_PER_SECOND = 1_700_000

# (label, letter, sender, receiver): a side is ("lrzsz", argv) or ("krtline", words).
ROWS = [
    ("lrzsz sz -> lrzsz rz", "z", ("lrzsz", ["sz", "-q", "{file}"]), ("lrzsz", ["rz", "-q", "-y"])),
    ("krtline sz -> lrzsz rz", "z", ("krtline", ["sz", "{file}"]), ("lrzsz", ["rz", "-q", "-y"])),
    ("lrzsz sz -> krtline rz", "z", ("lrzsz", ["sz", "-q", "{file}"]), ("krtline", ["rz"])),
    ("lrzsz sb -k -> lrzsz rb", "b", ("lrzsz", ["sb", "-k", "-q", "{file}"]), ("lrzsz", ["rb", "-q"])),
    ("krtline sb -> lrzsz rb", "b", ("krtline", ["sb", "{file}"]), ("lrzsz", ["rb", "-q"])),
    ("lrzsz sb -k -> krtline rb", "b", ("lrzsz", ["sb", "-k", "-q", "{file}"]), ("krtline", ["rb"])),
    # XMODEM-1K: lrzsz's sx -k, krtline's sy.
    ("lrzsz sx -k -> lrzsz rx -c", "y", ("lrzsz", ["sx", "-k", "-q", "{file}"]),
     ("lrzsz", ["rx", "-c", "-q", "GOT.BIN"])),
    ("krtline sy -> lrzsz rx -c", "y", ("krtline", ["sy", "{file}"]), ("lrzsz", ["rx", "-c", "-q", "GOT.BIN"])),
    ("lrzsz sx -k -> krtline ry", "y", ("lrzsz", ["sx", "-k", "-q", "{file}"]), ("krtline", ["ry", "GOT.BIN"])),
    ("lrzsz sb -k -> krtline rg", "g", ("lrzsz", ["sb", "-k", "-q", "{file}"]), ("krtline", ["rg"])),
    ("krtline sg -> krtline rg", "g", ("krtline", ["sg", "{file}"]), ("krtline", ["rg"])),
    ("krtline o ss -> krtline o rs", "s", ("krtline", ["o", "ss", "{file}"]), ("krtline", ["o", "rs"])),
]
LINES = {"relay": None, "tcp": 0.0, "rtt20": 20.0, "rtt100": 100.0}
# Stop-and-wait letters move one block per round trip: 16 MiB of 1 KiB
# blocks take 5.5 minutes a run at 20 ms, half an hour at 100 ms, so they
# run with 1 MiB only on those lines.
STOP_AND_WAIT = "yb"


def binaries(build):
    build = pathlib.Path(build).resolve()
    return {"krtline": build / "programs" / "krtline", "linesim": build / "tools" / "linesim",
            "shim": build / "tools" / "libptyflush_shim.so"}


def argv_for(side, bins, src, tag):
    kind, words = side
    words = [w.format(file=src) for w in words]
    if kind == "lrzsz":
        return [shutil.which(words[0])] + words[1:], {"LD_PRELOAD": str(bins["shim"])}
    # q: no closing text to the remote (lrzsz sends none either); 57600 is a
    # rate the FOSSIL stand-in does not set, so a pty runs unthrottled.
    return [str(bins["krtline"]), "port", "1", "speed", "57600", "q"] + words, {"DSZLOG": f"{tag}.log"}


def one_run(row, line, size, bins, work):
    """One transfer in `work`: (None or what went wrong, seconds, exit codes).
    Each end's standard error is kept in work/tx.err and work/rx.err."""
    label, letter, sender, receiver = row
    shutil.rmtree(work, ignore_errors=True)
    (work / "s").mkdir(parents=True)
    (work / "r").mkdir()
    src = work / "s" / "FILE.BIN"
    src.write_bytes(random.Random(size).randbytes(size))
    s_argv, s_env = argv_for(sender, bins, src, str(work / "tx"))
    r_argv, r_env = argv_for(receiver, bins, src, str(work / "rx"))
    procs, helpers = [], []
    codes = []
    start = time.monotonic()
    try:
        if line == "relay":
            sim = subprocess.Popen([str(bins["linesim"]), "--reader-bytes-per-second",
                                    str(RELAY_BYTES_PER_SECOND), "--time-limit", "600"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            helpers.append(sim)
            a, b = sim.stdout.readline().decode().split()
            start = time.monotonic()
            for argv, env, tty, cwd, tag in ((r_argv, r_env, a, work / "r", "rx"), (s_argv, s_env, b, work / "s", "tx")):
                fd = os.open(tty, os.O_RDWR | os.O_NOCTTY)
                full_env = dict(os.environ, **env)
                with open(work / f"{tag}.err", "wb") as err:
                    if argv[0] == str(bins["krtline"]):
                        full_env["KRT_COM1"] = tty
                        procs.append(subprocess.Popen(argv, cwd=cwd, env=full_env, stdout=subprocess.DEVNULL,
                                                      stderr=err))
                    else:
                        procs.append(subprocess.Popen(argv, cwd=cwd, env=full_env, stdin=fd, stdout=fd, stderr=err))
                os.close(fd)
        else:
            if line == "tcp":
                host, ns_r, ns_s = "127.0.0.1", [], []
            else:
                host, ns_r, ns_s = "10.77.0.2", ["ip", "netns", "exec", f"krt{line}-b"], \
                    ["ip", "netns", "exec", f"krt{line}-a"]
            # The listener takes a free port and names it: a port picked here
            # could be another program's (an ephemeral port of this host's
            # own connections), and the run would then not start at all.
            port = "0"
            for argv, env, role, ns, cwd, tag in ((r_argv, r_env, "listen", ns_r, work / "r", "rx"),
                                                  (s_argv, s_env, "connect", ns_s, work / "s", "tx")):
                mode = "fd" if argv[0] == str(bins["krtline"]) else "stdio"
                with open(work / f"{tag}.err", "wb") as err:
                    p = subprocess.Popen(ns + [sys.executable, str(BENCH / "tcp_end.py"), role, host, port, mode,
                                               "--"] + argv, cwd=cwd, env=dict(os.environ, **env),
                                         stdout=subprocess.PIPE if role == "listen" else subprocess.DEVNULL,
                                         stderr=err)
                procs.append(p)
                if role == "listen":
                    said = p.stdout.readline().decode(errors="replace").split()
                    p.stdout.close()
                    if len(said) != 2 or said[0] != "listening":
                        p.kill()
                        p.wait()
                        return "the listener did not start (rx.err)", time.monotonic() - start, [p.returncode]
                    port = said[1]
                    start = time.monotonic()
        for p in procs:
            try:
                codes.append(p.wait(timeout=900))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                codes.append("timeout")
        elapsed = time.monotonic() - start
    finally:
        for p in procs + helpers:
            if p.poll() is None:
                p.kill()
                p.wait()
    return check_run(codes, letter, src, work / "r"), elapsed, codes


def check_run(codes, letter, src, received):
    """None when both ends ended 0 and the one file received is the sent one
    (XMODEM-1K's may be padded past its end); else what is wrong."""
    wrong = [f"{side} exit {code}" for side, code in zip(("receiver", "sender"), codes) if code != 0]
    got = sorted(received.iterdir())
    if not got:
        wrong.append("no file received")
    elif len(got) > 1:
        wrong.append(f"{len(got)} files received: {', '.join(g.name for g in got)}")
    else:
        want, have = src.read_bytes(), got[0].read_bytes()
        if len(have) < len(want) or (len(have) > len(want) and letter != "y"):
            wrong.append(f"{got[0].name} has {len(have)} bytes, not {len(want)}")
        common = min(len(have), len(want))
        if have[:common] != want[:common]:
            at = next(i for i, (x, y) in enumerate(zip(have, want)) if x != y)
            wrong.append(f"{got[0].name} differs from byte {at}")
    return "; ".join(wrong) or None


class Delay:
    """bench/netdelay.py for the duration of a line's rows."""

    def __init__(self, line):
        self.line = line
        self.proc = None

    def __enter__(self):
        if LINES[self.line]:
            self.proc = subprocess.Popen([sys.executable, str(BENCH / "netdelay.py"), "--name",
                                          f"krt{self.line}", "--rtt-ms", str(LINES[self.line])],
                                         stdout=subprocess.PIPE)
            if self.proc.stdout.readline().strip() != b"ready":
                raise RuntimeError("netdelay did not start")
        return self

    def __exit__(self, *exc):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.environ.get("KRT_BUILD_DIR", "build/plain"))
    parser.add_argument("--lines", default="relay,tcp,rtt20,rtt100")
    parser.add_argument("--sizes", default="1,16", help="MiB, comma-separated")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", default="", help="rows whose label contains this")
    parser.add_argument("--name", default="line-kinds")
    args = parser.parse_args()
    bins = binaries(args.build)
    work = pathlib.Path(tempfile.mkdtemp(prefix="krt-linebench-"))
    table = []
    failed = 0
    began = time.monotonic()
    try:
        for line in args.lines.split(","):
            with Delay(line):
                for mib in map(int, args.sizes.split(",")):
                    for row in ROWS:
                        if args.only not in row[0]:
                            continue
                        if mib > 1 and line.startswith("rtt") and row[1] in STOP_AND_WAIT:
                            continue
                        runs, problems = [], []
                        for _ in range(args.repeat):
                            wrong, seconds, codes = one_run(row, line, mib * MIB, bins, work / "run")
                            runs.append((wrong, seconds))
                            if wrong:
                                # A failed run keeps its files and both ends' output.
                                failed += 1
                                kept = work / f"failed-{failed}"
                                (work / "run").rename(kept)
                                problems.append(f"{wrong} (exit codes {codes}, kept in {kept})")
                        good = [e for wrong, e in runs if not wrong]
                        result = "ok" if not problems else f"{len(good)}/{len(runs)} ok"
                        seconds = statistics.median(good) if good else None
                        table.append((line, mib, row[0], row[1], result, seconds))
                        print(f"{line:7} {mib:3} MiB  {row[0]:34} {result:8} "
                              f"{'' if seconds is None else f'{seconds:.3f} s'}", flush=True)
                        for problem in problems:
                            print(f"    failed: {problem}", flush=True)
                        # Written after every cell, so a run cut short keeps what it measured.
                        write_table(args, table, time.monotonic() - began, quiet=True)
    finally:
        if failed:
            shutil.rmtree(work / "run", ignore_errors=True)
            print(f"failed runs kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    write_table(args, table, time.monotonic() - began)
    return 1 if failed else 0


def write_table(args, table, wall, quiet=False):
    commit = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    lrzsz = {(line, mib, letter): s for line, mib, label, letter, _, s in table
             if label.startswith("lrzsz") and label.split(" -> ")[1].startswith("lrzsz")}
    names = {"relay": f"relay (slow reader, {RELAY_BYTES_PER_SECOND} B/s, 4 KiB reads)",
             "tcp": "TCP on this host", "rtt20": "TCP, 20 ms round trip", "rtt100": "TCP, 100 ms round trip"}
    out = [f"# KRT benchmark: {args.name}", "",
           f"- Date: {datetime.datetime.now(datetime.timezone.utc).isoformat(timespec='seconds')}",
           f"- Machine: {platform.system()} {platform.release()} {platform.machine()}, "
           f"{os.cpu_count()} processors; load average at end {os.getloadavg()[0]:.2f}",
           f"- Source commit {commit}; median of {args.repeat} run(s) per cell; {wall:.0f} s of wall time",
           "- Seconds from the start of both ends until both have ended. vs lrzsz: this row's time over "
           "the lrzsz pair's of the same letter, line and size in this run (sb -k -> rb for b and g).",
           "", "| Line | MiB | Row | Result | Seconds | vs lrzsz |", "|---|---|---|---|---|---|"]
    for line, mib, label, letter, result, seconds in table:
        ref = lrzsz.get((line, mib, "b" if letter == "g" else letter))
        ratio = f"{seconds / ref:.2f}" if seconds and ref and letter != "s" else "n/a"
        shown = "n/a" if seconds is None else f"{seconds:.3f}"
        out.append(f"| {names[line]} | {mib} | {label} | {result} | {shown} | {ratio} |")
    path = BENCH / "results" / f"{args.name}.md"
    path.write_text("\n".join(out) + "\n")
    if not quiet:
        print(f"wrote {path}")


if __name__ == "__main__":
    sys.exit(main())
