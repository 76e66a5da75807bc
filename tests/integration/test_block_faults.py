"""The block protocols on a bad line: corrupted bytes must end in identical
files or a clean failure, never in a wrong file taken as received; a
carrier lost in the middle leaves no partial file created by that call."""

import pathlib
import unittest

import harness as h
from block_common import LATENCY_MS, RATE, TIMEOUT, batch_files, speed

# Streaming senders run ahead of the receiver by a pty's buffer on an
# unthrottled line; a rate keeps noisy streaming tests meaningful.
NOISY_RATE = 38400


def padded_equal(src, got, letter):
    data, received = pathlib.Path(src).read_bytes(), pathlib.Path(got).read_bytes()
    if letter in "xy":  # no size on the wire: ^Z padding to a whole block
        tail = received[len(data):]
        return received[:len(data)] == data and tail == b"\x1a" * len(tail) and len(tail) < 1024
    return received == data


class Faults(unittest.TestCase):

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

    def test_noise_between_krtline_pairs(self):
        cases = (("x", ()), ("y", ()), ("b", ()), ("g", ()), ("s", ()), ("s", ("o",)))
        for error_rate, sizes in ((1e-4, (2000, 40000)), (1e-3, (2000, 8000))):
            for letter, switches in cases:
                with self.subTest(letter=letter, switches=switches, error_rate=error_rate):
                    self.noisy_pair(letter, switches, error_rate, sizes, seed=7)

    def test_noise_recovers_for_acknowledged_protocols(self):
        """Where every block is acknowledged, light noise is repaired."""
        for letter, switches in (("x", ()), ("b", ()), ("s", ())):
            with self.subTest(letter=letter):
                receiver, rx_dir = self.noisy_pair(letter, switches, 1e-4, (30000, 30000), seed=3)
                self.assertEqual(len(list(rx_dir.iterdir())), 1 if letter == "x" else 2,
                                 h.describe(receiver, 4000))

    def test_carrier_lost_in_the_middle(self):
        """The file being received when the line drops is removed; a file
        finished before stays."""
        for letter, switches in (("x", ()), ("y", ()), ("b", ()), ("g", ()), ("s", ()), ("s", ("o",))):
            with self.subTest(letter=letter, switches=switches):
                work = h.scratch_dir(self)
                files = batch_files(work, sizes=(3000, 60000))
                rx_dir = h.make_dir(work / "rx")
                if letter in "xy":
                    send, receive = ["s" + letter, files[1].name], ["r" + letter, "got.bin"]
                else:
                    send, receive = ["s" + letter] + [f.name for f in files], ["r" + letter]
                with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, drop_after_bytes=30000,
                               time_limit=TIMEOUT) as line:
                    receiver, _ = h.run_pair(
                        h.krtline(line.a, *speed(), *switches, *receive, cwd=rx_dir,
                                  log=work / "rx.log", timeout=TIMEOUT),
                        h.krtline(line.b, *speed(), *switches, *send, cwd=work / "send",
                                  log=work / "tx.log", timeout=TIMEOUT))
                stored = sorted(p.name for p in rx_dir.iterdir())
                letters = [e.letter for e in h.read_dszlog(work / "rx.log")]
                if letter in "xy":
                    self.assertEqual(stored, [], h.describe(receiver))
                    self.assertEqual(letters, ["E"])
                    self.assertEqual(receiver.returncode, 1)
                else:
                    self.assertEqual(stored, ["FILE1.BIN"], h.describe(receiver))
                    h.assert_same_file(self, files[0], rx_dir / "FILE1.BIN")
                    self.assertEqual(letters, [letter, "E"])
                    self.assertEqual(receiver.returncode, 0)
                self.assertIn(b"CARRIER LOST", receiver.stdout)

    def test_noise_with_lrzsz(self):
        h.require_peers("sx", "sb", "rb")
        for program, words, error_rate in (("sx", ["rx", "got.bin"], 1e-3), ("sb", ["rb"], 1e-4)):
            with self.subTest(program=program):
                work = h.scratch_dir(self)
                files = batch_files(work, sizes=(20000, 20000))
                rx_dir = h.make_dir(work / "rx")
                sent = files[:1] if program == "sx" else files
                with h.LineSim(rate=NOISY_RATE, latency_ms=LATENCY_MS, seed=5, error_rate=error_rate,
                               time_limit=TIMEOUT + 30) as line:
                    receiver, _ = h.run_pair(
                        h.krtline(line.a, *speed(NOISY_RATE), *words, cwd=rx_dir, log=work / "rx.log",
                                  timeout=TIMEOUT),
                        h.lrzsz(line.b, program, "-q", *sent, cwd=work / "send", timeout=TIMEOUT))
                self.check_outcome("x" if program == "sx" else "b", sent, rx_dir, work / "rx.log", receiver)


if __name__ == "__main__":
    unittest.main()
