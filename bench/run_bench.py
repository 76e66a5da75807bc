#!/usr/bin/python3
"""Benchmark runner: moves a file over the line simulator for every row of the
rows modules (bench/rows_*.py, see row_types.py), at each line rate, and writes
a Markdown table to bench/results/<name>.md.

For a rated line, efficiency is the file's bytes per second over the line's
bytes per second (rate / 10); unthrottled, the table gives the throughput.
CPU is the user + system time of each end (with its children) per MiB moved.
Nothing here passes or fails: a row that does not complete is reported as such.

Cells on rated lines may run several at a time (--jobs): their figures depend
on the line's timing, and the programs use a few per cent of a processor
there. Unthrottled cells are CPU-bound, so they run one at a time with nothing
else of this run beside them, before the rated ones. Each run has its own line
simulator and work directory, and each end's CPU time comes from wait4 on that
end's own process, so cells running together do not mix their figures.

    bench/run_bench.py                      every rows module, full size and rates
    bench/run_bench.py --quick              small file, two rates: a smoke test
    bench/run_bench.py --rows lrzsz --rates 38400,0 --kinds random
    bench/run_bench.py --jobs 8             up to 8 rated cells at once
    bench/run_bench.py --rows noisy --rates 38400 --kinds random \
        --error-rates 1e-4,1e-3 --jobs 10 --name noisy
                                            ZMODEM, SEAlink and YMODEM beside lrzsz
                                            on noisy lines (bench/rows_noisy.py)

With --error-rates, every cell also runs on a line that corrupts bytes with
that probability in both directions, with the same seed (--seed) for every
row of the run, so the rows meet the same line.
"""

import argparse
import concurrent.futures
import datetime
import heapq
import importlib.util
import os
import pathlib
import platform
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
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
    ap.add_argument("--repeat", type=positive, default=1,
                    help="runs per cell; the table shows the median time")
    ap.add_argument("--name", help="result name (default: the rows modules, '-quick' if quick)")
    ap.add_argument("--build", help="build directory (default: $KRT_BUILD_DIR, else ./build)")
    ap.add_argument("--keep", action="store_true", help="keep the work directory of failed runs")
    ap.add_argument("--jobs", type=positive, default=1,
                    help="rated cells run up to this many at a time (default 1); "
                    "unthrottled cells always run one at a time, alone")
    ap.add_argument("--error-rates", default="0",
                    help="comma-separated probabilities of a corrupted byte, each way "
                    "(default 0: a clean line)")
    ap.add_argument("--seed", type=int, default=1,
                    help="seed of the line's corruption, the same for every row (default 1)")
    ap.add_argument("--plan", action="store_true",
                    help="print how many runs there are and the wall time they need "
                    "at efficiency 1, and run nothing")
    return ap.parse_args()


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be 1 or more: {text}")
    return value


def point_at_build(build):
    """The harness takes its binaries from the environment."""
    build = build or os.environ.get("KRT_BUILD_DIR") or str(REPO / "build")
    os.environ["KRT_BUILD_DIR"] = str(pathlib.Path(build).resolve())


def load_rows(selection):
    names = (selection.split(",") if selection
             else sorted(p.stem[len("rows_"):] for p in BENCH.glob("rows_*.py")))
    rows, loaded = [], []
    for name in names:
        path = BENCH / f"rows_{name}.py"
        if not path.is_file():
            sys.exit(f"run_bench: no rows module {path}")
        spec = importlib.util.spec_from_file_location(f"rows_{name}", path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        # A module with DEFAULT = False runs only when named (--rows).
        if not selection and not getattr(module, "DEFAULT", True):
            continue
        rows.extend(module.ROWS)
        loaded.append(name)
    return loaded, rows


class Outcome:
    def __init__(self, row, kind, rate, size, error_rate=0.0):
        self.row, self.kind, self.rate, self.size = row, kind, rate, size
        self.error_rate = error_rate
        self.corrupted = None
        self.status = "ok"
        self.seconds = None
        self.line_out = self.line_back = None
        self.cpu_send = self.cpu_recv = None
        self.kept = None

    @property
    def ok(self):
        return self.status == "ok"


class Cell:
    """One row, file kind and rate of the table: `repeat` runs, of which the
    table shows the one with the median time."""

    def __init__(self, row, kind, rate, size, repeat, error_rate=0.0):
        self.row, self.kind, self.rate, self.size = row, kind, rate, size
        self.error_rate = error_rate
        self.runs = [None] * repeat

    @property
    def line_seconds(self):
        return self.size * 10 / self.rate if self.rate else 0

    def outcome(self):
        bad = [r for r in self.runs if not r.ok]
        if bad:
            return bad[0]
        median = statistics.median_low(r.seconds for r in self.runs)
        return next(r for r in self.runs if r.seconds == median)

    def name(self):
        noise = f", noise {self.error_rate:g}" if self.error_rate else ""
        return f"{self.row.family}: {self.row.label}, {self.kind}, {rate_text(self.rate)}{noise}"


def make_source(h, kind, directory, size):
    path = directory / FILE_NAMES[kind]
    if kind == "random":
        return h.make_random_file(path, size, seed=1)
    return h.make_text_file(path, size, seed=1)


class Sources:
    """The files to move, made once per kind and size and copied into each
    run's directory, so runs in parallel never wait on making a file."""

    def __init__(self, h):
        self.h = h
        self.directory = pathlib.Path(tempfile.mkdtemp(prefix="krt-bench-src-"))
        self.made = {}

    def get(self, kind, size):
        key = (kind, size)
        if key not in self.made:
            self.made[key] = make_source(self.h, kind, self.h.make_dir(
                self.directory / f"{kind}-{size}"), size)
        return self.made[key]

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)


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


