"""1 MiB between two krtline processes at 38400 bps with one byte in 10 000
corrupted each way: every protocol that can go back repairs the damage and
finishes with an identical file, logged as received on both sides."""

import unittest

import harness as h
from reliability_common import LATENCY_MS, Transfer

RATE = 38400
ERROR_RATE = 1e-4
# 1 MiB is 273 s of line time at 38400; at an efficiency of 0.5 it takes
# twice that. A transfer still going after 15 minutes has failed.
TIMEOUT = 900
SEEDS = {"z": 11, "b": 12, "s": 13, "os": 14, "x": 15, "y": 16}


class NoisyLine(unittest.TestCase):

    def noisy(self, key):
        t = Transfer(self, key)
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, seed=SEEDS[key], error_rate=ERROR_RATE,
                       errors_dir="both", time_limit=TIMEOUT + 30) as line:
            receiver, sender = h.run_pair(t.receiver(line.a, RATE, TIMEOUT),
                                          t.sender(line.b, RATE, TIMEOUT))
        t.assert_success(receiver, sender, line.report)
        self.assertGreater(line.report.corrupted, 0, line.report)
        print(f"\n{key}: {max(receiver.elapsed, sender.elapsed):.0f} s, efficiency "
              f"{t.source.stat().st_size / (max(receiver.elapsed, sender.elapsed) * RATE / 10):.2f}, "
              f"line {line.report}")

    def test_z(self):
        self.noisy("z")

    def test_b(self):
        self.noisy("b")

    def test_s(self):
        self.noisy("s")

    def test_os(self):
        self.noisy("os")

    def test_x(self):
        self.noisy("x")

    def test_y(self):
        self.noisy("y")


if __name__ == "__main__":
    unittest.main()
