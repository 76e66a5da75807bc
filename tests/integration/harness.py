"""Harness for KRT's integration tests and benchmarks.

Tests start everything they need themselves: a line simulator (two ptys joined
by a simulated line), then one program on each end, and compare the files.

    import unittest
    import harness as h

    class TestZmodemToRz(unittest.TestCase):
        def test_send(self):
            h.require_peers("rz")
            work = h.scratch_dir(self)
            src = h.make_random_file(work / "DATA.BIN", 100_000)
            rx = h.make_dir(work / "rx")
            with h.LineSim(rate=38400, latency_ms=2) as line:
                left, right = h.run_pair(
                    h.krtline(line.a, "speed", "38400", "sz", src, cwd=work, log=work / "dsz.log"),
                    h.lrzsz(line.b, "rz", "-y", cwd=rx))
            self.assertEqual(left.returncode, 0, h.describe(left))
            h.assert_same_file(self, src, rx / "DATA.BIN")
            [entry] = h.read_dszlog(work / "dsz.log")

    if __name__ == "__main__":
        unittest.main()

Binaries come from the environment (ctest sets them; to run a script by hand,
set them or set KRT_BUILD_DIR to a build directory):
    KRTLINE, LINESIM, PTYFLUSH_SHIM   the program, the simulator, the lrzsz shim
    KRT2, KRT                         the OS/2 program, the windowed program
    PYXMODEM                          driver script for python3-xmodem (default:
                                      pyxmodem_peer.py beside this file)
    KRT_ALLOW_MISSING_PEERS=1         a missing peer skips the test; without it,
                                      a missing peer fails the test

The line
    LineSim(rate=0, latency_ms=0, seed=1, error_rate=0.0, burst_rate=0.0,
            burst_len=8, errors_dir="both", drop_after_bytes=None,
            drop_after_seconds=None, time_limit=300)
        Context manager; .a and .b are the pty paths of the two ends. Leaving
        the block (or .stop()) ends it; .wait(timeout) waits for it to end by
        itself (a drop or the time limit). .pause(seconds) stops the
        simulator for that long (SIGSTOP, then SIGCONT): nothing moves either
        way, as on a line that goes quiet; .pauses_at(times, seconds) does it
        from a thread at each time (seconds after the call). Both return and keep .report, a
        LineReport(a_to_b, b_to_a, corrupted, corrupted_ab, corrupted_ba, end):
        bytes delivered each way, bytes corrupted, and why it ended
        ("signal", "time-limit", "drop-bytes", "drop-seconds").
        rate is in bits per second at 10 bits per byte (0 = unthrottled).
        drop_after_bytes counts bytes delivered both ways. After a drop each
        end can still read what was delivered before it (the simulator waits
        up to 2 s for that), then reads end-of-file or EIO: carrier lost.
        The ends start in raw mode; a program that opens one may change that.

    LineSim(..., gap_ms=0, gap_every=0, reader_bytes_per_second=0,
            reader_chunk=4096, reader_queue=65536)
        Bursty delivery: each way, after every gap_every bytes delivered
        nothing comes for gap_ms. A slow reader: each way the simulator
        reads at most reader_bytes_per_second, reader_chunk bytes a read,
        while fewer than reader_queue bytes wait in it.

Two programs joined directly, no simulator between them
    DirectLine(kind) with kind "pipes" (two pipes: each end's standard input
        and output, KRT_COM<n>=-), "socketpair" (one AF_UNIX socketpair,
        each end handed its socket as fd:N) or "tcp" (a connected TCP pair
        on the loopback, handed the same way, Nagle's rule on as a BBS's
        socket has it). Context manager; .a and .b are LineEnd values that
        krtline, krt, krt2 and lrzsz take wherever they take a pty path.
        The harness closes its own copies of an end's descriptors as soon as
        the program on it has started, so each program sees the other go.
    LINE_KINDS: the names line_kind() knows: "pipes", "socketpair", "tcp",
        "bursty" (linesim, unthrottled, 250 ms without delivery after every
        32 KiB each way) and "slow-reader" (linesim, unthrottled, each way
        read at 400 000 bytes a second in 4 KiB reads, at most 64 KiB held).
    line_kind(name, time_limit=300) -> a context manager of that kind.

A busy host
    cpu_hog(workers=4) -> context manager running `stress-ng --cpu workers`
        for as long as the block lasts.

What runs on an end: a Peer(argv, env, cwd, tty, timeout)
    krtline(line, *words, cwd, log=None, port=1, stdio=False, env=None, timeout=120)
        krtline with KRT_COM<port>=line and DSZLOG=log; "port N" goes first.
        stdio=True puts the line on its standard input and output instead
        (KRT_COM<port>=-).
    krtline_env(line, log=None, port=1) -> {"KRT_COM<port>": line, "DSZLOG": log}
    lrzsz(line, program, *args, cwd, env=None, timeout=120)
        An lrzsz program ("sz", "rz", "sx", "rx", "sb", "rb") with standard
        input and output on the pty and the flush shim preloaded.
    on_tty(line, argv, cwd, env=None, timeout=120)
        Any other program with standard input and output on the pty.
    pyxmodem(line, *args, cwd, timeout=120)
        The python3-xmodem driver on the pty, e.g. pyxmodem(line.b, "recv", "x.bin",
        cwd=d); see pyxmodem_peer.py for its words.
    Paths in words and argv may be pathlib.Path; they are passed as strings.

Running
    run_pair(left, right) -> (Result, Result)
        Starts both, waits for both; a process still running at its timeout is
        killed (with its process group) and marked timed_out.
    run(peer) -> Result
    start(peer) -> Running: .signal(sig) sends a signal to the program,
        .wait() -> Result as run() gives.
    Result: argv, returncode (negative: killed by that signal), stdout, stderr
        (bytes; stdout is empty for a program on a pty), timed_out, elapsed
        (seconds), cpu (user + system seconds of the process and its children).
    describe(result) -> text for assertion messages (command, code, output tails).

Peers
    require_peers(*names) -> {name: path}; names are program names ("sz",
        "rz", ...) or "pyxmodem". Skips or fails as described above.

Files
    scratch_dir(testcase) -> Path of a fresh directory removed after the test
        (kept when KRT_KEEP_TMP=1, for looking at a failure).
    make_dir(path) -> path, created.
    make_random_file(path, size, seed=0) -> path
    make_text_file(path, size, seed=0, newline="\\n") -> path (printable lines)
    first_difference(a, b) -> None when equal, else a short description.
    assert_same_file(testcase, expected, actual)

Transfer log
    read_dszlog(path) -> [LogLine(letter, bytes, bps, cps, errors, name, raw)]
    parse_dszlog_line(text) -> LogLine; ValueError when the line is malformed.
"""

