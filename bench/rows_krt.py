"""krt rows: the windowed program's ZMODEM sender and receiver against
krtline, with krt's display on a real terminal (a tmux pane of 80 x 25,
UTF-8) and, for comparison, with its display output going to a pipe (nothing
is drawn until the end there). krtline's own pair runs in the same run:

    bench/run_bench.py --build build --rows krt --rates 115200,0 --repeat 3 --jobs 24 --name krt
    bench/run_bench.py --build build --rows krt --rates 0 --repeat 15 --name krt-unthrottled

Target: the display does not slow a transfer. Unthrottled, krt sz (on the
terminal) -> krtline rz moves at least 90 % of the bytes per second of
krtline sz -> krtline rz, and at 115200 bps it reaches the same efficiency.

How krt gets its terminal: every run has a tmux session of its own on the
server "bench9" (tmux -L bench9), whose pane runs a holder that gives up the
pane as its controlling terminal and waits. krt is started like any other end
(so its timing and CPU come from the runner as krtline's do), with standard
input and output on the pane, under `setsid -c`, which makes the pane its
controlling terminal: krt draws there and polls its keyboard there, as it
would in a terminal of its own. The holder ends once the end's directory is
gone, its session with it, and the server with its last session; a krt left
behind by a timed-out run then loses its terminal (a hang-up, read as ESC)
and its line.

setsid adds its own start to krt's figures, as `sh -c '"$@" | cat'` does to
the pipe row's (about 1.3 ms each, 1 % of an unthrottled run). tmux's own
processor time (reading and drawing the pane) is nobody's figure.
"""

import itertools
import os
import pathlib
import shutil
import subprocess
import time

from row_types import Krtline, Row

TMUX_SERVER = "bench9"
TERMINAL = {"TERM": "screen", "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}

# The pane's program: gives the pane up as its controlling terminal (so that
# krt can take it), ignoring the hang-up that comes with that, says so by
# making its ready file, and waits while the run's directory is there.
HOLDER = """
import fcntl, os, signal, sys, termios, time
signal.signal(signal.SIGHUP, signal.SIG_IGN)
fcntl.ioctl(0, termios.TIOCNOTTY)
open(sys.argv[3], "x").close()
end = time.monotonic() + float(sys.argv[2])
while os.path.isdir(sys.argv[1]) and time.monotonic() < end:
    time.sleep(0.5)
"""

_sessions = itertools.count(1)


def krt_binary():
    value = os.environ.get("KRT")
    if value:
        return value
    return str(pathlib.Path(os.environ.get("KRT_BUILD_DIR", "build")) / "programs" / "krt")


def missing_krt():
    return None if os.path.isfile(krt_binary()) else "krt not built"


def krt_command(h, line, log, words):
    """krt's argv and environment on COM1 = `line`, as krtline's rows have."""
    env = h.krtline_env(line, log)
    env.update(TERMINAL)
    return [krt_binary(), "port", "1"] + list(words), env


def open_pane(watched, ready, lifetime):
    """A new 80 x 25 pane whose holder lives while `watched` exists; returns
    the pane's terminal once the holder has given it up (made `ready`). A
    pane's process takes the terminal some time after tmux names it, so only
    the holder can tell when the terminal is free."""
    name = f"krt-{os.getpid()}-{next(_sessions)}"
    holder = ["/usr/bin/python3", "-c", HOLDER, str(watched), f"{lifetime:.0f}", str(ready)]
    tty = subprocess.run(
        ["tmux", "-L", TMUX_SERVER, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25",
         "-s", name, "-P", "-F", "#{pane_tty}", *holder,
         ";", "set-option", "-t", name, "status", "off"],
        capture_output=True, text=True, timeout=30, check=True).stdout.strip()
    deadline = time.monotonic() + 10
    while not os.path.exists(ready):
        if time.monotonic() > deadline:
            raise RuntimeError(f"the holder of tmux pane {tty} did not give it up")
        time.sleep(0.01)
    return tty


class KrtOnTerminal:
    """krt with a tmux pane as its terminal (display and keyboard)."""

    def __init__(self, *words):
        self.words = words

    def missing(self, h):
        for program in ("tmux", "setsid"):
            if not shutil.which(program):
                return f"{program} not installed"
        return missing_krt()

    def peer(self, h, line, ctx, cwd, log, timeout):
        argv, env = krt_command(h, line, log, [ctx.fill(w) for w in self.words])
        tty = open_pane(cwd, pathlib.Path(log).with_suffix(".pane"), timeout + 60)
        # -f -w: a child of its own becomes the session leader that takes
        # the terminal (-c), and setsid ends with its status.
        return h.Peer([shutil.which("setsid"), "-f", "-w", "-c"] + argv, env, str(cwd), tty,
                      timeout)


class KrtToPipe:
    """krt with its display output into a pipe (plain lines at the end)."""

    def __init__(self, *words):
        self.words = words

    def missing(self, h):
        return missing_krt()

    def peer(self, h, line, ctx, cwd, log, timeout):
        argv, env = krt_command(h, line, log, [ctx.fill(w) for w in self.words])
        return h.Peer(["/bin/sh", "-c", '"$@" | cat', "sh"] + argv, env, str(cwd), None, timeout)


def krtline(*words):
    # q: no closing text to the remote (lrzsz sends none either).
    return Krtline("speed", "{speed}", "q", *words)


def krt_options(*words):
    # krt takes the same words as krtline.
    return ("speed", "{speed}", "q") + words


ROWS = [
    Row("krtline sz -> krtline rz", "zmodem", sender=krtline("sz", "{file}"),
        receiver=krtline("rz")),
    Row("krt sz (terminal) -> krtline rz", "zmodem",
        sender=KrtOnTerminal(*krt_options("sz", "{file}")), receiver=krtline("rz")),
    Row("krt sz (pipe) -> krtline rz", "zmodem",
        sender=KrtToPipe(*krt_options("sz", "{file}")), receiver=krtline("rz")),
    Row("krtline sz -> krt rz (terminal)", "zmodem", sender=krtline("sz", "{file}"),
        receiver=KrtOnTerminal(*krt_options("rz"))),
]
