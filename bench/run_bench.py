#!/usr/bin/python3
"""Benchmark runner: moves a file over the line simulator for every row of the
rows modules (bench/rows_*.py, see row_types.py), at each line rate, and writes
a Markdown table to bench/results/<name>.md.

For a rated line, efficiency is the file's bytes per second over the line's
bytes per second (rate / 10); unthrottled, the table gives the throughput.
CPU is the user + system time of each end (with its children) per MiB moved.
Nothing here passes or fails: a row that does not complete is reported as such.

    bench/run_bench.py                      every rows module, full size and rates
    bench/run_bench.py --quick              small file, two rates: a smoke test
    bench/run_bench.py --rows lrzsz --rates 38400,0 --kinds random
"""

import argparse
import datetime
import importlib.util
import os
import pathlib
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = pathlib.Path(__file__).resolve().parent
REPO = BENCH.parent
sys.path.insert(0, str(BENCH))
sys.path.insert(0, str(REPO / "tests" / "integration"))

from row_types import Context  # noqa: E402

MIB = 1 << 20
FULL_RATES = (9600, 38400, 115200, 0)
QUICK_RATES = (38400, 0)
QUICK_SIZE = 32 * 1024
FILE_NAMES = {"random": "RANDOM.BIN", "text": "TEXT.TXT"}


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true",
                    help=f"{QUICK_SIZE // 1024} KiB files at {QUICK_RATES[0]} bps and unthrottled")
    ap.add_argument("--rows", help="comma-separated rows modules, e.g. lrzsz,zmodem "
                    "(bench/rows_<name>.py); default: all")
    ap.add_argument("--only", help="run only rows whose label contains this text")
    ap.add_argument("--rates", help="comma-separated line rates in bps, 0 = unthrottled")
    ap.add_argument("--kinds", help="comma-separated file kinds: random,text")
    ap.add_argument("--size", type=int, help="file size in bytes (default 1 MiB)")
    ap.add_argument("--repeat", type=int, default=1,
                    help="runs per cell; the table shows the median time")
    ap.add_argument("--name", help="result name (default: the rows modules, '-quick' if quick)")
    ap.add_argument("--build", help="build directory (default: $KRT_BUILD_DIR, else ./build)")
    ap.add_argument("--keep", action="store_true", help="keep the work directory of failed runs")
    return ap.parse_args()


def point_at_build(build):
    """The harness takes its binaries from the environment."""
    build = build or os.environ.get("KRT_BUILD_DIR") or str(REPO / "build")
    os.environ["KRT_BUILD_DIR"] = str(pathlib.Path(build).resolve())


def load_rows(selection):
    names = (selection.split(",") if selection
             else sorted(p.stem[len("rows_"):] for p in BENCH.glob("rows_*.py")))
    rows = []
    for name in names:
        path = BENCH / f"rows_{name}.py"
        if not path.is_file():
            sys.exit(f"run_bench: no rows module {path}")
        spec = importlib.util.spec_from_file_location(f"rows_{name}", path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        rows.extend(module.ROWS)
    return names, rows


class Outcome:
    def __init__(self, row, kind, rate, size):
        self.row, self.kind, self.rate, self.size = row, kind, rate, size
        self.status = "ok"
        self.seconds = None
        self.line_out = self.line_back = None
        self.cpu_send = self.cpu_recv = None

    @property
    def ok(self):
        return self.status == "ok"


def make_source(h, kind, directory, size):
    path = directory / FILE_NAMES[kind]
    if kind == "random":
        return h.make_random_file(path, size, seed=1)
    return h.make_text_file(path, size, seed=1)


def check_received(h, row, source, received):
    if not received.is_file():
        return f"no file {received.name}"
    if not row.padded:
        difference = h.first_difference(source, received)
        return None if difference is None else "file differs"
    want, got = source.read_bytes(), received.read_bytes()
    padding = got[len(want):]
    if got[:len(want)] != want or padding.strip(b"\x1a") or len(padding) >= 1024:
        return "file differs"
    return None


def run_once(h, row, kind, rate, size, keep):
    outcome = Outcome(row, kind, rate, size)
    for end in (row.sender, row.receiver):
        why = end.missing(h)
        if why:
            outcome.status = f"skipped: {why}"
            return outcome
    work = pathlib.Path(tempfile.mkdtemp(prefix="krt-bench-"))
    try:
        send_dir, rx_dir = h.make_dir(work / "send"), h.make_dir(work / "rx")
        source = make_source(h, kind, send_dir, size)
        ctx = Context(file=str(source), name=source.name, rxdir=str(rx_dir), rate=rate,
                      python=h.PYTHON, pyxmodem=str(h.PYXMODEM))
        line_seconds = size * 10 / rate if rate else 0
        timeout = 60 + 3 * line_seconds
        with h.LineSim(rate=rate, latency_ms=row.latency_ms, time_limit=timeout + 30) as line:
            sender = row.sender.peer(h, line.a, ctx, send_dir, work / "send.log", timeout)
            receiver = row.receiver.peer(h, line.b, ctx, rx_dir, work / "recv.log", timeout)
            got_receiver, got_sender = h.run_pair(receiver, sender)
        outcome.seconds = max(got_sender.elapsed, got_receiver.elapsed)
        outcome.line_out, outcome.line_back = line.report.a_to_b, line.report.b_to_a
        outcome.cpu_send, outcome.cpu_recv = got_sender.cpu, got_receiver.cpu
        problems = []
        for side, result in (("sender", got_sender), ("receiver", got_receiver)):
            if result.timed_out:
                problems.append(f"{side} timed out")
            elif result.returncode != 0:
                problems.append(f"{side} exit {result.returncode}")
        wrong = check_received(h, row, source, rx_dir / ctx.fill(row.received))
        if wrong:
            problems.append(wrong)
        if problems:
            outcome.status = "FAILED: " + ", ".join(problems)
            if keep:
                print(f"  kept {work}")
                (work / "sender.txt").write_text(h.describe(got_sender))
                (work / "receiver.txt").write_text(h.describe(got_receiver))
                work = None
        return outcome
    finally:
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)


