"""Shared steps of the block-protocol integration tests: the rate they run
at, the files they move, and the checks on the receiving side."""

import os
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


# Streaming senders run ahead of the receiver by a pty's buffer on an
# unthrottled line; a rate keeps noisy streaming tests meaningful.
NOISY_RATE = 38400
# SEAlink goes back to a damaged block and sends the whole window again: a
# small window (the w switch) keeps that short on a noisy line.
WINDOW = ("w", "7")


def padded_equal(src, got, letter):
    data, received = pathlib.Path(src).read_bytes(), pathlib.Path(got).read_bytes()
    if letter in "xy":  # no size on the wire: ^Z padding to a whole block
        tail = received[len(data):]
        return received[:len(data)] == data and tail == b"\x1a" * len(tail) and len(tail) < 1024
    return received == data


class NoisyLine:
    """Test steps for transfers between two krtline processes on a noisy line."""

    def check_outcome(self, letter, files, rx_dir, log, receiver):
        """What is in the receive directory is whole, and is what the log and
        the exit code say was received."""
        received = [e for e in (h.read_dszlog(log) if log.exists() else []) if e.letter != "E"]
        stored = sorted(p.name for p in rx_dir.iterdir())
        by_name = {f.name.upper(): f for f in files}
        for name in stored:
            source = by_name.get(name, files[0])  # x and y store under the given name
            self.assertTrue(padded_equal(source, rx_dir / name, letter),
                            f"{name} differs from {source.name}" + h.describe(receiver))
        self.assertEqual(len(received), len(stored), h.describe(receiver))
        self.assertEqual(receiver.returncode, 0 if stored else 1, h.describe(receiver))

    def noisy_pair(self, letter, switches, error_rate, sizes, seed):
        work = h.scratch_dir(self)
        files = batch_files(work, sizes=sizes)
        rx_dir = h.make_dir(work / "rx")
        if letter in "xy":
            send, receive = ["s" + letter, files[0].name], ["r" + letter, "got.bin"]
        else:
            send, receive = ["s" + letter] + [f.name for f in files], ["r" + letter]
        with h.LineSim(rate=NOISY_RATE, latency_ms=LATENCY_MS, seed=seed, error_rate=error_rate,
                       time_limit=TIMEOUT + 30) as line:
            receiver, sender = h.run_pair(
                h.krtline(line.a, *speed(NOISY_RATE), *switches, *receive, cwd=rx_dir,
                          log=work / "rx.log", timeout=TIMEOUT),
                h.krtline(line.b, *speed(NOISY_RATE), *switches, *send, cwd=work / "send",
                          log=work / "tx.log", timeout=TIMEOUT))
        self.assertFalse(receiver.timed_out, h.describe(receiver))
        self.assertFalse(sender.timed_out, h.describe(sender))
        if letter in "xy":
            files = files[:1]
        self.check_outcome(letter, files, rx_dir, work / "rx.log", receiver)
        return receiver, rx_dir
