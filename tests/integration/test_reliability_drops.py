"""A 1 MiB transfer at 115200 bps ended from outside: the line drops after
100 000 bytes, or one program gets SIGTERM in the middle. Both sides report
the failure (exit 1, one "E" line each, no success line), the receiver
keeps no partial file, and a SIGTERM reaches the other side as a cancel."""

import signal
import time
import unittest

import harness as h
from reliability_common import LATENCY_MS, Transfer, output, wait_for_size

RATE = 115200
# Beside the other reliability tests and their CPU hog, a protocol that waits
# for an answer to every 128-byte block may move only a few hundred bytes a
# second: the points below are reached early, the timeouts are generous.
TIMEOUT = 400
DROP_AFTER = 100_000
SIGNAL_AFTER = 50_000
# The other side hears of the end through the cancel sequence, long before
# any of its timeouts (which are 100 s and more).
NOTICE = 30


class EndedFromOutside(unittest.TestCase):

    def carrier(self, key):
        t = Transfer(self, key)
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, drop_after_bytes=DROP_AFTER,
                       time_limit=TIMEOUT) as line:
            receiver, sender = h.run_pair(t.receiver(line.a, RATE, TIMEOUT),
                                          t.sender(line.b, RATE, TIMEOUT))
        self.assertEqual(line.report.end, "drop-bytes", line.report)
        t.assert_failure(receiver, sender, line.report)
        self.assertIn("CARRIER LOST", output(receiver), t.why(receiver, sender))

    def sigterm(self, key, side):
        t = Transfer(self, key)
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line:
            receiver = h.start(t.receiver(line.a, RATE, TIMEOUT))
            sender = h.start(t.sender(line.b, RATE, TIMEOUT))
            partial = t.received_file()
            started = wait_for_size(partial, SIGNAL_AFTER, 200,
                                    lambda: receiver.status is None and sender.status is None)
            (receiver if side == "receiver" else sender).signal(signal.SIGTERM)
            signalled_at = time.monotonic()
            got_receiver, got_sender = receiver.wait(), sender.wait()
        why = t.why(got_receiver, got_sender)
        self.assertTrue(started, f"the transfer never reached {SIGNAL_AFTER} bytes" + why)
        t.assert_failure(got_receiver, got_sender)
        other, result = (sender, got_sender) if side == "receiver" else (receiver, got_receiver)
        self.assertLess(other.started + result.elapsed - signalled_at, NOTICE, why)

    def test_carrier_x(self):
        self.carrier("x")

    def test_carrier_y(self):
        self.carrier("y")

    def test_carrier_b(self):
        self.carrier("b")

    def test_carrier_g(self):
        self.carrier("g")

    def test_carrier_s(self):
        self.carrier("s")

    def test_carrier_os(self):
        self.carrier("os")

    def test_carrier_z(self):
        self.carrier("z")

    def test_sigterm_x(self):
        self.sigterm("x", "receiver")
        self.sigterm("x", "sender")

    def test_sigterm_y(self):
        self.sigterm("y", "receiver")
        self.sigterm("y", "sender")

    def test_sigterm_b(self):
        self.sigterm("b", "receiver")
        self.sigterm("b", "sender")

    def test_sigterm_g(self):
        self.sigterm("g", "receiver")
        self.sigterm("g", "sender")

    def test_sigterm_s(self):
        self.sigterm("s", "receiver")
        self.sigterm("s", "sender")

    def test_sigterm_os(self):
        self.sigterm("os", "receiver")
        self.sigterm("os", "sender")

    def test_sigterm_z(self):
        self.sigterm("z", "receiver")
        self.sigterm("z", "sender")


if __name__ == "__main__":
    unittest.main()
