#!/usr/bin/python3
"""Large-file benchmark: sparse files of 2 GiB + 1, 4 GiB - 1 and 4 GiB + 10
bytes with ZMODEM, YMODEM batch and SEAlink over an unthrottled
pseudo-terminal pair, krtline against krtline and against lrzsz (sz/rz,
sb/rb) both ways, with lrzsz against itself beside. Each case must arrive
whole with the right transfer log line on each krtline end, or be refused
before its first byte on both sides; the table says which, with the time.

Writes bench/results/large-files.md. The received copies are real disk (up
to 4 GiB each, one at a time, removed as soon as compared); a case is left
out when the file system lacks the room. Nothing here passes or fails.

    bench/large_files.py --build build/plain
    bench/large_files.py --build build/plain --only zmodem --sizes "4 GiB - 1"
"""

import argparse
import dataclasses
import datetime
import os
import pathlib
import shutil
import sys
import tempfile
import time

BENCH = pathlib.Path(__file__).resolve().parent
REPO = BENCH.parent
sys.path.insert(0, str(BENCH))
sys.path.insert(0, str(REPO / "tests" / "integration"))

SPEED = ("speed", "57600")
# lrzsz's rb purges its input right after each ACK, so on a line without
# latency it throws away the start of the next block (64 MiB did not arrive
# in 300 s either way); rb takes no part here.
RB_NOTE = ("not run: lrzsz rb purges its input after every ACK and loses the next block on a line "
           "without latency (64 MiB did not arrive in 300 s)")


@dataclasses.dataclass
class Case:
    protocol: str      # zmodem, ymodem batch, sealink
    label: str         # sender -> receiver
    sender: tuple      # ("krtline", words) or ("lrzsz", program, args)
    receiver: tuple
    letter: str        # the DSZLOG letter of a krtline end
    note: str = ""     # set: not run, for this reason


def cases():
    k, l = "krtline", "lrzsz"
    return [
        Case("zmodem", "krtline sz -> krtline rz", (k, ["sz"]), (k, ["rz"]), "z"),
        Case("zmodem", "krtline sz -> lrzsz rz", (k, ["sz"]), (l, "rz", ["-q", "-y"]), "z"),
        Case("zmodem", "lrzsz sz -> krtline rz", (l, "sz", ["-q"]), (k, ["rz"]), "z"),
        Case("zmodem", "lrzsz sz -> lrzsz rz", (l, "sz", ["-q"]), (l, "rz", ["-q", "-y"]), "z"),
        Case("ymodem batch", "krtline sb -> krtline rb", (k, ["sb"]), (k, ["rb"]), "b"),
        Case("ymodem batch", "lrzsz sb -> krtline rb", (l, "sb", ["-q", "-k"]), (k, ["rb"]), "b"),
        Case("ymodem batch", "krtline sb -> lrzsz rb", (k, ["sb"]), (l, "rb", ["-q", "-y"]), "b", RB_NOTE),
        Case("ymodem batch", "lrzsz sb -> lrzsz rb", (l, "sb", ["-q", "-k"]), (l, "rb", ["-q", "-y"]), "b",
             RB_NOTE),
        Case("sealink", "krtline ss -> krtline rs", (k, ["ss"]), (k, ["rs"]), "s"),
    ]


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", help="build directory (default: $KRT_BUILD_DIR, else ./build)")
    ap.add_argument("--only", help="run only cases whose protocol or label contains this text")
    ap.add_argument("--sizes", help="comma-separated sizes by name, e.g. '2 GiB + 1,4 GiB - 1'")
    ap.add_argument("--name", default="large-files", help="result name (default large-files)")
    return ap.parse_args()


def peer_for(lc, h, end, line, source, cwd, log, timeout, on_master):
    kind = end[0]
    if kind == "krtline":
        words = list(SPEED) + list(end[1]) + ([source.name] if source is not None else [])
        if on_master:
            return lc.krtline_on_master(line, *words, cwd=cwd, log=log, timeout=timeout)
        return lc.krtline_on_slave(line, *words, cwd=cwd, log=log, timeout=timeout)
    args = list(end[2]) + ([source.name] if source is not None else [])
    if on_master:
        return lc.lrzsz_on_master(line, end[1], *args, cwd=cwd, timeout=timeout)
    return lc.lrzsz_on_slave(line, end[1], *args, cwd=cwd, timeout=timeout)


def log_entry(h, path):
    try:
        entries = h.read_dszlog(path) if path.exists() else []
    except ValueError as e:
        return None, f"bad log line: {e}"
    if len(entries) > 1:
        return None, f"{len(entries)} log lines"
    return (entries[0] if entries else None), None


