"""Files past 2 and 4 GiB between two krtline processes over an unthrottled
pseudo-terminal pair: a sparse file of 4 GiB - 1 arrives whole with ZMODEM
and is logged whole on both sides; a file of 4 GiB + 10, which ZMODEM's
positions and SEAlink's size field cannot carry, is refused before its
first byte on both sides. The other sizes, protocols and lrzsz are in
bench/large_files.py.

The received file is real disk (4 GiB); the test is skipped when the file
system lacks the room, and the copy goes as soon as it is compared."""

import unittest

import harness as h
from large_common import (GIB, krtline_on_master, krtline_on_slave, make_sparse, pty_pair, room_for,
                          same_file)

# A loaded two-processor machine moves 4 GiB this way in about 2 to 5 minutes.
TIMEOUT = 720
SPEED = ("speed", "57600")


class LargeFiles(unittest.TestCase):

    def run_pair(self, work, size, send_words, receive_words, timeout=TIMEOUT, after=()):
        source = make_sparse(h.make_dir(work / "send") / "BIG.BIN", size)
        rx = h.make_dir(work / "rx")
        with pty_pair() as (master, slave):
            sender, receiver = h.run_pair(
                krtline_on_master(master, *SPEED, *send_words, source.name, *after, cwd=source.parent,
                                  log=work / "tx.log", timeout=timeout),
                krtline_on_slave(slave, *SPEED, *receive_words, cwd=rx, log=work / "rx.log",
                                 timeout=timeout))
        return source, rx, sender, receiver

    def test_zmodem_four_gib_minus_one_arrives_whole(self):
        work = h.scratch_dir(self)
        size = 4 * GIB - 1
        if not room_for(work, size):
            self.skipTest("no room for a 4 GiB copy")
        source, rx, sender, receiver = self.run_pair(work, size, ["sz"], ["rz"])
        try:
            self.assertEqual(sender.returncode, 0, h.describe(sender))
            self.assertEqual(receiver.returncode, 0, h.describe(receiver))
            self.assertTrue(same_file(source, rx / "BIG.BIN"), "received file differs")
        finally:
            (rx / "BIG.BIN").unlink(missing_ok=True)
        for side in ("tx.log", "rx.log"):
            [entry] = h.read_dszlog(work / side)
            self.assertEqual((entry.letter, entry.bytes, entry.name), ("z", size, "BIG.BIN"), entry.raw)

    def test_four_gib_plus_ten_is_refused_before_its_first_byte(self):
        """ZMODEM (32-bit positions) and SEAlink (32-bit size field): the
        sender passes the file over with its message and E line before
        offering it; the receiver stores nothing of it, and a file after it in
        the batch still goes through."""
        size = 4 * GIB + 10
        for letter, name in (("z", "Zmodem"), ("s", "SEAlink")):
            for after in ((), ("SMALL.BIN",)):
                with self.subTest(letter=letter, after=after):
                    work = h.scratch_dir(self)
                    small = h.make_dir(work / "send") / "SMALL.BIN"
                    small.write_bytes(bytes(range(256)) * 40)
                    _, rx, sender, receiver = self.run_pair(work, size, [f"s{letter}"], [f"r{letter}"],
                                                            timeout=120, after=after)
                    self.assertFalse(sender.timed_out or receiver.timed_out)
                    self.assertIn(f"BIG.BIN: {size} bytes, too large for {name}".encode(), sender.stdout,
                                  h.describe(sender))
                    sent = h.read_dszlog(work / "tx.log")
                    self.assertEqual((sent[0].letter, sent[0].bytes, sent[0].name), ("E", 0, "BIG.BIN"),
                                     sent[0].raw)
                    received = h.read_dszlog(work / "rx.log") if (work / "rx.log").exists() else []
                    if not after:
                        self.assertEqual(len(sent), 1)
                        self.assertNotEqual(sender.returncode, 0, h.describe(sender))
                        self.assertNotEqual(receiver.returncode, 0, h.describe(receiver))
                        self.assertEqual(list(rx.iterdir()), [])
                        self.assertEqual(received, [])
                        continue
                    self.assertEqual(sender.returncode, 0, h.describe(sender))
                    self.assertEqual(receiver.returncode, 0, h.describe(receiver))
                    self.assertEqual([p.name for p in rx.iterdir()], ["SMALL.BIN"])
                    self.assertEqual((rx / "SMALL.BIN").read_bytes(), small.read_bytes())
                    self.assertEqual([(e.letter, e.bytes, e.name) for e in sent[1:]],
                                     [(letter, small.stat().st_size, "SMALL.BIN")])
                    self.assertEqual([(e.letter, e.name) for e in received], [(letter, "SMALL.BIN")])

if __name__ == "__main__":
    unittest.main()
