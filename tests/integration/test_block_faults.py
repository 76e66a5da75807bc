"""The block protocols on a bad line: corrupted bytes must end in identical
files or a clean failure, never in a wrong file taken as received; a
carrier lost in the middle leaves no partial file created by that call."""

import unittest

import harness as h
from block_common import (LATENCY_MS, NOISY_RATE, RATE, TIMEOUT, WINDOW, NoisyLine,
                          batch_files, speed)


class Faults(NoisyLine, unittest.TestCase):

    def test_noise_recovers_for_acknowledged_protocols(self):
        """Where every block is acknowledged, light noise is repaired."""
        for letter, switches in (("x", ()), ("b", ()), ("s", WINDOW)):
            with self.subTest(letter=letter):
                receiver, rx_dir = self.noisy_pair(letter, switches, 1e-4, (20000, 20000), seed=3)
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