def run_cell(h, row, kind, rate, size, repeat, keep):
    """Runs one cell `repeat` times; keeps the run with the median time."""
    runs = [run_once(h, row, kind, rate, size, keep) for _ in range(repeat)]
    bad = [r for r in runs if not r.ok]
    if bad:
        return bad[0]
    median = statistics.median_low(r.seconds for r in runs)
    return next(r for r in runs if r.seconds == median)


# ---------------------------------------------------------------- the report

def machine_lines():
    uname = os.uname()
    cpu = "unknown"
    try:
        for text in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            if text.startswith("model name"):
                cpu = text.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    try:
        commit = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        commit = ""
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    return [
        f"- Date: {datetime.datetime.now(datetime.timezone.utc).isoformat(timespec='seconds')}",
        f"- Machine: {uname.sysname} {uname.release} {uname.version} {uname.machine}",
        f"- CPU: {cpu}, {os.cpu_count()} logical processors; load average at start {load}",
        f"- Python {platform.python_version()}; source commit {commit or 'unknown'}",
    ]


def rate_text(rate):
    return f"{rate}" if rate else "unthrottled"


def table_lines(outcomes):
    head = ("| Family | Row | File | Line bps | Result | Seconds | Efficiency | Bytes/s "
            "| Line bytes out | Line bytes back | CPU s/MiB send | CPU s/MiB recv |")
    lines = [head, "|" + "---|" * (head.count("|") - 1)]
    order = sorted(outcomes, key=lambda o: (o.row.family, o.row.label, o.kind,
                                            o.rate == 0, o.rate))
    for o in order:
        cells = [o.row.family, o.row.label, o.kind, rate_text(o.rate), o.status]
        if o.seconds is not None and o.ok:
            per_second = o.size / o.seconds
            mib = o.size / MIB
            efficiency = f"{per_second / (o.rate / 10):.3f}" if o.rate else "n/a"
            cells += [f"{o.seconds:.2f}", efficiency, f"{per_second:.0f}",
                      str(o.line_out), str(o.line_back),
                      f"{o.cpu_send / mib:.3f}", f"{o.cpu_recv / mib:.3f}"]
        else:
            cells += [""] * 7
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def write_report(path, names, args, size, rates, outcomes):
    lines = [f"# KRT benchmark: {', '.join(names)}{' (quick)' if args.quick else ''}", ""]
    lines += machine_lines()
    lines += [
        f"- File size {size} bytes; line rates {', '.join(rate_text(r) for r in rates)}; "
        f"{args.repeat} run(s) per cell, median time shown",
        "",
        "Efficiency = file bytes per second / (line bps / 10). Seconds run from the start "
        "of both ends until both have ended. Line bytes are what the simulator delivered "
        "sender to receiver (out) and back. CPU is user + system time of each end.",
        "",
    ]
    lines += table_lines(outcomes)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("\n".join(lines) + "\n")


def main():
    args = parse_args()
    point_at_build(args.build)
    import harness as h  # after the environment names the binaries

    names, rows = load_rows(args.rows)
    if args.only:
        rows = [r for r in rows if args.only in r.label]
    size = args.size or (QUICK_SIZE if args.quick else MIB)
    rates = (tuple(int(x) for x in args.rates.split(",")) if args.rates
             else QUICK_RATES if args.quick else FULL_RATES)
    kinds = tuple(args.kinds.split(",")) if args.kinds else ("random", "text")
    for kind in kinds:
        if kind not in FILE_NAMES:
            sys.exit(f"run_bench: unknown file kind {kind}")
    name = args.name or ("-".join(names) + ("-quick" if args.quick else ""))
    out = BENCH / "results" / f"{name}.md"

    outcomes = []
    for row in rows:
        for kind in (k for k in row.kinds if k in kinds):
            for rate in rates:
                started = time.monotonic()
                print(f"{row.family}: {row.label}, {kind}, {rate_text(rate)} ...", end=" ",
                      flush=True)
                outcome = run_cell(h, row, kind, rate, size, args.repeat, args.keep)
                print(f"{outcome.status} ({time.monotonic() - started:.1f} s)", flush=True)
                outcomes.append(outcome)
    write_report(out, names, args, size, rates, outcomes)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