import dataclasses
import os
import pathlib
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

__all__ = [
    "KRTLINE", "KRT2", "KRT", "LINESIM", "PTYFLUSH_SHIM", "PYXMODEM",
    "LineSim", "LineReport", "DirectLine", "LineEnd", "LINE_KINDS", "line_kind",
    "Peer", "Result", "LogLine",
    "krtline", "krtline_env", "krt2", "krt", "lrzsz", "on_tty", "pyxmodem", "run_pair", "run", "start",
    "describe", "cpu_hog",
    "require_peers", "scratch_dir", "make_dir", "make_random_file", "make_text_file",
    "first_difference", "assert_same_file", "read_dszlog", "parse_dszlog_line",
]


def _binary(variable, relative):
    value = os.environ.get(variable)
    if value:
        return value
    build = os.environ.get("KRT_BUILD_DIR")
    if build:
        return str(pathlib.Path(build) / relative)
    return None


KRTLINE = _binary("KRTLINE", "programs/krtline")
KRT2 = _binary("KRT2", "programs/krt2")
KRT = _binary("KRT", "programs/krt")
LINESIM = _binary("LINESIM", "tools/linesim")
PTYFLUSH_SHIM = _binary("PTYFLUSH_SHIM", "tools/libptyflush_shim.so")
PYXMODEM = os.environ.get("PYXMODEM") or str(pathlib.Path(__file__).with_name("pyxmodem_peer.py"))
PYTHON = "/usr/bin/python3"

