"""XMODEM against python3-xmodem, both directions it supports: its sender
with 128- and 1024-byte blocks, its receiver with CRC and with checksums."""

import pathlib
import unittest

import harness as h
from block_common import (LATENCY_MS, RATE, TIMEOUT, assert_xmodem_padded, batch_files,
                          log_letters, speed)

DRIVER = pathlib.Path(__file__).with_name("pyxmodem_peer.py")


class WithPythonXmodem(unittest.TestCase):

    def setUp(self):
        probe = h.run(h.Peer([h.PYTHON, "-c", "import sys; sys.path.append("
                              "'/usr/lib/python3/dist-packages'); import xmodem"], timeout=30))
        if probe.returncode != 0:
            h.require_peers("python3-xmodem")  # fails (or skips) with the usual message
        self.work = h.scratch_dir(self)

    def pair(self, words, cwd, driver_args, driver_cwd):
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line:
            krt, peer = h.run_pair(
                h.krtline(line.a, *speed(), *words, cwd=cwd, log=self.work / "krt.log", timeout=TIMEOUT),
                h.on_tty(line.b, [h.PYTHON, DRIVER] + driver_args, cwd=driver_cwd, timeout=TIMEOUT))
        self.assertEqual(krt.returncode, 0, h.describe(krt))
        self.assertEqual(peer.returncode, 0, h.describe(peer))
        return krt

    def test_its_sender_to_krtline_rx(self):
        for args in ([], ["--long"]):
            with self.subTest(args=args):
                [src] = batch_files(self.work, sizes=(30000,))
                rx = h.make_dir(self.work / ("rx" + "".join(args)))
                self.pair(["rx", "got.bin"], rx, ["send"] + args + [src], self.work)
                assert_xmodem_padded(self, src, rx / "GOT.BIN")

    def test_krtline_sx_to_its_receiver(self):
        for args, name in (([], b"Xmodem-CRC"), (["--checksum"], b"Xmodem-checksum")):
            with self.subTest(args=args):
                [src] = batch_files(self.work, sizes=(30000,))
                rx = h.make_dir(self.work / ("rx" + "".join(args)))
                krt = self.pair(["sx", src.name], self.work / "send", ["recv"] + args + ["got.bin"], rx)
                assert_xmodem_padded(self, src, rx / "got.bin")
                self.assertIn(name + b" send of", krt.stdout)
                self.assertEqual(log_letters(self.work / "krt.log")[-1], "x")


if __name__ == "__main__":
    unittest.main()
