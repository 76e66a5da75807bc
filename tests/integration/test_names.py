"""File names as users give them, both directions, real processes on the line
simulator: long names that shorten alike (two and twelve), names with a
newline, a tab, a blank and ESC sequences, a missing file in a batch, send
lists from a pipe and from /dev/zero, a received-file list that names a FIFO,
a device or a symbolic link, and a transfer log on a full disk. Peers:
krtline, and lrzsz (sz/rz, sb/rb) where it can take part."""

import os
import pathlib
import shutil
import stat
import unittest

import harness as h

RATE = 57600
LATENCY_MS = 2         # lrzsz's rb purges its input right after an ACK
TIMEOUT = 120
QUICK = 30             # seconds: nothing here waits for a timeout

LONG_TWO = ["report-2024.txt", "report-2025.txt"]
LONG_TWELVE = [f"report-20{10 + i}.txt" for i in range(1, 13)]
# The names these go out under, in order.
WIRE_TWELVE = ["REPORT-2.TXT"] + [f"REPORT~{i}.TXT" for i in range(1, 10)] + ["REPOR~10.TXT", "REPOR~11.TXT"]

ODD_NAMES = ["a b.txt", "tab\there.txt", "new\nline.txt", "esc\x1b[2J.txt", "osc\x1b]0;owned\x07.txt"]
RAW_SEQUENCES = [b"\x1b[2J", b"\x1b]0;"]


def speed():
    return ("speed", str(RATE))


def output(result):
    return (result.stdout + result.stderr).decode("latin-1")


def make_sources(directory, names, size=1000):
    """A file of its own random bytes for each name."""
    directory = h.make_dir(directory)
    return [h.make_random_file(directory / name, size + i, seed=i + 1) for i, name in enumerate(names)]


def log_fields(test, path):
    """The transfer log, line by line, split at blanks: every line must have
    the twelve fields of its format, the name the eleventh."""
    data = pathlib.Path(path).read_bytes().decode("latin-1")
    test.assertTrue(data.endswith("\r\n"), repr(data))
    lines = data[:-2].split("\r\n")
    rows = []
    for line in lines:
        fields = line.split()
        test.assertEqual(len(fields), 12, repr(line))
        test.assertEqual(fields[3], "bps", repr(line))
        test.assertEqual(fields[5], "cps", repr(line))
        test.assertEqual(fields[7:10], ["errors", "0", "1024"], repr(line))
        test.assertEqual(fields[11], "-1", repr(line))
        h.parse_dszlog_line(line + "\r\n")  # the exact columns
        rows.append((fields[0], int(fields[1]), fields[10]))
    return rows


def contents(directory):
    """{file name: bytes} of a directory."""
    return {p.name: p.read_bytes() for p in pathlib.Path(directory).iterdir() if p.is_file()}


