"""Shared steps of the block-protocol integration tests: the rate they run
at, the files they move, and the checks on the receiving side."""

import pathlib

import harness as h

RATE = 57600           # fits the 16-bit speed option
LATENCY_MS = 2         # lrzsz's rx and rb purge their input right after an ACK
TIMEOUT = 150


def speed(rate=RATE):
    return ("speed", str(rate))


def batch_files(work, sizes=(0, 1000, 20000), stem="FILE"):
    """Files named FILE1.BIN... with the given sizes and a fixed date."""
    src = h.make_dir(work / "send")
    files = []
    for i, size in enumerate(sizes, 1):
        path = h.make_random_file(src / f"{stem}{i}.BIN", size, seed=i)
        # 2020-01-02 03:04:05 UTC: a date no test run could give by accident.
        stamp = 1577934245 + i
        import os
        os.utime(path, (stamp, stamp))
        files.append(path)
    return files


def assert_received(test, files, directory, upper=True, dates=True):
    """Every file arrived byte for byte (under its upper-case name), with
    its date when the protocol carries one."""
    for path in files:
        name = path.name.upper() if upper else path.name.lower()
        got = pathlib.Path(directory) / name
        h.assert_same_file(test, path, got)
        if dates:
            test.assertEqual(int(got.stat().st_mtime), int(path.stat().st_mtime), got)


def assert_xmodem_padded(test, path, got, block=128):
    """XMODEM has no size: the file arrives padded with ^Z to a full block."""
    data = pathlib.Path(path).read_bytes()
    received = pathlib.Path(got).read_bytes()
    test.assertEqual(received[:len(data)], data, f"{got} differs from {path}")
    padding = received[len(data):]
    test.assertEqual(padding, b"\x1a" * len(padding))
    test.assertLess(len(padding), 1024)


def log_letters(path):
    """The status letters of a transfer log, one per file."""
    if not pathlib.Path(path).exists():
        return []
    return [entry.letter for entry in h.read_dszlog(path)]
