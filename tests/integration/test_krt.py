"""krt, the windowed program, over the line simulator at 38400 bps against
krtline: every protocol letter both ways with its screen going to a file
(the final screen as 25 plain lines); inside tmux, a real 80 x 25 terminal,
in a UTF-8 and an ASCII locale (windows, colours, box characters, the screen
left in place with the shell prompt below it, the terminal settings and the
cursor as they were); ESC on its keyboard and SIGTERM in the middle of a
transfer cancel both sides; 1 MiB of ZMODEM on the terminal."""

import os
import re
import shlex
import signal
import time
import unittest

import harness as h
from block_common import assert_received, batch_files, padded_equal
from tmux_terminal import TmuxTerminal, parse_cells

RATE = 38400
LATENCY_MS = 2
TIMEOUT = 150
BATCH = (0, 1000, 30000)
SINGLE = 30000
# The screen's character set as the program draws it: ASCII in the C
# locale, the PC's box characters in UTF-8.
ASCII_LOCALE = {"LC_ALL": "", "LC_CTYPE": "", "LANG": "C"}
BOX = {"C.UTF-8": dict(tl="╔", tr="╗", bl="╚", br="╝", h="═", v="║"),
       "C": dict(tl="+", tr="+", bl="+", br="+", h="-", v="|")}

STARTUP_LINES = ["Multitasker: none detected",
                 f"COM1, {RATE} bps, DCD detect enable, Keep DTR - [ESC] aborts."]
RESULT = re.compile(r"(\S+), (\d+) bytes (sent|received|failed) in \d+:\d\d min\. "
                    r"\(\d+ cps, \d+%\)")

# The transfer log window (rows 8 to 22, columns 3 to 76) and the file
# window (rows 9 to 19, columns 26 to 69) on the 80 x 25 screen.
LOG_TOP, LOG_LEFT, LOG_BOTTOM, LOG_RIGHT = 8, 3, 22, 76
FILE_TOP, FILE_LEFT, FILE_BOTTOM, FILE_RIGHT = 9, 26, 19, 69


def speed():
    return ("speed", str(RATE))


def words(letter, files):
    """Send and receive commands: x and y move one file under a name the
    receiver gives, the other letters the whole batch under its names."""
    if letter in "xy":
        return ["s" + letter, files[0].name], ["r" + letter, "got.bin"]
    return ["s" + letter] + [f.name for f in files], ["r" + letter]


def totals_line(files):
    total = sum(f.stat().st_size for f in files)
    seconds = total * 11 // RATE
    return f"Total {len(files)} files ({total} bytes, estimated time {seconds // 60}:{seconds % 60:02d} min.)"


def log_window_texts(rows, top=LOG_TOP):
    """The non-blank lines inside the transfer log window whose top border
    is on row `top`."""
    texts = []
    for row in rows[top + 1:top + LOG_BOTTOM - LOG_TOP]:
        text = row[LOG_LEFT + 1:LOG_RIGHT].rstrip()
        if text:
            texts.append(text)
    return texts


def expected_log(files, sent, received_names=None):
    """What the log window holds after a transfer of `files`: the start-up
    lines, the totals for a send of several files, a result line per file
    and the closing text. Result lines are matched by RESULT."""
    lines = list(STARTUP_LINES)
    if sent and len(files) > 1:
        lines.append(totals_line(files))
    names = received_names or [f.name for f in files]
    results = [(name, f.stat().st_size, "sent" if sent else "received")
               for name, f in zip(names, files)]
    return lines, results, f"KRT: Done. {len(files)} file(s) transferred."


def assert_log_window(test, rows, context, expected, top=LOG_TOP):
    """The log window on a screen (rows of text) holds exactly what
    expected_log gives, in that order."""
    lines, results, closing = expected
    texts = log_window_texts(rows, top)
    test.assertEqual(texts[:len(lines)], lines, context)
    found = []
    for text in texts[len(lines):-1]:
        match = RESULT.fullmatch(text)
        test.assertIsNotNone(match, f"not a result line: {text!r}{context}")
        found.append((match.group(1), int(match.group(2)), match.group(3)))
    test.assertEqual(found, results, context)
    test.assertEqual(texts[-1:], [closing], context)


