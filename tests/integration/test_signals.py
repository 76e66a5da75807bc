"""Two terminating signals back to back (SIGTERM, then SIGINT with no gap)
reach a krtline receiver in the middle of a file, 20 times per protocol. The
second signal must not cut short the cancel that the first one started:
every time the receiver ends 1 with no file left under the received name
(nor any other) and one "E" line in its transfer log, and the sender hears
the cancel and fails its file the same way.

The receives of one protocol run a few at a time, each on its own line
simulator at 115200 bps: the programs spend their time waiting on the line,
so many run at once."""

import concurrent.futures
import signal
import unittest

import harness as h
from reliability_common import Transfer, output, wait_for_size

RATE = 115200
LATENCY_MS = 2
SIZE = 256 * 1024  # 23 s of line time: the signals come long before the end
SIGNAL_AFTER = 4096  # bytes stored before the signals
RECEIVES = 20
AT_ONCE = 5
TIMEOUT = 90


class TwoSignals(unittest.TestCase):

    def receive_once(self, key, seed):
        t = Transfer(self, key, size=SIZE, seed=seed)
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line:
            receiver = h.start(t.receiver(line.a, RATE, TIMEOUT))
            sender = h.start(t.sender(line.b, RATE, TIMEOUT))
            started = wait_for_size(t.received_file(), SIGNAL_AFTER, 60,
                                    lambda: receiver.status is None and sender.status is None)
            receiver.signal(signal.SIGTERM)
            receiver.signal(signal.SIGINT)
            got_receiver, got_sender = receiver.wait(), sender.wait()
        return t, started, got_receiver, got_sender

    def check(self, key):
        with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
            runs = list(pool.map(lambda seed: self.receive_once(key, seed), range(RECEIVES)))
        for n, (t, started, receiver, sender) in enumerate(runs):
            with self.subTest(receive=n):
                why = t.why(receiver, sender)
                self.assertTrue(started, f"the file never reached {SIGNAL_AFTER} bytes" + why)
                t.assert_failure(receiver, sender)
                self.assertIn("Aborting", output(receiver), why)

    def test_x(self):
        self.check("x")

    def test_y(self):
        self.check("y")

    def test_b(self):
        self.check("b")

    def test_g(self):
        self.check("g")

    def test_s(self):
        self.check("s")

    def test_z(self):
        self.check("z")


if __name__ == "__main__":
    unittest.main()