def run_case(lc, h, case, size_name, size, source, work):
    """One transfer; returns (result text, seconds, sender line, receiver line)."""
    rx = h.make_dir(work / "rx")
    tx_log, rx_log = work / "tx.log", work / "rx.log"
    for f in (tx_log, rx_log):
        f.unlink(missing_ok=True)
    timeout = 300 + size / 4e6  # 4 MB/s at the least
    with lc.pty_pair() as (master, slave):
        sender, receiver = h.run_pair(
            peer_for(lc, h, case.sender, master, source, source.parent, tx_log, timeout, True),
            peer_for(lc, h, case.receiver, slave, None, rx, rx_log, timeout, False))
    seconds = max(sender.elapsed, receiver.elapsed)
    problems = []
    for side, result in (("sender", sender), ("receiver", receiver)):
        if result.timed_out:
            problems.append(f"{side} timed out")
    # lrzsz stores the name as sent (lower case), krtline in upper case.
    named = [p for p in rx.iterdir() if p.name.upper() == source.name.upper()]
    got = named[0] if named else rx / source.name
    received = got.exists()
    whole = received and lc.same_file(source, got)
    got.unlink(missing_ok=True)
    leftovers = sorted(p.name for p in rx.iterdir())
    shutil.rmtree(rx, ignore_errors=True)

    lines = {}
    for side, end, path in (("sender", case.sender, tx_log), ("receiver", case.receiver, rx_log)):
        if end[0] != "krtline":
            lines[side] = ""
            continue
        entry, why = log_entry(h, path)
        if why:
            problems.append(f"{side} {why}")
        lines[side] = entry.raw.strip() if entry else "(none)"
        lines[side + "_entry"] = entry

    both_ok = sender.returncode == 0 and receiver.returncode == 0
    if both_ok and whole:
        for side in ("sender", "receiver"):
            entry = lines.get(side + "_entry")
            if side + "_entry" in lines and (entry is None or entry.letter != case.letter or entry.bytes != size):
                problems.append(f"{side} log line wrong")
        result = "ok" if not problems else "FAILED: " + ", ".join(problems)
    elif not received and not leftovers and not both_ok:
        # Refused: nothing stored; a krtline end that took it up logs E 0.
        for side in ("sender", "receiver"):
            entry = lines.get(side + "_entry")
            if entry is not None and (entry.letter != "E" or entry.bytes != 0):
                problems.append(f"{side} logged {entry.letter} {entry.bytes}")
        refusing = [side for side in ("sender", "receiver") if lines.get(side + "_entry") is not None]
        if not refusing:
            problems.append(f"exit {sender.returncode}/{receiver.returncode}, nothing stored")
        result = (f"refused ({' and '.join(refusing)})" if not problems else "FAILED: " + ", ".join(problems))
    else:
        problems.append(f"exit {sender.returncode}/{receiver.returncode}")
        if received and not whole:
            problems.append("file differs")
        if not received:
            problems.append("no file")
        if leftovers:
            problems.append("left " + ", ".join(leftovers))
        result = "FAILED: " + ", ".join(problems)
    return result, seconds, lines["sender"], lines["receiver"]


def main():
    args = parse_args()
    build = args.build or os.environ.get("KRT_BUILD_DIR") or str(REPO / "build")
    os.environ["KRT_BUILD_DIR"] = str(pathlib.Path(build).resolve())
    import harness as h  # after the environment names the binaries
    import large_common as lc
    from run_bench import machine_lines

    sizes = lc.SIZES
    if args.sizes:
        sizes = {name: lc.SIZES[name] for name in args.sizes.split(",")}
    selected = [c for c in cases() if not args.only or args.only in c.protocol or args.only in c.label]
    started = {"date": datetime.datetime.now(datetime.timezone.utc), "load": os.getloadavg(),
               "clock": time.monotonic()}
    rows = []
    work = pathlib.Path(tempfile.mkdtemp(prefix="krt-large-"))
    try:
        sources = {name: lc.make_sparse(h.make_dir(work / f"src{i}") / "BIG.BIN", size)
                   for i, (name, size) in enumerate(sizes.items())}
        for case in selected:
            for size_name, size in sizes.items():
                what = f"{case.protocol}: {case.label}, {size_name}"
                if case.note:
                    rows.append((case, size_name, case.note, None, "", ""))
                    continue
                missing = [end[1] for end in (case.sender, case.receiver)
                           if end[0] == "lrzsz" and shutil.which(end[1]) is None]
                if missing:
                    rows.append((case, size_name, f"skipped: {', '.join(missing)} missing", None, "", ""))
                    continue
                if not lc.room_for(work, size):
                    rows.append((case, size_name, "skipped: no room for the copy", None, "", ""))
                    continue
                result, seconds, tx_line, rx_line = run_case(lc, h, case, size_name, size,
                                                             sources[size_name], work / "run")
                print(f"{what}: {result}, {seconds:.1f} s", flush=True)
                rows.append((case, size_name, result, seconds, tx_line, rx_line))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    lines = ["# KRT benchmark: large files", ""] + machine_lines(started) + [
        f"- Sizes {', '.join(f'{n} ({s} bytes)' for n, s in sizes.items())}; sparse source files with "
        "marks at the start, just below 2 GiB and at the end",
        "- Line: a pseudo-terminal pair without a rate; the sender on the master, the receiver on the "
        f"slave; krtline with `{' '.join(SPEED)}`; one case at a time; "
        f"{time.monotonic() - started['clock']:.0f} s of wall time in all",
        "",
        "Result: `ok` when both ends exit with 0, the copy equals the source (cmp) and every krtline "
        "end logged its letter with the whole size; `refused` when nothing was stored and the "
        "krtline ends that took the file up logged `E 0`. Seconds run from the start of both ends "
        "until both have ended. The log lines are the krtline ends' DSZLOG lines.",
        "",
        "| Protocol | Row | Size | Result | Seconds | Bytes/s | Sender log line | Receiver log line |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for case, size_name, result, seconds, tx_line, rx_line in rows:
        rate = f"{lc.SIZES[size_name] / seconds:.0f}" if seconds and result == "ok" else ""
        shown = f"{seconds:.1f}" if seconds is not None else ""
        lines.append(f"| {case.protocol} | {case.label} | {size_name} | {result} | {shown} | {rate} | "
                     f"`{tx_line}` | `{rx_line}` |".replace("``", ""))
    out = BENCH / "results" / f"{args.name}.md"
    out.write_text("\n".join(lines) + "\n")
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