def run_with_krt(work, letter, krt_sends, files):
    """krt on one end, krtline on the other, at RATE; krt's screen goes to
    a file. Returns (krt result, krtline result, receive directory)."""
    rx = h.make_dir(work / "rx")
    send, receive = words(letter, files)
    with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT + 30) as line:
        receiver_program = h.krtline if krt_sends else h.krt
        sender_program = h.krt if krt_sends else h.krtline
        receiver, sender = h.run_pair(
            receiver_program(line.a, *speed(), *receive, cwd=rx, log=work / "rx.log",
                             timeout=TIMEOUT, env=None if krt_sends else ASCII_LOCALE),
            sender_program(line.b, *speed(), *send, cwd=work / "send", log=work / "tx.log",
                           timeout=TIMEOUT, env=ASCII_LOCALE if krt_sends else None))
    return (sender, receiver, rx) if krt_sends else (receiver, sender, rx)


class KrtPairs(unittest.TestCase):
    """krt <-> krtline, every letter, krt on either end; krt's screen is
    written once at the end as 25 plain lines."""

    def check_logs(self, log, letter, expected):
        entries = h.read_dszlog(log)
        self.assertEqual([(e.letter, e.bytes, e.bps, e.name) for e in entries],
                         [(letter, size, RATE, name) for size, name in expected], entries)
        for entry in entries:
            self.assertGreaterEqual(entry.cps, 0, entry.raw)
            if entry.bytes >= SINGLE:
                self.assertGreater(entry.cps, 0, entry.raw)

    def check_plain_screen(self, result, files, sent, received_names=None):
        out = result.stdout
        context = h.describe(result, tail=3000)
        self.assertEqual(result.stderr, b"", context)
        self.assertNotIn(b"\x1b", out, context)
        self.assertTrue(all(byte < 0x80 for byte in out), context)
        self.assertTrue(out.endswith(b"\n"), context)
        rows = out.decode("ascii").split("\n")[:-1]
        self.assertEqual(len(rows), 25, context)
        for row in rows:
            self.assertLessEqual(len(row), 80, context)
            self.assertEqual(row, row.rstrip(" "), context)
        self.assertEqual(rows[2].index("KRT v3.01"), 36, context)
        self.assertEqual(rows[LOG_TOP][LOG_LEFT:LOG_LEFT + 16], "+-[Transfer Log]", context)
        assert_log_window(self, rows, context, expected_log(files, sent, received_names))

    def pair(self, letter, krt_sends):
        work = h.scratch_dir(self)
        files = batch_files(work, sizes=(SINGLE,) if letter in "xy" else BATCH)
        krt, peer, rx = run_with_krt(work, letter, krt_sends, files)
        self.assertEqual(krt.returncode, 0, h.describe(krt))
        self.assertEqual(peer.returncode, 0, h.describe(peer))
        sent_log = [(f.stat().st_size, f.name) for f in files]
        if letter in "xy":
            got = rx / "GOT.BIN"
            self.assertTrue(padded_equal(files[0], got, letter), h.describe(peer))
            received_log = [(got.stat().st_size, "GOT.BIN")]
        else:
            assert_received(self, files, rx)
            received_log = sent_log
        self.check_logs(work / "tx.log", letter, sent_log)
        self.check_logs(work / "rx.log", letter, received_log)
        if krt_sends:
            self.check_plain_screen(krt, files, sent=True)
        elif letter in "xy":
            received = [rx / "GOT.BIN"]
            self.check_plain_screen(krt, received, sent=False, received_names=["GOT.BIN"])
        else:
            self.check_plain_screen(krt, files, sent=False)

    def test_krt_sends(self):
        for letter in "xybgsz":
            with self.subTest(letter=letter):
                self.pair(letter, krt_sends=True)

    def test_krt_receives(self):
        for letter in "xybgsz":
            with self.subTest(letter=letter):
                self.pair(letter, krt_sends=False)