class Pair:
    """One transfer between two ends on the line simulator."""

    def __init__(self, test, rate=RATE):
        self.test = test
        self.rate = rate

    def run(self, left, right):
        with h.LineSim(rate=self.rate, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line:
            return h.run_pair(left(line.a), right(line.b))


def krtline(*words, cwd, log=None, timeout=TIMEOUT):
    return lambda line: h.krtline(line, *speed(), *words, cwd=cwd, log=log, timeout=timeout)


def lrzsz(program, *args, cwd, timeout=TIMEOUT):
    return lambda line: h.lrzsz(line, program, *args, cwd=cwd, timeout=timeout)


class Collisions(unittest.TestCase):
    """Names that shorten alike: the sender sends each under a name of its
    own; a receiver never stores a file over one it received in the run."""

    def setUp(self):
        self.work = h.scratch_dir(self)

    def send_krtline_to_krtline(self, letter, names, wire):
        work = h.scratch_dir(self)
        src = make_sources(work / "send", names)
        inbox = h.make_dir(work / "rx" / "inbox")
        receiver, sender = Pair(self).run(
            krtline("y", f"r{letter}", "inbox/", cwd=work / "rx", log=work / "rx.log"),
            krtline(f"s{letter}", *names, cwd=work / "send", log=work / "tx.log"))
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        got = contents(inbox)
        self.assertEqual(sorted(got), sorted(wire))
        for path, name in zip(src, wire):
            self.assertEqual(got[name], path.read_bytes(), name)
        self.assertEqual(log_fields(self, work / "tx.log"),
                         [(letter, p.stat().st_size, n) for p, n in zip(src, wire)])
        self.assertEqual(log_fields(self, work / "rx.log"),
                         [(letter, p.stat().st_size, n) for p, n in zip(src, wire)])
        # The sender shows the name the other side receives.
        self.assertIn(f"send of {names[1].upper()} as {wire[1]} (", output(sender))
        self.assertIn(f"Done. {len(names)} file(s) transferred", output(sender))

    def test_krtline_to_krtline(self):
        for letter in ("z", "b", "s"):
            for names, wire in ((LONG_TWO, WIRE_TWELVE[:2]), (LONG_TWELVE, WIRE_TWELVE)):
                with self.subTest(letter=letter, files=len(names)):
                    self.send_krtline_to_krtline(letter, names, wire)

    def test_krtline_to_lrzsz(self):
        h.require_peers("rz", "rb")
        # rb waits two seconds a file: two names with it, twelve with rz.
        for ours, program, names in (("sz", "rz", LONG_TWELVE), ("sb", "rb", LONG_TWO)):
            with self.subTest(program=program):
                work = h.scratch_dir(self)
                wire = WIRE_TWELVE[:len(names)]
                src = make_sources(work / "send", names)
                rx = h.make_dir(work / "rx")
                sender, peer = Pair(self).run(
                    krtline(ours, *names, cwd=work / "send", log=work / "tx.log"),
                    lrzsz(program, "-y", cwd=rx))
                self.assertEqual(sender.returncode, 0, h.describe(sender))
                self.assertEqual(peer.returncode, 0, h.describe(peer))
                got = contents(rx)
                # lrzsz stores an all-upper-case name in lower case.
                self.assertEqual(sorted(got), sorted(n.lower() for n in wire))
                for path, name in zip(src, wire):
                    self.assertEqual(got[name.lower()], path.read_bytes(), name)
                self.assertEqual([row[2] for row in log_fields(self, work / "tx.log")], wire)

    def test_lrzsz_to_krtline_keeps_the_first(self):
        """lrzsz sends the long names whole; krtline stores both under one
        short name: the first stays, with `y` too, and each later one is
        refused with its E line (ZMODEM skips it, YMODEM ends the batch)."""
        h.require_peers("sz", "sb")
        for program, letter, names in (("sz", "z", LONG_TWO), ("sz", "z", LONG_TWELVE), ("sb", "b", LONG_TWO)):
            with self.subTest(program=program, files=len(names)):
                work = h.scratch_dir(self)
                src = make_sources(work / "send", names)
                rx = h.make_dir(work / "rx")
                receiver, peer = Pair(self).run(
                    krtline("y", f"r{letter}", cwd=rx, log=work / "rx.log"),
                    lrzsz(program, *names, cwd=work / "send"))
                self.assertEqual(receiver.returncode, 0, h.describe(receiver))
                self.assertEqual(contents(rx), {"REPORT-2.TXT": src[0].read_bytes()})
                rows = log_fields(self, work / "rx.log")
                self.assertEqual(rows[0], (letter, src[0].stat().st_size, "REPORT-2.TXT"))
                later = rows[1:]
                self.assertEqual(len(later), len(names) - 1 if letter == "z" else 1, rows)
                for row in later:
                    self.assertEqual((row[0], row[2]), ("E", "REPORT-2.TXT"))
                self.assertIn("Attempt to overwrite REPORT-2.TXT, transfer cancelled!", output(receiver))
                self.assertIn("Done. 1 file(s) transferred", output(receiver))


class OddNames(unittest.TestCase):
    """Names with a newline, a tab, a blank and ESC sequences: neither the
    screen nor the transfer log of either side takes them raw."""

    def assert_clean_screen(self, result):
        text = result.stdout + result.stderr
        for raw in RAW_SEQUENCES:
            self.assertNotIn(raw, text, h.describe(result))

    def test_krtline_to_krtline(self):
        for letter in ("z", "b"):
            with self.subTest(letter=letter):
                work = h.scratch_dir(self)
                src = make_sources(work / "send", ODD_NAMES)
                rx = h.make_dir(work / "rx")
                receiver, sender = Pair(self).run(
                    krtline(f"r{letter}", cwd=rx, log=work / "rx.log"),
                    krtline(f"s{letter}", *ODD_NAMES, cwd=work / "send", log=work / "tx.log"))
                self.assertEqual(sender.returncode, 0, h.describe(sender))
                self.assertEqual(receiver.returncode, 0, h.describe(receiver))
                self.assert_clean_screen(sender)
                self.assert_clean_screen(receiver)
                # One line per file on both sides, the name column one field
                # with '_' for each blank and control character.
                sent = log_fields(self, work / "tx.log")
                self.assertEqual([r[2] for r in sent],
                                 ["A_B.TXT", "TAB_HERE.TXT", "NEW_LINE.TXT", "ESC_[2J.TXT", "OSC_]0;O.TXT"])
                self.assertEqual([r[2] for r in log_fields(self, work / "rx.log")], [r[2] for r in sent])
                got = contents(rx)
                self.assertEqual(sorted(got.values()), sorted(p.read_bytes() for p in src))
                for name in got:
                    self.assertTrue(name.isprintable() and " " not in name, repr(name))
                self.assertIn("send of ESC_[2J.TXT (", output(sender))
                self.assertIn("send of OSC_]0;OWNED_.TXT as OSC_]0;O.TXT (", output(sender))

    def test_lrzsz_both_ways(self):
        h.require_peers("sz", "rz")
        names = ["a b.txt", "tab\there.txt", "esc\x1b[2J.txt"]
        cleaned = ["A_B.TXT", "TAB_HERE.TXT", "ESC_[2J.TXT"]
        work = h.scratch_dir(self)
        src = make_sources(work / "send", names)
        # lrzsz sends them: krtline stores and logs them clean.
        rx = h.make_dir(work / "rx")
        receiver, peer = Pair(self).run(krtline("rz", cwd=rx, log=work / "rx.log"),
                                        lrzsz("sz", *names, cwd=work / "send"))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        self.assertEqual(peer.returncode, 0, h.describe(peer))
        self.assert_clean_screen(receiver)
        self.assertEqual(sorted(contents(rx)), sorted(cleaned))
        self.assertEqual([r[2] for r in log_fields(self, work / "rx.log")], cleaned)
        # krtline sends them: its own screen and log stay clean.
        rx2 = h.make_dir(work / "rx2")
        sender, peer = Pair(self).run(krtline("sz", *names, cwd=work / "send", log=work / "tx.log"),
                                      lrzsz("rz", "-y", cwd=rx2))
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(peer.returncode, 0, h.describe(peer))
        self.assert_clean_screen(sender)
        self.assertEqual([r[2] for r in log_fields(self, work / "tx.log")], cleaned)
        self.assertEqual(sorted(contents(rx2).values()), sorted(p.read_bytes() for p in src))


class MissingFile(unittest.TestCase):
    """A named file that cannot be opened: its message and E line, and the
    rest of the batch goes out at once."""

    def check_sender(self, sender, log, letter, present):
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertLess(sender.elapsed, QUICK, h.describe(sender))
        self.assertIn("! Can't open MISSING.TXT!", output(sender))
        self.assertEqual(log_fields(self, log),
                         [("E", 0, "MISSING.TXT")] + [(letter, p.stat().st_size, p.name.upper()) for p in present])

    def test_krtline_to_krtline(self):
        for letter in ("z", "b", "s", "g"):
            with self.subTest(letter=letter):
                work = h.scratch_dir(self)
                present = make_sources(work / "send", ["present.txt", "other.txt"])
                rx = h.make_dir(work / "rx")
                receiver, sender = Pair(self).run(
                    krtline(f"r{letter}", cwd=rx, log=work / "rx.log"),
                    krtline(f"s{letter}", "missing.txt", "present.txt", "other.txt", cwd=work / "send",
                            log=work / "tx.log"))
                self.check_sender(sender, work / "tx.log", letter, present)
                self.assertEqual(receiver.returncode, 0, h.describe(receiver))
                self.assertLess(receiver.elapsed, QUICK, h.describe(receiver))
                self.assertEqual(contents(rx), {p.name.upper(): p.read_bytes() for p in present})
                self.assertEqual([r[2] for r in log_fields(self, work / "rx.log")], ["PRESENT.TXT", "OTHER.TXT"])

    def test_krtline_to_lrzsz(self):
        h.require_peers("rz", "rb")
        for ours, program in (("sz", "rz"), ("sb", "rb")):
            with self.subTest(program=program):
                work = h.scratch_dir(self)
                [present] = make_sources(work / "send", ["present.txt"])
                rx = h.make_dir(work / "rx")
                sender, peer = Pair(self).run(
                    krtline(ours, "missing.txt", "present.txt", cwd=work / "send", log=work / "tx.log"),
                    lrzsz(program, cwd=rx))
                self.check_sender(sender, work / "tx.log", ours[1], [present])
                self.assertEqual(peer.returncode, 0, h.describe(peer))
                self.assertEqual(contents(rx), {"present.txt": present.read_bytes()})

    def test_nothing_to_send(self):
        """Every file missing: the batch ends at once on both sides."""
        for letter in ("z", "b"):
            with self.subTest(letter=letter):
                work = h.scratch_dir(self)
                h.make_dir(work / "send")
                rx = h.make_dir(work / "rx")
                receiver, sender = Pair(self).run(
                    krtline(f"r{letter}", cwd=rx, log=work / "rx.log"),
                    krtline(f"s{letter}", "missing.txt", cwd=work / "send", log=work / "tx.log"))
                self.assertEqual(sender.returncode, 1, h.describe(sender))
                self.assertEqual(receiver.returncode, 1, h.describe(receiver))
                self.assertLess(max(sender.elapsed, receiver.elapsed), QUICK)
                self.assertEqual(log_fields(self, work / "tx.log"), [("E", 0, "MISSING.TXT")])
                self.assertEqual(contents(rx), {})


class SendLists(unittest.TestCase):

    def test_list_from_a_pipe(self):
        """`sz @<(ls)`: the list is a pipe, read once."""
        work = h.scratch_dir(self)
        src = make_sources(work / "send", ["one.zip", "two.zip", "three.zip"])
        rx = h.make_dir(work / "rx")
        read_end, write_end = os.pipe()
        os.write(write_end, "".join(p.name + "\n" for p in src).encode())
        os.close(write_end)
        try:
            def sender(line):
                peer = h.krtline(line, *speed(), "sz", f"@/dev/fd/{read_end}", cwd=work / "send",
                                 log=work / "tx.log", timeout=TIMEOUT)
                peer.pass_fds = (read_end,)
                return peer

            receiver, sent = Pair(self).run(krtline("rz", cwd=rx), sender)
        finally:
            os.close(read_end)
        self.assertEqual(sent.returncode, 0, h.describe(sent))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        self.assertIn("Total 3 files", output(sent))
        self.assertEqual(contents(rx), {p.name.upper(): p.read_bytes() for p in src})
        self.assertEqual(len(log_fields(self, work / "tx.log")), 3)

    def test_list_that_never_ends(self):
        """`sz @/dev/zero`: refused after its bound, at once, nothing sent."""
        work = h.scratch_dir(self)
        with h.LineSim(rate=RATE, time_limit=TIMEOUT) as line:
            sender = h.run(h.krtline(line.a, *speed(), "sz", "@/dev/zero", cwd=work, timeout=QUICK))
            report = line.stop()
        self.assertEqual(sender.returncode, 255, h.describe(sender))
        self.assertLess(sender.elapsed, 10, h.describe(sender))
        self.assertIn("! Send list longer than 100000 names or 8388608 bytes: /dev/zero", output(sender))
        self.assertEqual(report.a_to_b, 0)


class ReceivedFileList(unittest.TestCase):

    def test_list_that_is_no_regular_file(self):
        """`list` naming a FIFO, a device or a symbolic link: refused with a
        clear message before anything starts; nothing removed or followed."""
        work = h.scratch_dir(self)
        target = work / "target.txt"
        target.write_bytes(b"precious")
        os.symlink(target, work / "link.lst")
        os.mkfifo(work / "fifo.lst")
        names = {"link.lst": stat.S_ISLNK, "fifo.lst": stat.S_ISFIFO}
        try:
            # A node of its own for the device (the one /dev/null is): a
            # fault here must not cost the machine its /dev/null.
            os.mknod(work / "null.lst", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            names["null.lst"] = stat.S_ISCHR
        except PermissionError:
            pass
        for name, kind in names.items():
            with self.subTest(name=name):
                result = h.run(h.krtline("/nonexistent", *speed(), "list", work / name, "rz", cwd=work,
                                         timeout=QUICK))
                self.assertEqual(result.returncode, 255, h.describe(result))
                self.assertIn(f"! List file {work / name} is not a regular file!", output(result))
                self.assertTrue(kind(os.lstat(work / name).st_mode), name)
        self.assertEqual(target.read_bytes(), b"precious")

    def test_regular_list_is_emptied_and_written(self):
        work = h.scratch_dir(self)
        src = make_sources(work / "send", ["one.bin", "two.bin"])
        rx = h.make_dir(work / "rx")
        listed = work / "up.lst"
        listed.write_bytes(b"OLD.BIN 1\r\n")
        os.link(listed, work / "other.lst")
        receiver, sender = Pair(self).run(krtline("list", listed, "rz", cwd=rx),
                                          krtline("sz", *[p.name for p in src], cwd=work / "send"))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        expected = "".join(f"{p.name.upper()} {p.stat().st_size}\r\n" for p in src).encode()
        self.assertEqual((work / "other.lst").read_bytes(), expected)
        self.assertEqual(os.stat(listed).st_nlink, 2)


class FullDisk(unittest.TestCase):
    """The transfer log on a disk that is full: never half a line."""

    def test_log_on_dev_full(self):
        work = h.scratch_dir(self)
        src = make_sources(work / "send", ["one.bin"])
        rx = h.make_dir(work / "rx")
        receiver, sender = Pair(self).run(krtline("rz", cwd=rx),
                                          krtline("sz", "one.bin", cwd=work / "send", log="/dev/full"))
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        self.assertEqual(contents(rx), {"ONE.BIN": src[0].read_bytes()})

    def test_log_line_cut_short(self):
        """A file-size limit cuts the log's write short, as a disk that fills
        does: the piece written is taken back, and the next run's line
        starts a line of its own."""
        prlimit = shutil.which("prlimit")
        if prlimit is None:
            self.skipTest("prlimit not found")
        work = h.scratch_dir(self)
        make_sources(work / "send", ["one.bin", "two.bin"])
        rx = h.make_dir(work / "rx")
        log = work / "dsz.log"
        # The limit holds for every file the program writes, its screen
        # output included: the log is made far longer than that output.
        first = b"z   1000 57600 bps  500 cps    0 errors     0 1024 FIRST.BIN -1\r\n" * 1000
        log.write_bytes(first)
        limit = len(first) + 30

        def limited(line):
            peer = h.krtline(line, *speed(), "sz", "one.bin", cwd=work / "send", log=log, timeout=TIMEOUT)
            peer.argv = [prlimit, f"--fsize={limit}:{limit}", "--"] + peer.argv
            return peer

        receiver, sender = Pair(self).run(krtline("rz", cwd=rx), limited)
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        self.assertEqual(log.read_bytes(), first)
        receiver, sender = Pair(self).run(krtline("rz", cwd=rx),
                                          krtline("sz", "two.bin", cwd=work / "send", log=log))
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual([r[2] for r in log_fields(self, log)], ["FIRST.BIN"] * 1000 + ["TWO.BIN"])


if __name__ == "__main__":
    unittest.main()
