"""Every block protocol letter between two krtline processes on a noisy
line, at two error rates: identical files or a clean failure, never a wrong
file taken as received."""

import unittest

from block_common import WINDOW, NoisyLine


class NoiseMatrix(NoisyLine, unittest.TestCase):

    def test_noise_between_krtline_pairs(self):
        cases = (("x", ()), ("y", ()), ("b", ()), ("g", ()), ("s", WINDOW), ("s", ("o",) + WINDOW))
        for error_rate, sizes in ((1e-4, (2000, 20000)), (1e-3, (2000, 5000))):
            for letter, switches in cases:
                with self.subTest(letter=letter, switches=switches, error_rate=error_rate):
                    self.noisy_pair(letter, switches, error_rate, sizes, seed=7)


if __name__ == "__main__":
    unittest.main()