class TerminalRun:
    """krt inside tmux on one end of a ZMODEM transfer, krtline on the
    other. The shell runs a script that records `stty -a` before and after
    krt, krt's process id and its exit code."""

    def __init__(self, test, krt_sends, sizes, peer_timeout=TIMEOUT):
        self.test = test
        self.krt_sends = krt_sends
        self.work = h.scratch_dir(test)
        self.files = batch_files(self.work, sizes=sizes)
        self.rx = h.make_dir(self.work / "rx")
        self.peer_timeout = peer_timeout
        self.peer = None
        self.peer_result = None

    def path(self, name):
        return self.work / name

    def write_script(self, line):
        krt_words = ["sz"] + [f.name for f in self.files] if self.krt_sends else ["rz"]
        argv = ["env", f"KRT_COM1={line}", f"DSZLOG={self.path('krt.log')}", h.KRT,
                "port", "1", *speed(), *krt_words]
        q = {name: shlex.quote(str(self.path(name)))
             for name in ("stty.before", "stty.after", "krt.pid", "krt.rc", "krt.rc.part")}
        script = self.path("run.sh")
        script.write_text(
            f"stty -a > {q['stty.before']}\n"
            f"sh -c 'echo $$ > \"$0\"; exec \"$@\"' {q['krt.pid']} "
            + " ".join(shlex.quote(str(a)) for a in argv) + "\n"
            f"echo $? > {q['krt.rc.part']}\n"
            f"stty -a > {q['stty.after']}\n"
            f"mv {q['krt.rc.part']} {q['krt.rc']}\n")
        return script

    def start(self, line, term):
        """Starts both ends; krt first when it receives (the sender's
        start-up must find it listening)."""
        script = self.write_script(line.a)
        peer_words = ["rz"] if self.krt_sends else ["sz"] + [f.name for f in self.files]
        peer = h.krtline(line.b, *speed(), *peer_words,
                         cwd=self.rx if self.krt_sends else self.work / "send",
                         log=self.path("peer.log"), timeout=self.peer_timeout)
        if not self.krt_sends:
            term.run_script(script)
            started = term.wait_for(lambda rows: any(f"COM1, {RATE} bps" in r for r in rows), 30)
            self.test.assertTrue(started, term.show())
        self.peer = h.start(peer)
        # A test that fails early still reaps the peer (it ends when the line does).
        self.test.addCleanup(self.peer_end)
        if self.krt_sends:
            term.run_script(script)

    def peer_end(self):
        if self.peer_result is None:
            self.peer_result = self.peer.wait()
        return self.peer_result

    def wait_progress(self, term, at_least=1, timeout=60):
        """Waits until the file window shows `at_least` bytes transferred."""
        def moving(rows):
            for row in rows:
                match = re.search(r"Transferred:\s+(\d+)", row)
                if match and int(match.group(1)) >= at_least:
                    return True
            return False
        self.test.assertTrue(term.wait_for(moving, timeout), term.show())

    def krt_pid(self):
        return int(self.path("krt.pid").read_text())

    def wait_end(self, term, timeout):
        """Waits for krt's exit code, the peer's end and the shell's prompt
        on the last row; returns krt's exit code."""
        deadline = time.monotonic() + timeout
        rc = self.path("krt.rc")
        while not rc.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.test.assertTrue(rc.exists(), f"krt did not end in {timeout} s\n{term.show()}")
        self.peer_end()
        self.test.assertFalse(self.peer_result.timed_out, h.describe(self.peer_result))
        prompt = term.wait_for(lambda rows: rows[-1].strip() == "PROMPT$", 10)
        self.test.assertTrue(prompt, term.show())
        return int(rc.read_text())

    def check_terminal_restored(self, term):
        before = self.path("stty.before").read_text()
        self.test.assertTrue(before)
        self.test.assertEqual(self.path("stty.after").read_text(), before)
        visible, _, row = term.cursor()
        self.test.assertTrue(visible, "cursor hidden after krt ended")
        self.test.assertEqual(row, 24, term.show())


def rows_of(cells):
    rows = ["".join(cell.ch for cell in row) for row in cells]
    return rows + [""] * (25 - len(rows))


def log_top_below_banner(rows):
    """The row of the transfer log window's top border, found from the
    banner text (two rows under the banner's top border, six above the log
    window's)."""
    banner = next((i for i, row in enumerate(rows) if "KRT v3.01" in row), None)
    return None if banner is None else banner + LOG_TOP - 2


