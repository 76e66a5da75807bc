"""The block protocols against lrzsz's sx, rx, sb and rb on the line
simulator, both directions."""

import unittest

import harness as h
from block_common import (LATENCY_MS, RATE, TIMEOUT, assert_received, assert_xmodem_padded,
                          batch_files, log_letters, speed)


class WithLrzsz(unittest.TestCase):

    def setUp(self):
        h.require_peers("sx", "rx", "sb", "rb")
        self.work = h.scratch_dir(self)

    def pair(self, ours, theirs):
        """Runs krtline (words, cwd) against an lrzsz program (name, args, cwd)."""
        words, cwd = ours
        program, args, peer_cwd = theirs
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line:
            krt, peer = h.run_pair(
                h.krtline(line.a, *speed(), *words, cwd=cwd, log=self.work / "krt.log", timeout=TIMEOUT),
                h.lrzsz(line.b, program, *args, cwd=peer_cwd, timeout=TIMEOUT))
        self.assertEqual(krt.returncode, 0, h.describe(krt))
        self.assertEqual(peer.returncode, 0, h.describe(peer))
        return krt, peer

    def test_sx_to_krtline_rx(self):
        [src] = batch_files(self.work, sizes=(40000,))
        rx = h.make_dir(self.work / "rx")
        self.pair((["rx", "got.bin"], rx), ("sx", ["-q", src], self.work))
        assert_xmodem_padded(self, src, rx / "GOT.BIN")
        self.assertEqual(log_letters(self.work / "krt.log"), ["x"])

    def test_krtline_sx_to_rx_checksum_and_crc(self):
        for rx_args, name in ((["-q"], "Xmodem-checksum"), (["-c", "-q"], "Xmodem-CRC")):
            with self.subTest(rx=rx_args):
                [src] = batch_files(self.work, sizes=(40000,))
                rx = h.make_dir(self.work / ("rx" + name))
                krt, _ = self.pair((["sx", src.name], self.work / "send"), ("rx", rx_args + ["got.bin"], rx))
                assert_xmodem_padded(self, src, rx / "got.bin")
                self.assertIn(name.encode() + b" send of", krt.stdout + krt.stderr)

    def test_sx_long_blocks_to_krtline_ry(self):
        [src] = batch_files(self.work, sizes=(40000,))
        rx = h.make_dir(self.work / "rx")
        self.pair((["ry", "got.bin"], rx), ("sx", ["-k", "-q", src], self.work))
        assert_xmodem_padded(self, src, rx / "GOT.BIN")

    def test_krtline_sy_to_rx(self):
        [src] = batch_files(self.work, sizes=(40000,))
        rx = h.make_dir(self.work / "rx")
        self.pair((["sy", src.name], self.work / "send"), ("rx", ["-c", "-q", "got.bin"], rx))
        assert_xmodem_padded(self, src, rx / "got.bin")

    def test_sb_batch_to_krtline_rb_into_a_directory(self):
        files = batch_files(self.work)
        rx = h.make_dir(self.work / "rx" / "inbox")
        self.pair((["rb", "inbox/"], self.work / "rx"), ("sb", ["-q"] + files, self.work / "send"))
        assert_received(self, files, rx)
        self.assertEqual(log_letters(self.work / "krt.log"), ["b"] * 3)

    def test_sb_long_blocks_answers_g_to_krtline_rg(self):
        files = batch_files(self.work, sizes=(0, 1000, 60000))
        rx = h.make_dir(self.work / "rx")
        krt, _ = self.pair((["rg"], rx), ("sb", ["-k", "-q"] + files, self.work / "send"))
        assert_received(self, files, rx)
        self.assertEqual(log_letters(self.work / "krt.log"), ["g"] * 3)
        self.assertIn(b"Ymodem-G receive of", krt.stdout)

    def test_krtline_sb_batch_to_rb(self):
        files = batch_files(self.work)
        rx = h.make_dir(self.work / "rx")  # empty: rb must not meet existing files
        self.pair((["sb"] + [f.name for f in files], self.work / "send"), ("rb", ["-q"], rx))
        assert_received(self, files, rx, upper=False)
        self.assertEqual(log_letters(self.work / "krt.log"), ["b"] * 3)

    def test_refused_file_stops_sb_at_once(self):
        """A file krtline refuses (it exists, no y) is cancelled at once:
        sb ends in seconds rather than waiting out its timeouts, and the
        refusal has its failure line."""
        files = batch_files(self.work, sizes=(60000,))
        rx = h.make_dir(self.work / "rx")
        (rx / "FILE1.BIN").write_bytes(b"keep")
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line:
            krt, peer = h.run_pair(
                h.krtline(line.a, *speed(), "rb", cwd=rx, log=self.work / "krt.log", timeout=TIMEOUT),
                h.lrzsz(line.b, "sb", "-q", *files, cwd=self.work / "send", timeout=TIMEOUT))
        self.assertNotEqual(krt.returncode, 0, h.describe(krt))
        self.assertNotEqual(peer.returncode, 0, h.describe(peer))
        self.assertLess(peer.elapsed, 20, h.describe(peer))
        self.assertEqual((rx / "FILE1.BIN").read_bytes(), b"keep")
        self.assertEqual(log_letters(self.work / "krt.log"), ["E"])


if __name__ == "__main__":
    unittest.main()
