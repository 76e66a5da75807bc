"""krtline to krtline with every block protocol letter, both ways of naming
the received files, over the line simulator."""

import unittest

import harness as h
from block_common import (LATENCY_MS, RATE, TIMEOUT, assert_received, assert_xmodem_padded,
                          batch_files, log_letters, speed)


class KrtlinePairs(unittest.TestCase):

    def transfer(self, send_words, receive_words, work, rx_dir, switches=(), rate=RATE):
        with h.LineSim(rate=rate, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line:
            receiver, sender = h.run_pair(
                h.krtline(line.a, *speed(rate), *switches, *receive_words, cwd=rx_dir,
                          log=work / "rx.log", timeout=TIMEOUT),
                h.krtline(line.b, *speed(rate), *switches, *send_words, cwd=work / "send",
                          log=work / "tx.log", timeout=TIMEOUT))
        return receiver, sender

    def test_single_file_letters(self):
        """x and y move one named file; the receiver names it."""
        for letter in "xy":
            with self.subTest(letter=letter):
                work = h.scratch_dir(self)
                [src] = batch_files(work, sizes=(30000,))
                rx = h.make_dir(work / "rx")
                receiver, sender = self.transfer(["s" + letter, src.name], ["r" + letter, "got.bin"],
                                                 work, rx)
                self.assertEqual(sender.returncode, 0, h.describe(sender))
                self.assertEqual(receiver.returncode, 0, h.describe(receiver))
                assert_xmodem_padded(self, src, rx / "GOT.BIN")
                self.assertEqual(log_letters(work / "rx.log"), [letter])
                self.assertEqual(log_letters(work / "tx.log"), [letter])

    def test_batch_letters(self):
        """b, g, s and s with Overdrive move three files (one empty) into a
        directory, with names, sizes and dates."""
        for letter, switches in (("b", ()), ("g", ()), ("s", ()), ("s", ("o",))):
            with self.subTest(letter=letter, switches=switches):
                work = h.scratch_dir(self)
                files = batch_files(work)
                h.make_dir(work / "rx" / "inbox")
                receiver, sender = self.transfer(["s" + letter] + [f.name for f in files],
                                                 ["r" + letter, "inbox/"], work, work / "rx",
                                                 switches)
                self.assertEqual(sender.returncode, 0, h.describe(sender))
                self.assertEqual(receiver.returncode, 0, h.describe(receiver))
                assert_received(self, files, work / "rx" / "inbox")
                self.assertEqual(log_letters(work / "rx.log"), [letter] * 3)
                self.assertIn(b"Done. 3 file(s) transferred", receiver.stdout + receiver.stderr)

    def test_named_receive_refuses_a_second_file(self):
        """With a name given, the batch letters store the first file under it
        and refuse the next one."""
        for letter in "bgs":
            with self.subTest(letter=letter):
                work = h.scratch_dir(self)
                files = batch_files(work, sizes=(5000, 7000))
                rx = h.make_dir(work / "rx")
                receiver, _ = self.transfer(["s" + letter] + [f.name for f in files],
                                            ["r" + letter, "mine.dat"], work, rx)
                self.assertEqual(receiver.returncode, 0, h.describe(receiver))
                h.assert_same_file(self, files[0], rx / "MINE.DAT")
                self.assertEqual(sorted(p.name for p in rx.iterdir()), ["MINE.DAT"])
                self.assertIn(b"Refusing additional file [FILE2.BIN]", receiver.stdout + receiver.stderr)

    def test_refused_file_stops_the_sender(self):
        """A receiver that refuses the file (it exists, no y) cancels: the
        sender, streaming or not, ends at once with a failure line on each
        side instead of sending the whole file to a receiver that quit."""
        for letter, switches in (("b", ()), ("g", ()), ("s", ()), ("s", ("o",))):
            with self.subTest(letter=letter, switches=switches):
                work = h.scratch_dir(self)
                files = batch_files(work, sizes=(300000,))
                rx = h.make_dir(work / "rx")
                (rx / "FILE1.BIN").write_bytes(b"keep")
                receiver, sender = self.transfer(["s" + letter, files[0].name], ["r" + letter],
                                                 work, rx, switches)
                self.assertNotEqual(sender.returncode, 0, h.describe(sender))
                self.assertNotEqual(receiver.returncode, 0, h.describe(receiver))
                self.assertLess(sender.elapsed, 20, h.describe(sender))
                self.assertEqual((rx / "FILE1.BIN").read_bytes(), b"keep")
                self.assertEqual(log_letters(work / "rx.log"), ["E"])
                self.assertEqual(log_letters(work / "tx.log"), ["E"])


if __name__ == "__main__":
    unittest.main()