class KrtOnTerminal(unittest.TestCase):
    """krt in a real terminal (tmux, 80 x 25) against krtline."""

    def setUp(self):
        h.require_peers("tmux")

    def check_mid_transfer(self, cells, box, title, first_file):
        """Geometry, characters and colours of the screen while a file moves."""
        rows = rows_of(cells)
        shown = "\n".join(f"{i:2d}|{row}" for i, row in enumerate(rows))

        def at(row, col, text):
            self.assertEqual(rows[row][col:col + len(text)], text, f"row {row} col {col}\n{shown}")

        # Banner (1, 6)-(5, 74), its text centred in row 0 of its inside.
        at(1, 6, box["tl"] + box["h"] * 67 + box["tr"])
        at(2, 6, box["v"])
        at(2, 36, "KRT v3.01")
        at(5, 6, box["bl"] + box["h"] * 67 + box["br"])
        # Transfer log (8, 3)-(22, 76), title at the left, start-up lines inside.
        at(LOG_TOP, LOG_LEFT, box["tl"] + box["h"] + "[Transfer Log]" + box["h"])
        at(LOG_TOP + 1, LOG_LEFT, box["v"] + "Multitasker: none detected"[:FILE_LEFT - LOG_LEFT - 1])
        at(LOG_BOTTOM, LOG_LEFT, box["bl"] + box["h"] * 72 + box["br"])
        # File window (9, 26)-(19, 69): centred title, fields at columns 1 and 16.
        at(FILE_TOP, FILE_LEFT, box["tl"])
        at(FILE_TOP, FILE_RIGHT, box["tr"])
        at(FILE_BOTTOM, FILE_LEFT, box["bl"] + box["h"] * 42 + box["br"])
        title_at = FILE_LEFT + 1 + (42 - len(title)) // 2
        at(FILE_TOP, title_at, title)
        name = first_file.name
        at(FILE_TOP + 1, FILE_LEFT, box["v"] + " Path:")
        at(FILE_TOP + 2, FILE_LEFT, box["v"] + " File:          " + name)
        at(FILE_TOP + 3, FILE_LEFT, box["v"] + f" Size:          {first_file.stat().st_size}")
        at(FILE_TOP + 5, FILE_LEFT, box["v"] + " Blocksize:")
        at(FILE_TOP + 6, FILE_LEFT, box["v"] + " Transferred:")
        # PC attributes as terminal colours: (row, col, foreground, background).
        colours = (
            (3, 2, 37, 46, "background, grey on cyan"),
            (1, 6, 97, 44, "banner border, white on blue"),
            (2, 36, 97, 44, "banner text, white on blue"),
            (3, 10, 37, 44, "banner inside, grey on blue"),
            (6, 40, 37, 40, "banner shadow, grey on black"),
            (LOG_TOP, LOG_LEFT, 30, 47, "log border, black on grey"),
            (LOG_TOP, LOG_LEFT + 2, 97, 47, "log title, white on grey"),
            (LOG_TOP + 1, LOG_LEFT + 1, 30, 47, "log text, black on grey"),
            (FILE_TOP, FILE_LEFT, 30, 42, "file window border, black on green"),
            (FILE_TOP, title_at, 97, 42, "file window title, white on green"),
            (FILE_TOP + 2, FILE_LEFT + 2, 30, 42, "file window label, black on green"),
            (FILE_TOP + 1, FILE_RIGHT + 1, 37, 40, "file window shadow, grey on black"),
        )
        for row, col, fg, bg, what in colours:
            cell = cells[row][col]
            self.assertEqual((cell.fg, cell.bg), (fg, bg), f"{what} at {row},{col}: {cell}\n{shown}")

    def test_real_terminal(self):
        """krt sends two files in a UTF-8 and an ASCII locale: the screen
        while they move, and after the end the windows still there, the
        prompt below them, the terminal as it was."""
        for lang in ("C.UTF-8", "C"):
            with self.subTest(lang=lang):
                box = BOX[lang]
                run = TerminalRun(self, krt_sends=True, sizes=(30000, 8000))
                with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line, \
                        TmuxTerminal(run.work / "send", lang) as term:
                    run.start(line, term)
                    run.wait_progress(term, at_least=2048)
                    self.check_mid_transfer(term.capture_cells(), box, "[Zmodem/CRC32 send]",
                                            run.files[0])
                    code = run.wait_end(term, TIMEOUT)
                    plain = term.capture_text()
                    coloured = term.capture_text(escapes=True)
                    rows = term.capture()
                    shown = term.show()
                    run.check_terminal_restored(term)
                self.assertEqual(code, 0, shown)
                self.assertEqual(run.peer_result.returncode, 0, h.describe(run.peer_result))
                assert_received(self, run.files, run.rx)
                for log in ("krt.log", "peer.log"):
                    entries = h.read_dszlog(run.path(log))
                    self.assertEqual([(e.letter, e.bytes, e.bps, e.name) for e in entries],
                                     [("z", f.stat().st_size, RATE, f.name) for f in run.files])
                # The windows stay; the prompt is on the last row, below them.
                log_top = log_top_below_banner(rows)
                self.assertIsNotNone(log_top, shown)
                self.assertIn("[Transfer Log]", rows[log_top], shown)
                self.assertEqual(rows[log_top + LOG_BOTTOM - LOG_TOP][LOG_LEFT], box["bl"], shown)
                assert_log_window(self, rows, shown, expected_log(run.files, sent=True), log_top)
                self.assertLess(log_top + LOG_BOTTOM - LOG_TOP, 24, shown)
                self.assertEqual(rows[24].strip(), "PROMPT$", shown)
                # The colours stay too: the banner text white on blue, the
                # log window's text black on grey.
                cells = parse_cells(coloured)
                banner_row = log_top - LOG_TOP + 2
                k = cells[banner_row][rows[banner_row].index("KRT v3.01")]
                self.assertEqual((k.ch, k.fg, k.bg), ("K", 97, 44), coloured)
                m = cells[log_top + 1][LOG_LEFT + 1]
                self.assertEqual((m.ch, m.fg, m.bg), ("M", 30, 47), coloured)
                if lang == "C":
                    self.assertTrue(all(ord(ch) < 0x80 for ch in plain + coloured), plain)
                    self.assertNotIn("╔", plain)
                else:
                    self.assertIn("╔", plain)

    def test_finished_screen_stays_in_place(self):
        """After the end the windows are where krt drew them (banner text on
        row 2, the log window's top on row 8): the screen has not scrolled,
        and the prompt is on row 24 below it."""
        run = TerminalRun(self, krt_sends=True, sizes=(1000,))
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line, \
                TmuxTerminal(run.work / "send", "C.UTF-8") as term:
            run.start(line, term)
            code = run.wait_end(term, TIMEOUT)
            rows = term.capture()
            shown = term.show()
        self.assertEqual(code, 0, shown)
        self.assertEqual(rows[2].find("KRT v3.01"), 36, shown)
        self.assertTrue(rows[LOG_TOP].startswith("   ╔═[Transfer Log]"), shown)
        self.assertEqual(rows[24].strip(), "PROMPT$", shown)

    def test_one_mib_zmodem(self):
        """1 MiB from krt on the terminal to krtline: the file whole, the
        display keeping up with a long transfer."""
        run = TerminalRun(self, krt_sends=True, sizes=(1 << 20,), peer_timeout=500)
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=520) as line, \
                TmuxTerminal(run.work / "send", "C.UTF-8") as term:
            run.start(line, term)
            code = run.wait_end(term, 500)
            rows = term.capture()
            shown = term.show()
            run.check_terminal_restored(term)
        self.assertEqual(code, 0, shown)
        self.assertEqual(run.peer_result.returncode, 0, h.describe(run.peer_result))
        assert_received(self, run.files, run.rx)
        for log in ("krt.log", "peer.log"):
            [entry] = h.read_dszlog(run.path(log))
            self.assertEqual((entry.letter, entry.bytes, entry.bps, entry.name),
                             ("z", 1 << 20, RATE, "FILE1.BIN"))
        log_top = log_top_below_banner(rows)
        self.assertIsNotNone(log_top, shown)
        assert_log_window(self, rows, shown, expected_log(run.files, sent=True), log_top)


