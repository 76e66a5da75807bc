"""ZMODEM between krtline and lrzsz's sz and rz over the line simulator:
batches into a directory both ways, a named receive refusing a second file,
lrzsz with 16-bit CRC, and escaping of every control character."""

import unittest

import harness as h
from zmodem_common import (LATENCY_MS, RATE, TIMEOUT, assert_log, assert_received, make_files,
                           output, speed)


class ZmodemLrzsz(unittest.TestCase):

    def setUp(self):
        h.require_peers("sz", "rz")

    def krt_to_rz(self, files, work, switches=(), rz_args=(), rate=RATE):
        rx = h.make_dir(work / "rx")
        with h.LineSim(rate=rate, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line:
            receiver, sender = h.run_pair(
                h.lrzsz(line.a, "rz", *rz_args, cwd=rx, timeout=TIMEOUT),
                h.krtline(line.b, *speed(rate), *switches, "sz", *[f.name for f in files],
                          cwd=work / "send", log=work / "tx.log", timeout=TIMEOUT))
        return receiver, sender, rx

    def sz_to_krt(self, files, work, receive_words, switches=(), sz_args=(), rate=RATE):
        rx = h.make_dir(work / "rx")
        h.make_dir(rx / "inbox")
        with h.LineSim(rate=rate, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line:
            receiver, sender = h.run_pair(
                h.krtline(line.a, *speed(rate), *switches, "rz", *receive_words, cwd=rx,
                          log=work / "rx.log", timeout=TIMEOUT),
                h.lrzsz(line.b, "sz", *sz_args, *[f.name for f in files], cwd=work / "send",
                        timeout=TIMEOUT))
        return receiver, sender, rx

    def test_krtline_sends_a_batch_to_rz(self):
        work = h.scratch_dir(self)
        files = make_files(work / "send", (0, 1, 1000, 40000))
        receiver, sender, rx = self.krt_to_rz(files, work)
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        # rz keeps the lower-case names this side sends.
        assert_received(self, files, rx, upper=False)
        assert_log(self, work / "tx.log", files)
        self.assertIn("Done. 4 file(s) transferred", output(sender))

    def test_rz_gets_one_mib_unthrottled(self):
        work = h.scratch_dir(self)
        files = make_files(work / "send", (1 << 20,))
        receiver, sender, rx = self.krt_to_rz(files, work, rate=0)
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        assert_received(self, files, rx, upper=False)

    def test_sz_sends_a_batch_into_a_directory(self):
        work = h.scratch_dir(self)
        files = make_files(work / "send", (0, 1, 1000, 40000))
        receiver, sender, rx = self.sz_to_krt(files, work, ["inbox/"])
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        assert_received(self, files, rx / "inbox")
        assert_log(self, work / "rx.log", files)
        self.assertIn("Zmodem/CRC32 receive of INBOX/FILE4.BIN", output(receiver))
        self.assertIn("Done. 4 file(s) transferred", output(receiver))

    def test_named_receive_refuses_the_second_file_of_sz(self):
        work = h.scratch_dir(self)
        files = make_files(work / "send", (3000, 4000))
        receiver, sender, rx = self.sz_to_krt(files, work, ["mine.dat"])
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        h.assert_same_file(self, files[0], rx / "MINE.DAT")
        self.assertEqual(sorted(p.name for p in rx.iterdir()), ["MINE.DAT", "inbox"])
        self.assertIn("Refusing additional file [FILE2.BIN]", output(receiver))
        assert_log(self, work / "rx.log", files[:1], names=["MINE.DAT"])

    def test_sz_with_16_bit_crc(self):
        work = h.scratch_dir(self)
        files = make_files(work / "send", (1000, 50000))
        receiver, sender, rx = self.sz_to_krt(files, work, ["inbox/"], sz_args=["-o"])
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        assert_received(self, files, rx / "inbox")
        self.assertIn("Zmodem receive of INBOX/FILE1.BIN", output(receiver))
        assert_log(self, work / "rx.log", files)

    def test_escaping_every_control_character(self):
        """sz -e asks this receiver to escape (ZSINIT); rz -e asks this sender
        (ZRINIT). Files of every byte value go through both ways."""
        work = h.scratch_dir(self)
        files = make_files(work / "send", (20000, 3000))
        receiver, sender, rx = self.sz_to_krt(files, work, ["inbox/"], sz_args=["-e"])
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        assert_received(self, files, rx / "inbox")

        work = h.scratch_dir(self)
        files = make_files(work / "send", (20000, 3000))
        receiver, sender, rx = self.krt_to_rz(files, work, rz_args=["-e"])
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        assert_received(self, files, rx, upper=False)

        # With E on this side, rz and sz without -e still get every byte.
        work = h.scratch_dir(self)
        files = make_files(work / "send", (20000,))
        receiver, sender, rx = self.krt_to_rz(files, work, switches=["E"])
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        assert_received(self, files, rx, upper=False)

        work = h.scratch_dir(self)
        files = make_files(work / "send", (20000,))
        receiver, sender, rx = self.sz_to_krt(files, work, ["inbox/"], switches=["E"])
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        assert_received(self, files, rx / "inbox")


if __name__ == "__main__":
    unittest.main()