def run_once(h, cell, made, keep, seed=1):
    """One run of a cell on its own line simulator and in its own directory;
    `made` is the source file, copied in for this run."""
    row, rate, size = cell.row, cell.rate, cell.size
    outcome = Outcome(row, cell.kind, rate, size, cell.error_rate)
    for end in (row.sender, row.receiver):
        why = end.missing(h)
        if why:
            outcome.status = f"skipped: {why}"
            return outcome
    work = pathlib.Path(tempfile.mkdtemp(prefix="krt-bench-"))
    try:
        send_dir, rx_dir = h.make_dir(work / "send"), h.make_dir(work / "rx")
        source = send_dir / made.name
        shutil.copyfile(made, source)
        ctx = Context(file=str(source), name=source.name, rxdir=str(rx_dir), rate=rate,
                      python=h.PYTHON, pyxmodem=str(h.PYXMODEM))
        # A noisy line may cost a protocol most of its throughput.
        timeout = 60 + (10 if cell.error_rate else 3) * cell.line_seconds
        with h.LineSim(rate=rate, latency_ms=row.latency_ms, time_limit=timeout + 30,
                       error_rate=cell.error_rate, errors_dir="both", seed=seed) as line:
            sender = row.sender.peer(h, line.a, ctx, send_dir, work / "send.log", timeout)
            receiver = row.receiver.peer(h, line.b, ctx, rx_dir, work / "recv.log", timeout)
            got_receiver, got_sender = h.run_pair(receiver, sender)
        outcome.seconds = max(got_sender.elapsed, got_receiver.elapsed)
        outcome.line_out, outcome.line_back = line.report.a_to_b, line.report.b_to_a
        outcome.corrupted = line.report.corrupted
        # Result.cpu is wait4's rusage of that end's own process (and what it
        # waited for), never the runner's children as a whole.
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
                (work / "sender.txt").write_text(h.describe(got_sender))
                (work / "receiver.txt").write_text(h.describe(got_receiver))
                outcome.kept, work = work, None
        return outcome
    finally:
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------- the machine

def cpu_wait_micros():
    """Microseconds during which some runnable task on the machine waited for
    a processor (Linux pressure stall information), None where not kept."""
    try:
        for text in pathlib.Path("/proc/pressure/cpu").read_text().splitlines():
            if text.startswith("some "):
                return int(text.rsplit("total=", 1)[1])
    except (OSError, ValueError, IndexError):
        pass
    return None