class KrtCancel(unittest.TestCase):
    """ESC on krt's keyboard, or SIGTERM to krt, in the middle of a ZMODEM
    file inside tmux: both sides end with a failure line, no partial file
    stays, the terminal is as it was."""

    def setUp(self):
        h.require_peers("tmux")

    def cancel(self, how, krt_sends):
        run = TerminalRun(self, krt_sends=krt_sends, sizes=(200000,), peer_timeout=90)
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT) as line, \
                TmuxTerminal(run.work / "send" if krt_sends else run.rx, "C.UTF-8") as term:
            run.start(line, term)
            run.wait_progress(term, at_least=4096)
            if how == "ESC":
                term.key("Escape")
            else:
                os.kill(run.krt_pid(), signal.SIGTERM)
            code = run.wait_end(term, 60)
            rows = term.capture()
            shown = term.show()
            run.check_terminal_restored(term)
        peer = run.peer_result
        self.assertEqual(code, 1, shown)
        self.assertEqual(peer.returncode, 1, h.describe(peer))
        self.assertIn(b"Transfer cancelled", peer.stdout + peer.stderr, h.describe(peer))
        self.assertEqual(list(run.rx.iterdir()), [], "a partial file stayed")
        size = run.files[0].stat().st_size
        for log in ("krt.log", "peer.log"):
            [entry] = h.read_dszlog(run.path(log))
            self.assertEqual((entry.letter, entry.name), ("E", "FILE1.BIN"), entry.raw)
            self.assertLess(entry.bytes, size, entry.raw)
        texts = [row.strip(" ║") for row in rows]
        self.assertIn("** ESC by operator - Aborting, please wait **", texts, shown)
        self.assertIn("KRT: Done. 0 file(s) transferred.", texts, shown)

    def test_escape_cancels_both_sides(self):
        for krt_sends in (True, False):
            with self.subTest(krt_sends=krt_sends):
                self.cancel("ESC", krt_sends)

    def test_sigterm_cancels_and_restores_the_terminal(self):
        for krt_sends in (True, False):
            with self.subTest(krt_sends=krt_sends):
                self.cancel("SIGTERM", krt_sends)


if __name__ == "__main__":
    unittest.main()
