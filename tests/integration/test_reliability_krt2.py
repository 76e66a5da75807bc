"""1 MiB between krt2 and krtline at 38400 bps with one byte in 10 000
corrupted each way, ZMODEM and YMODEM batch, krt2 on either side: the
asynchronous block writes of the OS/2 backend go back as well as the FOSSIL
ones, and the files arrive identical."""

import unittest

import harness as h
from reliability_common import LATENCY_MS, Transfer

RATE = 38400
ERROR_RATE = 1e-4
TIMEOUT = 900
SEEDS = {"z": 21, "b": 22}


class Krt2NoisyLine(unittest.TestCase):

    def noisy(self, key, krt2_sends):
        t = Transfer(self, key)
        sender_program, receiver_program = (h.krt2, h.krtline) if krt2_sends else (h.krtline, h.krt2)
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, seed=SEEDS[key], error_rate=ERROR_RATE,
                       errors_dir="both", time_limit=TIMEOUT + 30) as line:
            receiver, sender = h.run_pair(t.receiver(line.a, RATE, TIMEOUT, program=receiver_program),
                                          t.sender(line.b, RATE, TIMEOUT, program=sender_program))
        t.assert_success(receiver, sender, line.report)
        self.assertGreater(line.report.corrupted, 0, line.report)
        elapsed = max(receiver.elapsed, sender.elapsed)
        print(f"\n{key} ({'krt2' if krt2_sends else 'krtline'} sends): {elapsed:.0f} s, efficiency "
              f"{t.source.stat().st_size / (elapsed * RATE / 10):.2f}, line {line.report}")

    def test_z_krt2_sends(self):
        self.noisy("z", True)

    def test_z_krt2_receives(self):
        self.noisy("z", False)

    def test_b_krt2_sends(self):
        self.noisy("b", True)

    def test_b_krt2_receives(self):
        self.noisy("b", False)


if __name__ == "__main__":
    unittest.main()
