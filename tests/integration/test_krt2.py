"""krt2, the OS/2 program, over the line simulator at 38400 bps: every
protocol letter both ways against krtline (a batch of 0, 1, 1000 and 100000
bytes where the protocol batches), against lrzsz, on a descriptor its caller
hands it (a pty, and a socket whose other end is krtline on fd:N), and a
carrier drop in the middle of a file."""

import os
import socket
import unittest

import harness as h
from block_common import assert_received, batch_files, log_letters, padded_equal

RATE = 38400
LATENCY_MS = 2
TIMEOUT = 240
BATCH = (0, 1, 1000, 100000)


def speed():
    return ("speed", str(RATE))


class Krt2(unittest.TestCase):

    def setUp(self):
        self.work = h.scratch_dir(self)

    def words(self, letter, files):
        """The send and receive commands for a letter: x and y move one
        file under a given name, the others the whole batch."""
        if letter in "xy":
            return ["s" + letter, files[0].name], ["r" + letter, "got.bin"]
        return ["s" + letter] + [f.name for f in files], ["r" + letter]

    def between(self, letter, sender_program, receiver_program):
        sizes = (100000,) if letter in "xy" else BATCH
        files = batch_files(self.work, sizes=sizes)
        rx = h.make_dir(self.work / "rx")
        send, receive = self.words(letter, files)
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT + 30) as line:
            receiver, sender = h.run_pair(
                receiver_program(line.a, *speed(), *receive, cwd=rx, log=self.work / "rx.log",
                                 timeout=TIMEOUT),
                sender_program(line.b, *speed(), *send, cwd=self.work / "send",
                               log=self.work / "tx.log", timeout=TIMEOUT))
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        if letter in "xy":
            self.assertTrue(padded_equal(files[0], rx / "GOT.BIN", letter), h.describe(receiver))
        else:
            assert_received(self, files, rx)
        count = 1 if letter in "xy" else len(BATCH)
        self.assertEqual(log_letters(self.work / "tx.log"), [letter] * count)
        self.assertEqual(log_letters(self.work / "rx.log"), [letter] * count)
        return sender, receiver

    def krt2_sends(self, letter):
        sender, _ = self.between(letter, h.krt2, h.krtline)
        self.assertIn(b"KRT/2 v3.01", sender.stdout)
        self.assertNotIn(b"Multitasker", sender.stdout)

    def krt2_receives(self, letter):
        _, receiver = self.between(letter, h.krtline, h.krt2)
        self.assertIn(b"KRT/2: Done.", receiver.stdout)

    def test_krt2_sends_x(self):
        self.krt2_sends("x")

    def test_krt2_sends_y(self):
        self.krt2_sends("y")

    def test_krt2_sends_b(self):
        self.krt2_sends("b")

    def test_krt2_sends_g(self):
        self.krt2_sends("g")

    def test_krt2_sends_s(self):
        self.krt2_sends("s")

    def test_krt2_sends_z(self):
        self.krt2_sends("z")

    def test_krt2_receives_x(self):
        self.krt2_receives("x")

    def test_krt2_receives_y(self):
        self.krt2_receives("y")

    def test_krt2_receives_b(self):
        self.krt2_receives("b")

    def test_krt2_receives_g(self):
        self.krt2_receives("g")

    def test_krt2_receives_s(self):
        self.krt2_receives("s")

    def test_krt2_receives_z(self):
        self.krt2_receives("z")

    def with_lrzsz(self, ours, theirs, tx_letter):
        """krt2 (words, cwd) against an lrzsz program (name, args, cwd)."""
        words, cwd = ours
        program, args, peer_cwd = theirs
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT + 30) as line:
            krt, peer = h.run_pair(
                h.krt2(line.a, *speed(), *words, cwd=cwd, log=self.work / "krt.log", timeout=TIMEOUT),
                h.lrzsz(line.b, program, *args, cwd=peer_cwd, timeout=TIMEOUT))
        self.assertEqual(krt.returncode, 0, h.describe(krt))
        self.assertEqual(peer.returncode, 0, h.describe(peer))
        self.assertTrue(log_letters(self.work / "krt.log"))
        self.assertEqual(set(log_letters(self.work / "krt.log")), {tx_letter})

    def test_lrzsz_zmodem_both_ways(self):
        h.require_peers("sz", "rz")
        files = batch_files(self.work, sizes=(0, 1000, 100000))
        rx = h.make_dir(self.work / "rx")
        self.with_lrzsz((["rz"], rx), ("sz", ["-q"] + files, self.work / "send"), "z")
        assert_received(self, files, rx)
        back = h.make_dir(self.work / "back")
        (self.work / "krt.log").unlink()
        self.with_lrzsz((["sz"] + [f.name for f in files], self.work / "send"), ("rz", ["-q"], back), "z")
        assert_received(self, files, back, upper=False)

    def test_lrzsz_xmodem_both_ways(self):
        h.require_peers("sx", "rx")
        [src] = batch_files(self.work, sizes=(40000,))
        rx = h.make_dir(self.work / "rx")
        self.with_lrzsz((["rx", "got.bin"], rx), ("sx", ["-q", src], self.work), "x")
        self.assertTrue(padded_equal(src, rx / "GOT.BIN", "x"))
        back = h.make_dir(self.work / "back")
        (self.work / "krt.log").unlink()
        self.with_lrzsz((["sx", src.name], self.work / "send"), ("rx", ["-c", "-q", "got.bin"], back), "x")
        self.assertTrue(padded_equal(src, back / "got.bin", "x"))

    def test_lrzsz_ymodem_batch_both_ways(self):
        h.require_peers("sb", "rb")
        files = batch_files(self.work)
        rx = h.make_dir(self.work / "rx")
        self.with_lrzsz((["rb"], rx), ("sb", ["-q"] + files, self.work / "send"), "b")
        assert_received(self, files, rx)
        back = h.make_dir(self.work / "back")  # empty: rb must not meet existing files
        (self.work / "krt.log").unlink()
        self.with_lrzsz((["sb"] + [f.name for f in files], self.work / "send"), ("rb", ["-q"], back), "b")
        assert_received(self, files, back, upper=False)

    def test_lrzsz_sb_long_blocks_to_krt2_rg(self):
        h.require_peers("sb")
        files = batch_files(self.work, sizes=(0, 1000, 60000))
        rx = h.make_dir(self.work / "rx")
        self.with_lrzsz((["rg"], rx), ("sb", ["-k", "-q"] + files, self.work / "send"), "g")
        assert_received(self, files, rx)

    def test_handle_inherited_pty(self):
        """The caller opened the line and hands it over: no port named, the
        descriptor is used as it is and left open."""
        files = batch_files(self.work, sizes=(1000, 100000))
        rx = h.make_dir(self.work / "rx")
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT + 30) as line:
            fd = os.open(str(line.b), os.O_RDWR | os.O_NOCTTY)
            try:
                receiver, sender = h.run_pair(
                    h.krtline(line.a, *speed(), "rz", cwd=rx, log=self.work / "rx.log", timeout=TIMEOUT),
                    h.krt2(None, *speed(), "sz", *[f.name for f in files], cwd=self.work / "send",
                           log=self.work / "tx.log", port=None, handle=fd, timeout=TIMEOUT))
            finally:
                os.close(fd)
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        self.assertIn(b"COM0, 38400 bps", sender.stdout)
        assert_received(self, files, rx)

    def test_handle_inherited_socket(self):
        """A socket pair: krt2 has one end by handle, krtline the other on
        fd:N; no line simulator between them."""
        files = batch_files(self.work, sizes=(0, 1000, 100000))
        rx = h.make_dir(self.work / "rx")
        ours, theirs = socket.socketpair()
        try:
            receiver, sender = h.run_pair(
                h.Peer([h.KRTLINE, "port", "1", *speed(), "rb"],
                       {"KRT_COM1": f"fd:{theirs.fileno()}", "DSZLOG": str(self.work / "rx.log")},
                       str(rx), None, TIMEOUT, (theirs.fileno(),)),
                h.krt2(None, *speed(), "sb", *[f.name for f in files], cwd=self.work / "send",
                       log=self.work / "tx.log", port=None, handle=ours.fileno(), timeout=TIMEOUT))
        finally:
            ours.close()
            theirs.close()
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        assert_received(self, files, rx)
        self.assertEqual(log_letters(self.work / "tx.log"), ["b"] * 3)

    def test_port_that_cannot_be_had_ends_the_start_up(self):
        """A handle that is no open descriptor, and neither port nor handle
        (COM0, which only KRT_COM0 names), end with 255 before any transfer."""
        for words, code in ((["handle", "77"], b"0x0006"), ([], b"0x0002")):
            with self.subTest(words=words):
                result = h.run(h.Peer([h.KRT2, *words, *speed(), "sz", "x"], None, str(self.work), None, 20))
                self.assertEqual(result.returncode, 255, h.describe(result))
                self.assertIn(b"! COM_OPEN, error " + code, result.stdout)
                self.assertNotIn(b"COM0, 38400 bps", result.stdout)

    def test_carrier_drop_leaves_no_partial_file(self):
        for sender_program, receiver_program in ((h.krtline, h.krt2), (h.krt2, h.krtline)):
            with self.subTest(receiver=receiver_program.__name__):
                work = h.scratch_dir(self)
                [src] = batch_files(work, sizes=(100000,))
                rx = h.make_dir(work / "rx")
                with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, drop_after_bytes=40000,
                               time_limit=TIMEOUT) as line:
                    receiver, sender = h.run_pair(
                        receiver_program(line.a, *speed(), "rz", cwd=rx, log=work / "rx.log", timeout=TIMEOUT),
                        sender_program(line.b, *speed(), "sz", src.name, cwd=work / "send",
                                       log=work / "tx.log", timeout=TIMEOUT))
                self.assertEqual(line.report.end, "drop-bytes", line.report)
                self.assertEqual(receiver.returncode, 1, h.describe(receiver))
                self.assertEqual(sender.returncode, 1, h.describe(sender))
                self.assertEqual(list(rx.iterdir()), [])
                self.assertEqual(log_letters(work / "rx.log"), ["E"])
                self.assertEqual(log_letters(work / "tx.log"), ["E"])


if __name__ == "__main__":
    unittest.main()