DEFAULT_TIMEOUT = 120

# Whether checks of timing (no request made again across a pause) hold in
# this run. The test script turns them off where the programs run several
# times slower beside the loaded reliability tests (the sanitized build):
# there they would measure the load; the plain build checks them.
TIMING_CHECKED = os.environ.get("KRT_TIMING_CHECKS", "1") != "0"


def _need(value, variable):
    if not value:
        raise RuntimeError(f"{variable} is not set (set it, or KRT_BUILD_DIR)")
    return value


# ---------------------------------------------------------------- the line

@dataclasses.dataclass
class LineReport:
    a_to_b: int
    b_to_a: int
    corrupted: int
    corrupted_ab: int
    corrupted_ba: int
    end: str


_REPORT = re.compile(
    r"linesim: a->b (\d+) bytes, b->a (\d+) bytes, "
    r"corrupted (\d+) \(a->b (\d+), b->a (\d+)\), end (\S+)")


class LineSim:
    """The line simulator as a context manager; see the module description."""

    def __init__(self, rate=0, latency_ms=0, seed=1, error_rate=0.0, burst_rate=0.0,
                 burst_len=8, errors_dir="both", drop_after_bytes=None,
                 drop_after_seconds=None, time_limit=300, extra_args=(), gap_ms=0, gap_every=0,
                 reader_bytes_per_second=0, reader_chunk=4096, reader_queue=65536):
        args = ["--rate", str(int(rate)), "--latency", repr(float(latency_ms)),
                "--seed", str(int(seed)), "--error-rate", repr(float(error_rate)),
                "--burst-rate", repr(float(burst_rate)), "--burst-len", str(int(burst_len)),
                "--errors-dir", errors_dir]
        if gap_every:
            args += ["--gap-ms", repr(float(gap_ms)), "--gap-every", str(int(gap_every))]
        if reader_bytes_per_second:
            args += ["--reader-bytes-per-second", str(int(reader_bytes_per_second)),
                     "--reader-chunk", str(int(reader_chunk)),
                     "--reader-queue", str(int(reader_queue))]
        if drop_after_bytes is not None:
            args += ["--drop-after-bytes", str(int(drop_after_bytes))]
        if drop_after_seconds is not None:
            args += ["--drop-after-seconds", repr(float(drop_after_seconds))]
        if time_limit is not None:
            args += ["--time-limit", repr(float(time_limit))]
        self.argv = [_need(LINESIM, "LINESIM")] + args + list(extra_args)
        self.a = None
        self.b = None
        self.report = None
        self.returncode = None
        self.stderr = ""
        self._proc = None
        self._err = None

    def start(self, timeout=10):
        self._err = tempfile.TemporaryFile()
        self._proc = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=self._err)
        line = b""
        deadline = time.monotonic() + timeout
        fd = self._proc.stdout.fileno()
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                self._abandon()
                raise RuntimeError("linesim did not print its ptys")
            chunk = os.read(fd, 256)
            if not chunk:
                self._abandon()
                raise RuntimeError(f"linesim ended at start: {self.stderr.strip()}")
            line += chunk
        self.a, self.b = line.decode().split()
        return self

    def running(self):
        return self._proc is not None and self._proc.poll() is None

    def stop(self, timeout=10):
        """Ends the line (a hang-up for both sides) and returns the report."""
        if self._proc is None:
            return self.report
        if self._proc.poll() is None:
            self._proc.send_signal(signal.SIGTERM)
        return self._finish(timeout)

    def wait(self, timeout):
        """Waits for the line to end by itself; TimeoutError if it does not."""
        if self._proc is None:
            return self.report
        try:
            self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"linesim still running after {timeout} s") from None
        return self._finish(timeout)

    def _finish(self, timeout):
        try:
            self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self._proc.wait()
        self.returncode = self._proc.returncode
        self._collect()
        match = _REPORT.search(self.stderr)
        if not match:
            raise RuntimeError(f"linesim gave no report (exit {self.returncode}): "
                               f"{self.stderr.strip()}")
        numbers = [int(g) for g in match.groups()[:5]]
        self.report = LineReport(*numbers, match.group(6))
        return self.report

    def _collect(self):
        self._proc.stdout.close()
        self._err.seek(0)
        self.stderr = self._err.read().decode(errors="replace")
        self._err.close()
        self._proc = None

    def _abandon(self):
        self._proc.kill()
        self._proc.wait()
        self._collect()

    def pause(self, seconds):
        """Stops the simulator for `seconds`: the line carries nothing."""
        if not self.running():
            return
        self._proc.send_signal(signal.SIGSTOP)
        try:
            time.sleep(seconds)
        finally:
            if self._proc is not None:
                self._proc.send_signal(signal.SIGCONT)

    def pauses_at(self, times, seconds):
        """Pauses of `seconds` at each of `times` (seconds from now), from a
        thread; returns the thread (join it to know they are over)."""
        started = time.monotonic()

        def pauses():
            for at in sorted(times):
                left = started + at - time.monotonic()
                if left > 0:
                    time.sleep(left)
                self.pause(seconds)

        thread = threading.Thread(target=pauses, daemon=True)
        thread.start()
        return thread

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        if self._proc is not None and self._proc.poll() is None:
            self._proc.send_signal(signal.SIGCONT)
        self.stop()
        return False


