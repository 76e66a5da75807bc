"""ZMODEM under faults: random corruption at two rates (krtline pairs and
both pairings with lrzsz) must end in identical files with the errors in the
log; a carrier drop in the middle leaves no partial file, an "E" line and
exit code 1; ESC on either side cancels both."""

import unittest

import harness as h
from zmodem_common import (LATENCY_MS, RATE, TIMEOUT, KeyboardKrtline, assert_received, make_files,
                           output, speed)

NOISY_TIMEOUT = 240


class ZmodemFaults(unittest.TestCase):

    def run_line(self, left, right, **line_args):
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=NOISY_TIMEOUT, **line_args) as line:
            a, b = h.run_pair(left(line.a), right(line.b))
        return a, b, line.report

    def test_corruption_between_krtline_pairs(self):
        """Corruption both ways. At 1 in 10^3 the sender gets L 1024: the
        far side of a pty keeps some 4 KB ahead of the line that no purge can
        take back, so every resend would cost that much; frames of 1024 bytes
        keep it short, as a UART's small buffer would."""
        cases = ((1e-4, 3, (40000, 20000), ()), (1e-3, 4, (12000, 6000), ("L", "1024")))
        for error_rate, seed, sizes, switches in cases:
            with self.subTest(error_rate=error_rate):
                work = h.scratch_dir(self)
                files = make_files(work / "send", sizes)
                rx = h.make_dir(work / "rx")
                receiver, sender, report = self.run_line(
                    lambda line: h.krtline(line, *speed(), "rz", cwd=rx, log=work / "rx.log",
                                           timeout=NOISY_TIMEOUT),
                    lambda line: h.krtline(line, *speed(), *switches, "sz", *[f.name for f in files],
                                           cwd=work / "send", log=work / "tx.log", timeout=NOISY_TIMEOUT),
                    error_rate=error_rate, seed=seed)
                self.assertGreater(report.corrupted, 0, report)
                self.assertEqual(sender.returncode, 0, h.describe(sender))
                self.assertEqual(receiver.returncode, 0, h.describe(receiver))
                assert_received(self, files, rx)
                rx_log = h.read_dszlog(work / "rx.log")
                tx_log = h.read_dszlog(work / "tx.log")
                self.assertEqual([e.letter for e in rx_log + tx_log], ["z"] * 4)
                self.assertEqual([e.bytes for e in rx_log], list(sizes))
                # Every bad subpacket the receiver saw is an error on its
                # side and a resend request on the sender's.
                self.assertGreater(sum(e.errors for e in rx_log), 0, rx_log)
                self.assertGreater(sum(e.errors for e in tx_log), 0, tx_log)

    def test_corruption_with_lrzsz(self):
        """sz to krtline with its data corrupted; krtline to rz with the data
        corrupted (rz plays this sender's attention string, Ctrl-C alone,
        before each resend request), and with rz's answers corrupted: with
        L 1024 rz answers every frame, so there are answers to corrupt."""
        h.require_peers("sz", "rz")
        for error_rate, seed, size in ((1e-4, 5, 40000), (1e-3, 6, 12000)):
            with self.subTest(direction="sz to krtline", error_rate=error_rate):
                work = h.scratch_dir(self)
                files = make_files(work / "send", (size,))
                rx = h.make_dir(work / "rx")
                receiver, sender, report = self.run_line(
                    lambda line: h.krtline(line, *speed(), "rz", cwd=rx, log=work / "rx.log",
                                           timeout=NOISY_TIMEOUT),
                    lambda line: h.lrzsz(line, "sz", files[0].name, cwd=work / "send",
                                         timeout=NOISY_TIMEOUT),
                    error_rate=error_rate, seed=seed, errors_dir="ba")
                self.assertGreater(report.corrupted, 0, report)
                self.assertEqual(sender.returncode, 0, h.describe(sender))
                self.assertEqual(receiver.returncode, 0, h.describe(receiver))
                assert_received(self, files, rx)
                [entry] = h.read_dszlog(work / "rx.log")
                self.assertEqual((entry.letter, entry.bytes), ("z", size))
                self.assertGreater(entry.errors, 0, entry.raw)

        with self.subTest(direction="krtline to rz", corrupted="data"):
            work = h.scratch_dir(self)
            files = make_files(work / "send", (40000,))
            rx = h.make_dir(work / "rx")
            receiver, sender, report = self.run_line(
                lambda line: h.lrzsz(line, "rz", cwd=rx, timeout=NOISY_TIMEOUT),
                lambda line: h.krtline(line, *speed(), "sz", files[0].name, cwd=work / "send",
                                       log=work / "tx.log", timeout=NOISY_TIMEOUT),
                error_rate=1e-4, seed=5, errors_dir="ba")
            self.assertGreater(report.corrupted_ba, 0, report)
            self.assertEqual(sender.returncode, 0, h.describe(sender))
            self.assertEqual(receiver.returncode, 0, h.describe(receiver))
            assert_received(self, files, rx, upper=False)
            [entry] = h.read_dszlog(work / "tx.log")
            self.assertEqual((entry.letter, entry.bytes), ("z", 40000))
            self.assertGreater(entry.errors, 0, entry.raw)

        for error_rate, seed, size in ((3e-3, 7, 40000), (1e-2, 8, 20000)):
            with self.subTest(direction="krtline to rz", corrupted="answers", error_rate=error_rate):
                work = h.scratch_dir(self)
                files = make_files(work / "send", (size,))
                rx = h.make_dir(work / "rx")
                receiver, sender, report = self.run_line(
                    lambda line: h.lrzsz(line, "rz", cwd=rx, timeout=NOISY_TIMEOUT),
                    lambda line: h.krtline(line, *speed(), "L", "1024", "sz", files[0].name,
                                           cwd=work / "send", log=work / "tx.log", timeout=NOISY_TIMEOUT),
                    error_rate=error_rate, seed=seed, errors_dir="ab")
                self.assertGreater(report.corrupted_ab, 0, report)
                self.assertEqual(sender.returncode, 0, h.describe(sender))
                self.assertEqual(receiver.returncode, 0, h.describe(receiver))
                assert_received(self, files, rx, upper=False)
                [entry] = h.read_dszlog(work / "tx.log")
                self.assertEqual((entry.letter, entry.bytes), ("z", size))

    def test_carrier_drop_leaves_no_partial_file(self):
        work = h.scratch_dir(self)
        files = make_files(work / "send", (200000,))
        rx = h.make_dir(work / "rx")
        receiver, sender, report = self.run_line(
            lambda line: h.krtline(line, *speed(), "rz", cwd=rx, log=work / "rx.log", timeout=TIMEOUT),
            lambda line: h.krtline(line, *speed(), "sz", files[0].name, cwd=work / "send",
                                   log=work / "tx.log", timeout=TIMEOUT),
            drop_after_bytes=60000)
        self.assertEqual(report.end, "drop-bytes", report)
        self.assertEqual(receiver.returncode, 1, h.describe(receiver))
        self.assertEqual(sender.returncode, 1, h.describe(sender))
        self.assertEqual(list(rx.iterdir()), [])
        self.assertIn("CARRIER LOST", output(receiver))
        [entry] = h.read_dszlog(work / "rx.log")
        self.assertEqual((entry.letter, entry.name), ("E", "FILE1.BIN"))
        self.assertGreater(entry.bytes, 0)
        self.assertLess(entry.bytes, 60000)
        self.assertIn("Done. 0 file(s) transferred", output(receiver))

    def escape_on(self, side):
        """ESC on one side; both sides end the file with an "E" line and
        exit code 1, and the receiver keeps no partial file."""
        work = h.scratch_dir(self)
        files = make_files(work / "send", (300000,))
        rx = h.make_dir(work / "rx")
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line:
            if side == "receiver":
                keyboard = KeyboardKrtline(line.a, *speed(), "rz", cwd=rx, log=work / "rx.log")
                other = h._Running(h.krtline(line.b, *speed(), "sz", files[0].name, cwd=work / "send",
                                             log=work / "tx.log", timeout=TIMEOUT))
            else:
                other = h._Running(h.krtline(line.a, *speed(), "rz", cwd=rx, log=work / "rx.log",
                                             timeout=TIMEOUT))
                keyboard = KeyboardKrtline(line.b, *speed(), "sz", files[0].name, cwd=work / "send",
                                           log=work / "tx.log")
            self.assertTrue(keyboard.wait_for(b"1024 ("), keyboard.screen[-500:])
            keyboard.press(b"\x1b")
            code = keyboard.wait()
            result = other.wait()
        screen = keyboard.screen.decode("latin-1")
        self.assertIn("ESC by operator", screen)
        self.assertEqual(code, 1, screen[-1000:])
        self.assertEqual(result.returncode, 1, h.describe(result))
        self.assertIn("Transfer cancelled", output(result))
        self.assertEqual(list(rx.iterdir()), [])
        for log in ("rx.log", "tx.log"):
            [entry] = h.read_dszlog(work / log)
            self.assertEqual((entry.letter, entry.name), ("E", "FILE1.BIN"), log)
            self.assertLess(entry.bytes, 300000)
        # Neither waited for a timeout to notice.
        self.assertLess(result.elapsed, 30, h.describe(result))

    def test_escape_on_the_receiver(self):
        self.escape_on("receiver")

    def test_escape_on_the_sender(self):
        self.escape_on("sender")


if __name__ == "__main__":
    unittest.main()
