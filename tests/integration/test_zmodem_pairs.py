"""ZMODEM between two krtline processes over the line simulator: single
files of 0, 1 and 1000 bytes and a batch, with and without the Z, E and L
switches; 1 MiB of random data; a named receive refusing a second file."""

import unittest

import harness as h
from zmodem_common import (LATENCY_MS, RATE, TIMEOUT, assert_log, assert_received, make_files,
                           output, speed)


class ZmodemPairs(unittest.TestCase):

    def transfer(self, send_words, receive_words, work, rx_dir, switches=(), rate=RATE):
        with h.LineSim(rate=rate, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line:
            receiver, sender = h.run_pair(
                h.krtline(line.a, *speed(rate), *switches, *receive_words, cwd=rx_dir,
                          log=work / "rx.log", timeout=TIMEOUT),
                h.krtline(line.b, *speed(rate), *switches, *send_words, cwd=work / "send",
                          log=work / "tx.log", timeout=TIMEOUT))
        return receiver, sender

    def test_single_files(self):
        """Files of 0, 1 and 1000 bytes, each alone, under a given name."""
        for size in (0, 1, 1000):
            with self.subTest(size=size):
                work = h.scratch_dir(self)
                [src] = make_files(work / "send", (size,))
                rx = h.make_dir(work / "rx")
                receiver, sender = self.transfer(["sz", src.name], ["rz", "got.bin"], work, rx)
                self.assertEqual(sender.returncode, 0, h.describe(sender))
                self.assertEqual(receiver.returncode, 0, h.describe(receiver))
                h.assert_same_file(self, src, rx / "GOT.BIN")
                assert_log(self, work / "tx.log", [src])
                assert_log(self, work / "rx.log", [src], names=["GOT.BIN"])
                self.assertIn("Zmodem/CRC32 send of FILE1.BIN", output(sender))

    def test_batch_with_switches(self):
        """A batch of three files into a directory, plain and with Z (text
        files: run-length coding), E (every control byte escaped) and L 512
        (the sender waits for an answer every 512 bytes)."""
        cases = (((), False, "Zmodem/CRC32"), (("Z",), True, "Zmodem/Compress"),
                 (("E",), False, "Zmodem/CRC32"), (("L", "512"), False, "Zmodem/CRC32"))
        for switches, text, variant in cases:
            with self.subTest(switches=switches):
                work = h.scratch_dir(self)
                files = make_files(work / "send", (0, 1000, 30000), text=text)
                h.make_dir(work / "rx" / "inbox")
                receiver, sender = self.transfer(["sz"] + [f.name for f in files], ["rz", "inbox/"],
                                                 work, work / "rx", switches)
                self.assertEqual(sender.returncode, 0, h.describe(sender))
                self.assertEqual(receiver.returncode, 0, h.describe(receiver))
                assert_received(self, files, work / "rx" / "inbox")
                assert_log(self, work / "tx.log", files)
                assert_log(self, work / "rx.log", files)
                self.assertIn(f"{variant} send of FILE2", output(sender))
                self.assertIn(f"{variant} receive of INBOX/FILE2", output(receiver))
                self.assertIn("Done. 3 file(s) transferred", output(receiver))

    def test_one_mib_random_unthrottled(self):
        work = h.scratch_dir(self)
        [src] = make_files(work / "send", (1 << 20,))
        rx = h.make_dir(work / "rx")
        receiver, sender = self.transfer(["sz", src.name], ["rz"], work, rx, rate=0)
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        assert_received(self, [src], rx)
        assert_log(self, work / "rx.log", [src])

    def test_named_receive_refuses_a_second_file(self):
        work = h.scratch_dir(self)
        files = make_files(work / "send", (5000, 7000))
        rx = h.make_dir(work / "rx")
        receiver, sender = self.transfer(["sz"] + [f.name for f in files], ["rz", "mine.dat"], work, rx)
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        h.assert_same_file(self, files[0], rx / "MINE.DAT")
        self.assertEqual(sorted(p.name for p in rx.iterdir()), ["MINE.DAT"])
        self.assertIn("Refusing additional file [FILE2.BIN]", output(receiver))
        self.assertIn("Other end skipped file", output(sender))
        # The refused file is an "E" line of 0 bytes on the sending side.
        [first, second] = h.read_dszlog(work / "tx.log")
        self.assertEqual((first.letter, first.bytes), ("z", 5000))
        self.assertEqual((second.letter, second.bytes, second.name), ("E", 0, "FILE2.BIN"))
        assert_log(self, work / "rx.log", files[:1], names=["MINE.DAT"])


if __name__ == "__main__":
    unittest.main()