@dataclasses.dataclass
class LineEnd:
    """One end of a DirectLine: what KRT_COM<n> names for it, and the
    descriptors a program on it gets (as standard input and output, or
    under their own numbers)."""
    spec: str
    stdio_fds: tuple = None     # (input, output) for standard input and output
    pass_fds: tuple = ()        # descriptors inherited under their numbers
    _owned: list = dataclasses.field(default_factory=list)

    def release(self):
        """Closes the harness's copies (the program on the end has its own)."""
        while self._owned:
            item = self._owned.pop()
            if isinstance(item, int):
                os.close(item)
            else:
                item.close()

    def __str__(self):
        return self.spec


class DirectLine:
    """Two programs joined directly; see the module description."""

    KINDS = ("pipes", "socketpair", "tcp")

    def __init__(self, kind):
        if kind not in self.KINDS:
            raise ValueError(f"no direct line kind {kind!r}")
        self.kind = kind
        self.a = self.b = None

    def start(self):
        if self.kind == "pipes":
            a_to_b = os.pipe()
            b_to_a = os.pipe()
            self.a = LineEnd("-", (b_to_a[0], a_to_b[1]), (), [b_to_a[0], a_to_b[1]])
            self.b = LineEnd("-", (a_to_b[0], b_to_a[1]), (), [a_to_b[0], b_to_a[1]])
            return self
        if self.kind == "socketpair":
            left, right = socket.socketpair()
        else:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
                listener.bind(("127.0.0.1", 0))
                listener.listen(1)
                left = socket.create_connection(listener.getsockname())
                right, _ = listener.accept()
        self.a = LineEnd(f"fd:{left.fileno()}", None, (left.fileno(),), [left])
        self.b = LineEnd(f"fd:{right.fileno()}", None, (right.fileno(),), [right])
        return self

    def stop(self):
        for end in (self.a, self.b):
            if end is not None:
                end.release()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


LINE_KINDS = ("pipes", "socketpair", "tcp", "bursty", "slow-reader")


def line_kind(name, time_limit=300):
    if name in DirectLine.KINDS:
        return DirectLine(name)
    if name == "bursty":
        return LineSim(gap_ms=250, gap_every=32 * 1024, time_limit=time_limit)
    if name == "slow-reader":
        return LineSim(reader_bytes_per_second=400_000, reader_chunk=4096, reader_queue=65536,
                       time_limit=time_limit)
    raise ValueError(f"no line kind {name!r}")