def children_cpu():
    """Processor time of all this runner's ended programs together: for the
    machine note only; each cell's figures come from its own ends."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


class PhaseWatch:
    """How busy the machine was while one group of cells ran: the highest
    one-minute load average seen, how long tasks waited for a processor, and
    the processor time of this run's own programs (line simulators and both
    ends). Waiting is what bends a rated cell's timing; /proc/stat's busy time
    is not used, being sampled on the clock tick that our short, tick-aligned
    wake-ups mostly miss."""

    SAMPLE_SECONDS = 2

    def __init__(self, what):
        self.what = what
        self.runs = 0
        self.peak_load = os.getloadavg()[0]
        self.started = time.monotonic()
        self.wait_start = cpu_wait_micros()
        self.own_start = children_cpu()
        self.wall = None
        self._stop = threading.Event()
        self._sampler = threading.Thread(target=self._sample, daemon=True)
        self._sampler.start()

    def _sample(self):
        while not self._stop.wait(self.SAMPLE_SECONDS):
            self.peak_load = max(self.peak_load, os.getloadavg()[0])

    def stop(self):
        self._stop.set()
        self._sampler.join()
        self.peak_load = max(self.peak_load, os.getloadavg()[0])
        self.wall = time.monotonic() - self.started
        self.own = children_cpu() - self.own_start
        wait_end = cpu_wait_micros()
        self.waiting = None
        if self.wait_start is not None and wait_end is not None and self.wall:
            self.waiting = (wait_end - self.wait_start) / 1e6 / self.wall

    def text(self):
        processors = os.cpu_count() or 1
        own = self.own / (self.wall * processors) if self.wall else 0
        waiting = f"{100 * self.waiting:.0f}%" if self.waiting is not None else "unknown"
        return (f"{self.what}: {self.runs} run(s) in {self.wall:.0f} s; this run's "
                f"programs used {100 * own:.0f}% of the processors; some task waited for a "
                f"processor {waiting} of the time; highest 1-minute load average "
                f"{self.peak_load:.2f}")


# ---------------------------------------------------------------- running

def duration(seconds):
    return f"{seconds:.0f} s" if seconds < 90 else f"{seconds / 60:.0f} min"


class Progress:
    def __init__(self, total):
        self.total = total
        self.count = 0
        self.started = time.monotonic()

    def finished(self, cell, index, outcome):
        self.count += 1
        spent = int(time.monotonic() - self.started)
        what = cell.name()
        if len(cell.runs) > 1:
            what += f" (run {index + 1}/{len(cell.runs)})"
        figures = ""
        if outcome.ok:
            per_second = outcome.size / outcome.seconds
            figures = (f", efficiency {per_second / (outcome.rate / 10):.3f}" if outcome.rate
                       else f", {per_second:.0f} bytes/s")
            figures = f", {outcome.seconds:.1f} s" + figures
        print(f"[{self.count}/{self.total} {spent // 60}m{spent % 60:02d}s] {what}: "
              f"{outcome.status}{figures}", flush=True)
        if outcome.kept:
            print(f"  kept {outcome.kept}", flush=True)


def split(cells):
    """The order of the runs: unthrottled cells first, then the rated ones,
    the longest first so the last to finish are short. Unthrottled runs go
    round by round (every cell's first run, then every cell's second), so a
    change in the machine's load between rounds reaches every row alike."""
    rounds = max((len(c.runs) for c in cells), default=0)
    unthrottled = [(c, i) for i in range(rounds) for c in cells if not c.rate and i < len(c.runs)]
    rated = [(c, i) for c in sorted((c for c in cells if c.rate), key=lambda c: -c.line_seconds)
             for i in range(len(c.runs))]
    return unthrottled, rated


def rated_wall_seconds(rated, jobs):
    """Wall time of the rated runs, `jobs` at a time in the given order, if
    each took exactly its line time (efficiency 1)."""
    ends = [0.0] * min(jobs, len(rated))
    for cell, _ in rated:
        heapq.heappush(ends, heapq.heappop(ends) + cell.line_seconds)
    return max(ends, default=0.0)


def plan_lines(cells, jobs):
    unthrottled, rated = split(cells)
    lines = []
    if unthrottled:
        lines.append(f"unthrottled: {len(unthrottled)} run(s), one at a time")
    if rated:
        line_time = sum(c.line_seconds for c, _ in rated)
        lines.append(f"rated: {len(rated)} run(s), up to {jobs} at a time; "
                     f"{duration(line_time)} of line time in all, "
                     f"{duration(rated_wall_seconds(rated, jobs))} of wall time at efficiency 1")
    return lines


