"""picocom on one end of the line with krtline as its send and receive
commands, set as the README's recipe says (KRT_COM1=-), and driven through
tmux as a person would: C-a C-s with two names typed at its prompt, C-a C-r
with an empty name, C-a C-x. The other end is lrzsz: rz takes what krtline
sends, sz sends what krtline receives. Both ways the files arrive whole,
krtline's transfer log has a line per file, and its status lines show in
picocom's window (its standard error) instead of going down the line."""

import re
import shlex
import shutil
import signal
import unittest

import harness as h
from tmux_terminal import TmuxTerminal

RATE = 38400
LATENCY_MS = 2
PEER_TIMEOUT = 120
PICOCOM = shutil.which("picocom")
TMUX = shutil.which("tmux")
EXIT_STATUS = re.compile(r"\*\*\* exit status: (\d+) \*\*\*")


def recipe(command, log):
    """picocom's send or receive command as the README gives it, with a
    transfer log named for the checks."""
    return f"env KRT_COM1=- DSZLOG={log} {h.KRTLINE} port 1 speed {RATE} q {command}"


def history(term):
    """Everything the pane showed, scrolled-off rows too, wrapped rows joined."""
    return term.tmux("capture-pane", "-p", "-J", "-S", "-", "-t", term.target)


def wait_count(testcase, term, pattern, count, timeout):
    """Waits until `pattern` (a regular expression) occurs `count` times in
    the pane's history; returns the matches."""
    found = []

    def enough(_screen):
        found[:] = re.findall(pattern, history(term))
        return len(found) >= count

    if not term.wait_for(enough, timeout, interval=0.2):
        testcase.fail(f"{pattern!r} not seen {count} time(s) in {timeout} s:\n{history(term)}")
    return found


def press(term, *keys):
    for key in keys:
        term.key(key)


def received_as(directory, name):
    """The file a receiver stored for `name`, whatever case it gave the name."""
    matches = [p for p in directory.iterdir() if p.name.lower() == name.lower()]
    if len(matches) != 1:
        raise AssertionError(f"{name} in {directory}: {sorted(p.name for p in directory.iterdir())}")
    return matches[0]


class FarEnd:
    """An lrzsz program on the far end of the line, ended (if it still runs)
    when the test ends."""

    def __init__(self, peer):
        self._running = h.start(peer)
        self.result = None

    def wait(self):
        if self.result is None:
            self.result = self._running.wait()
        return self.result

    def stop(self):
        if self.result is None:
            self._running.signal(signal.SIGKILL)
            self.wait()


@unittest.skipUnless(PICOCOM and TMUX, "picocom or tmux is not installed")
class PicocomRecipe(unittest.TestCase):
    def far_end(self, peer):
        end = FarEnd(peer)
        self.addCleanup(end.stop)
        return end

    def check_log(self, path, files, names):
        entries = h.read_dszlog(path)
        self.assertEqual([(e.letter, e.bytes, e.bps, e.errors, e.name) for e in entries],
                         [("z", f.stat().st_size, RATE, 0, name) for f, name in zip(files, names)],
                         [e.raw for e in entries])

    def test_send_and_receive_through_picocom(self):
        h.require_peers("sz", "rz")
        work = h.scratch_dir(self)
        local = h.make_dir(work / "local")
        far_in = h.make_dir(work / "far-in")
        far_out = h.make_dir(work / "far-out")
        outgoing = [h.make_random_file(local / "one.bin", 40_000, seed=1),
                    h.make_text_file(local / "two.txt", 20_000, seed=2, newline="\r\n")]
        incoming = h.make_random_file(far_out / "uploaded-report.txt", 30_000, seed=3)
        send_log, receive_log = work / "send.log", work / "receive.log"
        picocom = ["env", f"HOME={work}", PICOCOM, "-b", str(RATE),
                   "--send-cmd", recipe("sz", send_log),
                   "--receive-cmd", recipe("rz", receive_log), "LINE"]

        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS) as line, \
                TmuxTerminal(local, lang="C.UTF-8") as term:
            picocom[-1] = line.a
            term.type_line(shlex.join(picocom))
            wait_count(self, term, r"Terminal ready", 1, 20)

            # C-a C-s: picocom adds the typed names to its send command. The
            # far end starts once the prompt shows: picocom 3.1 reads the port
            # after a command if the port had bytes when the command key came
            # in, and with the port left blocking by the command that read
            # waits for ever once the command has taken those bytes.
            press(term, "C-a", "C-s")
            wait_count(self, term, r"\*\*\* file:", 1, 10)
            rz = self.far_end(h.lrzsz(line.b, "rz", cwd=far_in, timeout=PEER_TIMEOUT))
            term.type_line(" ".join(f.name for f in outgoing))
            result = rz.wait()
            self.assertEqual(result.returncode, 0, h.describe(result))
            [status] = wait_count(self, term, EXIT_STATUS.pattern, 1, 30)
            self.assertEqual(status, "0", history(term))

            # C-a C-r with no name: krtline stores what comes in the
            # current directory.
            press(term, "C-a", "C-r")
            wait_count(self, term, r"\*\*\* file:", 2, 10)
            term.key("Enter")
            wait_count(self, term, rf"COM1, {RATE} bps, DCD detect enable", 2, 10)
            sz = self.far_end(h.lrzsz(line.b, "sz", incoming.name, cwd=far_out,
                                      timeout=PEER_TIMEOUT))
            result = sz.wait()
            self.assertEqual(result.returncode, 0, h.describe(result))
            statuses = wait_count(self, term, EXIT_STATUS.pattern, 2, 30)
            self.assertEqual(statuses, ["0", "0"], history(term))

            press(term, "C-a", "C-x")
            wait_count(self, term, r"Thanks for using picocom", 1, 10)
            shown = history(term)

        for f in outgoing:
            h.assert_same_file(self, f, received_as(far_in, f.name))
        self.assertEqual(len(list(far_in.iterdir())), len(outgoing))
        h.assert_same_file(self, incoming, local / "UPLOADED.TXT")
        self.check_log(send_log, outgoing, ["ONE.BIN", "TWO.TXT"])
        self.check_log(receive_log, [incoming], ["UPLOADED.TXT"])
        # The result lines went to picocom's window, not down the line.
        for name, size, way in (("ONE.BIN", 40_000, "sent"), ("TWO.TXT", 20_000, "sent"),
                                ("UPLOADED.TXT", 30_000, "received")):
            self.assertRegex(shown, rf"{name}, {size} bytes {way} in \d+:\d\d min\.")


if __name__ == "__main__":
    unittest.main()