class cpu_hog:
    """stress-ng --cpu N beside the test, for as long as the block lasts."""

    def __init__(self, workers=4):
        path = shutil.which("stress-ng")
        if path is None:
            raise RuntimeError("stress-ng not found (install it with setup.sh)")
        self.argv = [path, "--cpu", str(workers), "--quiet"]
        self._proc = None

    def __enter__(self):
        self._proc = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      process_group=0)
        return self

    def __exit__(self, *exc):
        try:
            os.killpg(self._proc.pid, signal.SIGTERM)
            self._proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self._proc.pid, signal.SIGKILL)
            self._proc.wait()
        except ProcessLookupError:
            self._proc.wait()
        return False


# ---------------------------------------------------------------- the ends

@dataclasses.dataclass
class Peer:
    argv: list
    env: dict = None       # added to the inherited environment
    cwd: str = None
    tty: str = None        # pty path for standard input and output
    timeout: float = DEFAULT_TIMEOUT
    pass_fds: tuple = ()   # descriptors the program inherits under their numbers
    end: LineEnd = None    # a DirectLine end: its descriptors, released once started


@dataclasses.dataclass
class Result:
    argv: list
    returncode: int
    stdout: bytes
    stderr: bytes
    timed_out: bool
    elapsed: float
    cpu: float


def _strs(items):
    return [str(item) for item in items]


def _end_peer(peer, line):
    """Puts a program on a DirectLine end: its descriptors as the end says."""
    if isinstance(line, LineEnd):
        peer.end = line
        peer.pass_fds = tuple(peer.pass_fds) + tuple(line.pass_fds)
        peer.tty = None
    return peer


def krtline_env(line, log=None, port=1):
    env = {f"KRT_COM{port}": str(line)}
    if log is not None:
        env["DSZLOG"] = str(log)
    return env


def krtline(line, *words, cwd, log=None, port=1, stdio=False, env=None,
            timeout=DEFAULT_TIMEOUT):
    program_env = krtline_env("-" if stdio else line, log, port)
    program_env.update(env or {})
    argv = [_need(KRTLINE, "KRTLINE"), "port", str(port)] + _strs(words)
    return _end_peer(Peer(argv, program_env, str(cwd), str(line) if stdio else None, timeout), line)


def krt2(line, *words, cwd, log=None, port=1, handle=None, env=None, timeout=DEFAULT_TIMEOUT):
    """krt2 on COM<port> (KRT_COM<port> names the line), or with `handle`
    on a descriptor it inherits (line is then unused; port only when given)."""
    program_env = {} if line is None else krtline_env(line, log, port)
    if log is not None:
        program_env["DSZLOG"] = str(log)
    program_env.update(env or {})
    argv = [_need(KRT2, "KRT2")]
    if port is not None:
        argv += ["port", str(port)]
    if handle is not None:
        argv += ["handle", str(handle)]
    return _end_peer(Peer(argv + _strs(words), program_env, str(cwd), None, timeout,
                          (handle,) if handle is not None else ()), line)


def krt(line, *words, cwd, log=None, port=1, stdio=False, env=None, timeout=DEFAULT_TIMEOUT):
    """krt, the windowed program, started as krtline is; its screen goes to
    standard output (standard error with stdio), here never a terminal."""
    program_env = krtline_env("-" if stdio else line, log, port)
    program_env.update(env or {})
    argv = [_need(KRT, "KRT"), "port", str(port)] + _strs(words)
    return _end_peer(Peer(argv, program_env, str(cwd), str(line) if stdio else None, timeout), line)


def lrzsz(line, program, *args, cwd, env=None, timeout=DEFAULT_TIMEOUT):
    path = shutil.which(program)
    if path is None:
        raise RuntimeError(f"{program} not found (call require_peers first)")
    program_env = {"LD_PRELOAD": _need(PTYFLUSH_SHIM, "PTYFLUSH_SHIM")}
    program_env.update(env or {})
    if isinstance(line, LineEnd):
        # lrzsz speaks on its standard input and output only.
        fds = line.stdio_fds or (line.pass_fds[0], line.pass_fds[0])
        peer = Peer([path] + _strs(args), program_env, str(cwd), None, timeout)
        peer.end = LineEnd(line.spec, fds, (), line._owned)
        return peer
    return Peer([path] + _strs(args), program_env, str(cwd), str(line), timeout)


