"""1 MiB at 115200 bps on a line that carries nothing for 0.4 s, twice (the
line simulator stopped), as TCP serial servers, USB adapters and busy hosts
do: every protocol finishes with an identical file, krtline to krtline and
lrzsz sb -k to krtline's YMODEM-G receiver."""

import unittest

import harness as h
from reliability_common import LATENCY_MS, Transfer, log_of

RATE = 115200
PAUSE_AT = (5, 15)    # seconds after the programs start
PAUSE = 0.4
# 91 s of line time; XMODEM and YMODEM wait for an answer to every block,
# which beside a busy host (the reliability tests run together with a CPU
# hog) can take several times that.
TIMEOUT = 700


class PausingLine(unittest.TestCase):

    def paused(self, key):
        t = Transfer(self, key)
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT + 30) as line:
            pauses = line.pauses_at(PAUSE_AT, PAUSE)
            receiver, sender = h.run_pair(t.receiver(line.a, RATE, TIMEOUT),
                                          t.sender(line.b, RATE, TIMEOUT))
            pauses.join()
        t.assert_success(receiver, sender, line.report)

    def test_x(self):
        self.paused("x")

    def test_y(self):
        self.paused("y")

    def test_b(self):
        self.paused("b")

    def test_g(self):
        self.paused("g")

    def test_s(self):
        self.paused("s")

    def test_os(self):
        self.paused("os")

    def test_z(self):
        self.paused("z")

    def test_lrzsz_sb_to_rg(self):
        """lrzsz's sb answers 'G' with YMODEM-G and never goes back."""
        h.require_peers("sb")
        t = Transfer(self, "g")
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT + 30) as line:
            pauses = line.pauses_at(PAUSE_AT, PAUSE)
            receiver, sender = h.run_pair(
                t.receiver(line.a, RATE, TIMEOUT),
                h.lrzsz(line.b, "sb", "-k", t.source.name, cwd=t.source.parent, timeout=TIMEOUT))
            pauses.join()
        why = t.why(receiver, sender, line.report)
        self.assertFalse(receiver.timed_out or sender.timed_out, "timed out" + why)
        self.assertEqual((receiver.returncode, sender.returncode), (0, 0), why)
        h.assert_same_file(self, t.source, t.received_file())
        self.assertEqual([(e.letter, e.bytes) for e in log_of(t.rx_log)],
                         [("g", t.source.stat().st_size)], why)


if __name__ == "__main__":
    unittest.main()