def run_cells(h, cells, jobs, keep, seed=1):
    """Runs every cell (see split); returns the PhaseWatch of each group that
    ran. Rated runs go up to `jobs` at a time."""
    sources = Sources(h)
    progress = Progress(sum(len(c.runs) for c in cells))
    watches = []
    unthrottled, rated = split(cells)
    plan = iter(plan_lines(cells, jobs))

    def one(cell, index):
        return run_once(h, cell, sources.get(cell.kind, cell.size), keep, seed)

    def finished(watch, cell, index, outcome):
        cell.runs[index] = outcome
        watch.runs += 1
        progress.finished(cell, index, outcome)

    try:
        for cell in cells:  # made here, not inside the parallel runs
            sources.get(cell.kind, cell.size)
        if unthrottled:
            print(next(plan), flush=True)
            watch = PhaseWatch("Unthrottled cells, one at a time")
            watches.append(watch)
            for cell, index in unthrottled:
                finished(watch, cell, index, one(cell, index))
            watch.stop()
        if rated:
            print(next(plan), flush=True)
            watch = PhaseWatch(f"Rated cells, up to {jobs} at a time")
            watches.append(watch)
            with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
                running = {pool.submit(one, c, i): (c, i) for c, i in rated}
                try:
                    for future in concurrent.futures.as_completed(running):
                        finished(watch, *running[future], future.result())
                except BaseException:
                    # Runs already started end by their own timeouts.
                    pool.shutdown(wait=False, cancel_futures=True)
                    raise
            watch.stop()
    finally:
        sources.remove()
    return watches


# ---------------------------------------------------------------- the report

def machine_lines(started):
    """`started` holds what was taken before the first cell: date, load average."""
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
    return [
        f"- Date: {started['date'].isoformat(timespec='seconds')}",
        f"- Machine: {uname.sysname} {uname.release} {uname.version} {uname.machine}",
        f"- CPU: {cpu}, {os.cpu_count()} logical processors; load average at start "
        f"{load_text(started['load'])}, at end {load_text(os.getloadavg())}",
        f"- Python {platform.python_version()}; source commit {commit or 'unknown'}",
    ]


def load_text(load):
    return " ".join(f"{x:.2f}" for x in load)


def rate_text(rate):
    return f"{rate}" if rate else "unthrottled"


def table_lines(outcomes):
    noisy = any(o.error_rate for o in outcomes)
    head = ("| Family | Row | File | Line bps |" + (" Noise | Corrupted |" if noisy else "")
            + " Result | Seconds | Efficiency | Bytes/s "
            "| Line bytes out | Line bytes back | CPU s/MiB send | CPU s/MiB recv |")
    lines = [head, "|" + "---|" * (head.count("|") - 1)]
    order = sorted(outcomes, key=lambda o: (o.row.family, o.error_rate, o.row.label, o.kind,
                                            o.rate == 0, o.rate))
    for o in order:
        cells = [o.row.family, o.row.label, o.kind, rate_text(o.rate)]
        if noisy:
            cells += [f"{o.error_rate:g}", "" if o.corrupted is None else str(o.corrupted)]
        cells.append(o.status)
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


def write_report(path, names, args, size, rates, outcomes, started, watches):
    lines = [f"# KRT benchmark: {', '.join(names)}{' (quick)' if args.quick else ''}", ""]
    lines += machine_lines(started)
    lines += [
        f"- File size {size} bytes; line rates {', '.join(rate_text(r) for r in rates)}; "
        f"{args.repeat} run(s) per cell, median time shown",
        f"- Noise: corrupted-byte probabilities {args.error_rates} in both directions, "
        f"line seed {args.seed} for every row",
        f"- Jobs {args.jobs}: rated cells ran up to {args.jobs} at a time, each on its own "
        f"line simulator; unthrottled cells one at a time with nothing else of this run "
        f"beside them; {time.monotonic() - started['clock']:.0f} s of wall time in all",
    ]
    lines += [f"- {watch.text()}" for watch in watches]
    lines += [
        "",
        "Efficiency = file bytes per second / (line bps / 10). Seconds run from the start "
        "of both ends until both have ended. Line bytes are what the simulator delivered "
        "sender to receiver (out) and back. CPU is user + system time of each end; on a "
        "rated line it is mostly the cost of waking up for each few bytes, which is lower "
        "while the machine is busier, so compare it between rows of one run.",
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

    error_rates = tuple(float(x) for x in args.error_rates.split(","))
    cells = [Cell(row, kind, rate, size, args.repeat, error_rate)
             for row in rows for kind in (k for k in row.kinds if k in kinds) for rate in rates
             for error_rate in error_rates]
    if args.plan:
        print("\n".join(plan_lines(cells, args.jobs)))
        return
    started = {"date": datetime.datetime.now(datetime.timezone.utc),
               "load": os.getloadavg(), "clock": time.monotonic()}
    watches = run_cells(h, cells, args.jobs, args.keep, args.seed)
    outcomes = [cell.outcome() for cell in cells]
    write_report(out, names, args, size, rates, outcomes, started, watches)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
