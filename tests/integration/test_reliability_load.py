"""Eight 1 MiB transfers at once at 115200 bps (two each of YMODEM-G,
SEAlink, SEAlink Overdrive and ZMODEM, krtline to krtline) beside
`stress-ng --cpu 4`, in two rounds: every file identical and logged on both
sides, or both sides report failure; none is a wrong file taken as good."""

import concurrent.futures
import unittest

import harness as h
from reliability_common import LATENCY_MS, Transfer

RATE = 115200
TIMEOUT = 600
ROUNDS = 2
KEYS = ("g", "s", "os", "z") * 2


class BusyHost(unittest.TestCase):

    def one(self, key, seed):
        t = Transfer(self, key, seed=seed)
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT + 30) as line:
            receiver, sender = h.run_pair(t.receiver(line.a, RATE, TIMEOUT),
                                          t.sender(line.b, RATE, TIMEOUT))
        return t, receiver, sender, line.report

    def test_eight_at_once_beside_a_cpu_hog(self):
        for round_ in range(ROUNDS):
            with h.cpu_hog(4), concurrent.futures.ThreadPoolExecutor(len(KEYS)) as pool:
                runs = [pool.submit(self.one, key, seed=100 * round_ + i)
                        for i, key in enumerate(KEYS)]
                results = [run.result() for run in runs]
            whole = sum(1 for _, r, s, _ in results if (r.returncode, s.returncode) == (0, 0))
            print(f"\nround {round_ + 1}: {whole} of {len(results)} transfers whole")
            for i, (t, receiver, sender, report) in enumerate(results):
                with self.subTest(round=round_, transfer=i, protocol=t.key):
                    t.assert_outcome(receiver, sender, report)


if __name__ == "__main__":
    unittest.main()