def on_tty(line, argv, cwd, env=None, timeout=DEFAULT_TIMEOUT):
    return Peer(_strs(argv), dict(env or {}), str(cwd), str(line), timeout)


def pyxmodem(line, *args, cwd, timeout=DEFAULT_TIMEOUT):
    script = _need(PYXMODEM, "PYXMODEM")
    return on_tty(line, [PYTHON, script] + _strs(args), cwd, timeout=timeout)


class _Running:
    """One started peer; its own thread reaps it so the timing is exact."""

    def __init__(self, peer):
        self.peer = peer
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        env = dict(os.environ)
        env.update({k: str(v) for k, v in (peer.env or {}).items()})
        tty_fd = None
        stdin = subprocess.DEVNULL
        stdout = self.out
        if peer.tty:
            # O_NOCTTY, and a process group of its own rather than a session:
            # the pty never becomes the peer's controlling terminal, so a
            # hang-up reaches it as EOF/EIO, never as SIGHUP.
            tty_fd = os.open(peer.tty, os.O_RDWR | os.O_NOCTTY)
            stdin = stdout = tty_fd
        if peer.end is not None and peer.end.stdio_fds:
            stdin, stdout = peer.end.stdio_fds
        try:
            self.started = time.monotonic()
            self.proc = subprocess.Popen(peer.argv, stdin=stdin, stdout=stdout,
                                         stderr=self.err, cwd=peer.cwd, env=env,
                                         process_group=0, pass_fds=peer.pass_fds)
        finally:
            if tty_fd is not None:
                os.close(tty_fd)
            if peer.end is not None:
                peer.end.release()
        self.status = None
        self.rusage = None
        self.ended = None
        self.timed_out = False
        self.reaper = threading.Thread(target=self._reap, daemon=True)
        self.reaper.start()

    def _reap(self):
        _, self.status, self.rusage = os.wait4(self.proc.pid, 0)
        self.ended = time.monotonic()

    def wait(self):
        left = self.started + self.peer.timeout - time.monotonic()
        self.reaper.join(max(left, 0))
        if self.reaper.is_alive():
            self.timed_out = True
            self._kill_group()
            self.reaper.join()
        self._kill_group()  # anything it left behind
        self.proc.returncode = os.waitstatus_to_exitcode(self.status)
        return Result(self.peer.argv, self.proc.returncode, self._read(self.out),
                      self._read(self.err), self.timed_out, self.ended - self.started,
                      self.rusage.ru_utime + self.rusage.ru_stime)

    def signal(self, sig):
        """Sends a signal to the program itself (not its group)."""
        if self.status is None:
            try:
                os.kill(self.proc.pid, sig)
            except ProcessLookupError:
                pass

    def _kill_group(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    @staticmethod
    def _read(f):
        f.seek(0)
        data = f.read()
        f.close()
        return data


def run_pair(left, right):
    first = _Running(left)
    try:
        second = _Running(right)
    except BaseException:
        first._kill_group()
        first.reaper.join()
        raise
    return first.wait(), second.wait()


def run(peer):
    return _Running(peer).wait()


def start(peer):
    return _Running(peer)


def describe(result, tail=1500):
    def show(data):
        text = data.decode(errors="replace")
        return text if len(text) <= tail else "..." + text[-tail:]
    state = "timed out" if result.timed_out else f"exit {result.returncode}"
    return (f"\n$ {' '.join(result.argv)}\n{state} after {result.elapsed:.1f} s\n"
            f"--- stdout\n{show(result.stdout)}\n--- stderr\n{show(result.stderr)}")


# ---------------------------------------------------------------- peers

def require_peers(*names):
    found, missing = {}, []
    for name in names:
        if name == "pyxmodem":
            path = _pyxmodem_path()
        else:
            path = shutil.which(name)
        if path:
            found[name] = path
        else:
            missing.append(name)
    if missing:
        why = "peer programs missing: " + ", ".join(missing)
        if os.environ.get("KRT_ALLOW_MISSING_PEERS") == "1":
            raise unittest.SkipTest(why)
        raise AssertionError(why + " (install them with setup.sh, "
                             "or set KRT_ALLOW_MISSING_PEERS=1 to skip)")
    return found


def _pyxmodem_path():
    if not PYXMODEM or not os.path.isfile(PYXMODEM):
        return None
    probe = subprocess.run([PYTHON, "-c", "import sys; "
                            "sys.path.append('/usr/lib/python3/dist-packages'); import xmodem"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return PYXMODEM if probe.returncode == 0 else None


# ---------------------------------------------------------------- files

def scratch_dir(testcase):
    path = pathlib.Path(tempfile.mkdtemp(prefix="krt-"))
    if os.environ.get("KRT_KEEP_TMP") == "1":
        print(f"keeping {path}")
    else:
        testcase.addCleanup(shutil.rmtree, path, True)
    return path


def make_dir(path):
    path = pathlib.Path(path)
    path.mkdir(parents=True, exist_ok=True)
    return path


def make_random_file(path, size, seed=0):
    path = pathlib.Path(path)
    path.write_bytes(random.Random(seed).randbytes(size))
    return path


_WORDS = ("the line carries each block with its check and the receiver answers "
          "after every frame while files of text and numbers 0123456789 pass "
          "through ports at rates from 300 to 115200 bits per second").split()


def make_text_file(path, size, seed=0, newline="\n"):
    rng = random.Random(seed)
    out, length, line = [], 0, []
    while length < size:
        word = rng.choice(_WORDS)
        if line and len(" ".join(line)) + 1 + len(word) > 72:
            text = " ".join(line) + newline
            out.append(text)
            length += len(text)
            line = []
        line.append(word)
    data = "".join(out).encode("ascii")[:size]
    path = pathlib.Path(path)
    path.write_bytes(data)
    return path


def first_difference(a, b):
    data_a = pathlib.Path(a).read_bytes()
    data_b = pathlib.Path(b).read_bytes()
    if data_a == data_b:
        return None
    common = min(len(data_a), len(data_b))
    at = next((i for i in range(common) if data_a[i] != data_b[i]), common)
    return (f"{a} ({len(data_a)} bytes) and {b} ({len(data_b)} bytes) "
            f"differ first at offset {at}")


def assert_same_file(testcase, expected, actual):
    actual = pathlib.Path(actual)
    testcase.assertTrue(actual.is_file(), f"{actual} was not written")
    difference = first_difference(expected, actual)
    testcase.assertIsNone(difference, difference)


# ---------------------------------------------------------------- transfer log

@dataclasses.dataclass
class LogLine:
    letter: str
    bytes: int
    bps: int
    cps: int
    errors: int
    name: str
    raw: str


# "%c %6lu %5u bps %4ld cps %4d errors     0 1024 %s -1\r\n"
_DSZLOG = re.compile(r"(.) {1,6}(\d+) {1,5}(\d+) bps {1,4}(-?\d+) cps {1,4}(-?\d+) "
                     r"errors     0 1024 (.*) -1\r\n")


def parse_dszlog_line(text):
    match = _DSZLOG.fullmatch(text)
    if match:
        letter, size, bps, cps, errors, name = match.groups()
        entry = LogLine(letter, int(size), int(bps), int(cps), int(errors), name, text)
        # The pattern finds the fields; the exact columns are checked by
        # printing them again.
        again = "%c %6d %5d bps %4d cps %4d errors     0 1024 %s -1\r\n" % (
            entry.letter, entry.bytes, entry.bps, entry.cps, entry.errors, entry.name)
        if again == text:
            return entry
    raise ValueError(f"malformed transfer log line: {text!r}")


def read_dszlog(path):
    data = pathlib.Path(path).read_bytes().decode("latin-1")
    parts = data.split("\r\n")
    tail = parts.pop()
    lines = [part + "\r\n" for part in parts] + ([tail] if tail else [])
    return [parse_dszlog_line(line) for line in lines]
