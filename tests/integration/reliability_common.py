"""Shared steps of the reliability tests: 1 MiB files between two krtline
processes (or lrzsz and krtline) on lines that are noisy, pause, drop, or run
beside a busy host, and the one rule they all check: every file identical
and logged as received, or both sides report failure."""

import pathlib
import time

import harness as h

MIB = 1 << 20
LATENCY_MS = 2

# Each protocol as the tests name it: the switches, the send and receive
# command words, and the letter its log lines carry. x and y receive under a
# name given on the command line and may pad the last block with ^Z.
PROTOCOLS = {
    "x": ((), "sx", "rx"),
    "y": ((), "sy", "ry"),
    "b": ((), "sb", "rb"),
    "g": ((), "sg", "rg"),
    "s": ((), "ss", "rs"),
    "os": (("o",), "ss", "rs"),
    "z": ((), "sz", "rz"),
}
NAMED = "GOT.BIN"


def log_letter(key):
    return "s" if key == "os" else key


def make_source(work, size=MIB, seed=1):
    src = h.make_dir(work / "send")
    return h.make_random_file(src / "FILE1.BIN", size, seed=seed)


def words(key, source):
    """(receiver words, sender words) for one protocol."""
    switches, send, receive = PROTOCOLS[key]
    rx = [*switches, receive] + ([NAMED] if key in "xy" else [])
    return rx, [*switches, send, source.name]


def received_path(key, source, rx_dir):
    return pathlib.Path(rx_dir) / (NAMED if key in "xy" else source.name.upper())


def same_content(key, source, got):
    data, received = pathlib.Path(source).read_bytes(), pathlib.Path(got).read_bytes()
    if key in "xy":  # no size on the wire: ^Z padding to a whole block
        tail = received[len(data):]
        return received[:len(data)] == data and tail == b"\x1a" * len(tail) and len(tail) < 1024
    return received == data


def log_of(path):
    return h.read_dszlog(path) if pathlib.Path(path).exists() else []


def output(result):
    return (result.stdout + result.stderr).decode("latin-1")


class Transfer:
    """One transfer's directories, logs and the command words of both ends."""

    def __init__(self, test, key, size=MIB, seed=1):
        self.test, self.key = test, key
        self.work = h.scratch_dir(test)
        self.source = make_source(self.work, size, seed)
        self.rx_dir = h.make_dir(self.work / "rx")
        self.rx_log, self.tx_log = self.work / "rx.log", self.work / "tx.log"
        self.rx_words, self.tx_words = words(key, self.source)

    def receiver(self, line, rate, timeout, extra=(), program=h.krtline):
        return program(line, "speed", str(rate), *extra, *self.rx_words, cwd=self.rx_dir,
                       log=self.rx_log, timeout=timeout)

    def sender(self, line, rate, timeout, extra=(), program=h.krtline):
        return program(line, "speed", str(rate), *extra, *self.tx_words, cwd=self.source.parent,
                       log=self.tx_log, timeout=timeout)

    def received_file(self):
        return received_path(self.key, self.source, self.rx_dir)

    def stored(self):
        return sorted(p.name for p in self.rx_dir.iterdir())

    def why(self, receiver, sender, report=None):
        return (f"\n[{self.key}] line: {report}\nrx log: {[e.raw for e in log_of(self.rx_log)]}"
                f"\ntx log: {[e.raw for e in log_of(self.tx_log)]}"
                + h.describe(receiver, 2500) + h.describe(sender, 2500))

    def assert_success(self, receiver, sender, report=None):
        """Both ends ended 0, the file arrived whole, each log has exactly
        one line: the protocol's letter with the file's size."""
        t, why = self.test, self.why(receiver, sender, report)
        t.assertFalse(receiver.timed_out or sender.timed_out, "timed out" + why)
        t.assertEqual((receiver.returncode, sender.returncode), (0, 0), why)
        t.assertEqual(self.stored(), [self.received_file().name], why)
        t.assertTrue(same_content(self.key, self.source, self.received_file()),
                     "received file differs" + why)
        letter = log_letter(self.key)
        for log in (self.rx_log, self.tx_log):
            entries = log_of(log)
            t.assertEqual([e.letter for e in entries], [letter], f"{log.name}" + why)
            if self.key not in "xy" or log == self.tx_log:
                t.assertEqual(entries[0].bytes, self.source.stat().st_size, entries[0].raw + why)

    def assert_outcome(self, receiver, sender, report=None):
        """Identical and logged on both sides, or failed on both sides: a
        failure is exit 1, exactly one "E" line and no success line in each
        log, and no file left in the receive directory."""
        t, why = self.test, self.why(receiver, sender, report)
        t.assertFalse(receiver.timed_out or sender.timed_out, "timed out" + why)
        if receiver.returncode == 0 and sender.returncode == 0:
            self.assert_success(receiver, sender, report)
            return
        self.assert_failure(receiver, sender, report)

    def assert_failure(self, receiver, sender, report=None):
        t, why = self.test, self.why(receiver, sender, report)
        t.assertFalse(receiver.timed_out or sender.timed_out, "timed out" + why)
        t.assertEqual((receiver.returncode, sender.returncode), (1, 1), why)
        t.assertEqual(self.stored(), [], "partial file left" + why)
        for log in (self.rx_log, self.tx_log):
            t.assertEqual([e.letter for e in log_of(log)], ["E"], f"{log.name}" + why)


def wait_for_size(path, size, timeout, running=lambda: True):
    """Waits until the file at path holds at least size bytes; False when
    it does not in time or `running` says the programs have ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if pathlib.Path(path).stat().st_size >= size:
                return True
        except FileNotFoundError:
            pass
        if not running():
            return False
        time.sleep(0.05)
    return False
