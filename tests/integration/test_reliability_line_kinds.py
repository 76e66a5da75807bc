"""1 MiB with every protocol letter over the line kinds the simulator's
plain line does not cover: two programs joined directly by pipes, by a
socketpair and by a TCP connection (each handed its end, as a BBS hands it),
a line that delivers in bursts with 250 ms gaps, and a slow reader. Each
cell is one letter on one line kind between two of krtline, krt and krt2.
Every one of these lines is clean, so nothing but success will do: both
ends end 0, the file arrives identical and each log has its line. (A
failure must still be one both sides report; assert_success shows both
sides' output when it is not met.)

Not the full cube (7 letters x 5 kinds x 9 program pairs, 315 transfers):
every letter runs on every kind with two program pairs, and the pairs
rotate with the letter and the kind so that every kind sees all nine
(sender, receiver) pairs and every program sends and receives every letter
somewhere: 70 transfers."""

import unittest

import harness as h
from reliability_common import PROTOCOLS, Transfer

TESTS_FROM_TABLE = True
TIMEOUT = 400
LETTERS = tuple(PROTOCOLS)          # x y b g s os z
KINDS = h.LINE_KINDS                # pipes socketpair tcp bursty slow-reader
PROGRAMS = {"krtline": h.krtline, "krt": h.krt, "krt2": h.krt2}
NAMES = tuple(PROGRAMS)
PAIRS = [(s, r) for s in NAMES for r in NAMES]


def line_words(program):
    """No rate on the line: krtline and krt take 57600 as a rate their
    driver does not set; krt2 sets any rate it is given on a pty, so it is
    given none and carries 57600 for its estimates. q: no closing text."""
    if program == "krt2":
        return ("line", "57600", "speed", "0", "q")
    return ("speed", "57600", "q")


def cells():
    for li, letter in enumerate(LETTERS):
        for ki, kind in enumerate(KINDS):
            for step in (0, 1):
                yield letter, kind, PAIRS[(2 * li + ki + step) % len(PAIRS)]


class LineKinds(unittest.TestCase):

    def transfer(self, letter, kind, sender, receiver):
        t = Transfer(self, letter)
        with h.line_kind(kind, time_limit=TIMEOUT + 30) as line:
            rx = PROGRAMS[receiver](line.a, *line_words(receiver), *t.rx_words, cwd=t.rx_dir,
                                    log=t.rx_log, timeout=TIMEOUT)
            tx = PROGRAMS[sender](line.b, *line_words(sender), *t.tx_words, cwd=t.source.parent,
                                  log=t.tx_log, timeout=TIMEOUT)
            receiving, sending = h.run_pair(rx, tx)
        report = getattr(line, "report", None)
        t.assert_success(receiving, sending, f"{kind} {report or ''}")
        print(f"\n{letter} on {kind}, {sender} -> {receiver}: "
              f"{max(receiving.elapsed, sending.elapsed):.1f} s")


class PacedSender(unittest.TestCase):
    """A sender whose line has a rate (38400 bps set on its pty) over a pty
    pair that is not rated itself: it must hand the line its bytes evenly,
    as a UART sends them, so that a receiver waiting a tenth of a second
    for the next byte of a block gets it. 100 000 bytes, krt2 receiving."""

    def paced(self, letter):
        t = Transfer(self, letter, size=100_000)
        with h.LineSim(time_limit=TIMEOUT + 30) as line:
            receiving, sending = h.run_pair(
                h.krt2(line.a, "speed", "38400", *t.rx_words, cwd=t.rx_dir, log=t.rx_log,
                       timeout=TIMEOUT),
                h.krtline(line.b, "speed", "38400", *t.tx_words, cwd=t.source.parent,
                          log=t.tx_log, timeout=TIMEOUT))
        t.assert_success(receiving, sending, line.report)


for _letter in ("y", "s", "x"):
    setattr(PacedSender, f"test_{_letter}_krtline_to_krt2",
            lambda self, letter=_letter: self.paced(letter))


def _add(letter, kind, pair):
    sender, receiver = pair
    name = f"test_{letter}_{kind.replace('-', '_')}_{sender}_to_{receiver}"
    setattr(LineKinds, name, lambda self: self.transfer(letter, kind, sender, receiver))


for _cell in cells():
    _add(*_cell)


if __name__ == "__main__":
    unittest.main()
