"""Shared steps of the ZMODEM integration tests: line settings, the files
they move, the checks of received files and transfer log lines, and a
krtline started with a keyboard the test can type on."""

import os
import pathlib
import pty
import subprocess
import threading
import time
import fcntl
import termios

import harness as h

RATE = 57600           # fits the 16-bit speed option
LATENCY_MS = 2
TIMEOUT = 150
STAMP = 1577934245     # 2020-01-02 03:04:05 UTC: no run could give it by accident


def speed(rate=RATE):
    # Unthrottled lines still tell the program a rate (for its estimates).
    return ("speed", str(rate or RATE))


def make_files(directory, sizes, stem="FILE", text=False):
    """Files FILE1.BIN... (or .TXT with text) of the given sizes, each with
    its own date."""
    directory = h.make_dir(directory)
    files = []
    for i, size in enumerate(sizes, 1):
        name = f"{stem}{i}.{'TXT' if text else 'BIN'}"
        maker = h.make_text_file if text else h.make_random_file
        path = maker(directory / name, size, seed=i)
        os.utime(path, (STAMP + i, STAMP + i))
        files.append(path)
    return files


def assert_received(test, files, directory, upper=True, dates=True):
    """Every file arrived byte for byte under its (upper- or lower-case)
    name, with its date."""
    for path in files:
        name = path.name.upper() if upper else path.name.lower()
        got = pathlib.Path(directory) / name
        h.assert_same_file(test, path, got)
        if dates:
            test.assertEqual(int(got.stat().st_mtime), int(path.stat().st_mtime), got)


def assert_log(test, log, files, letter="z", bps=RATE, errors=0, names=None):
    """One transfer log line per file, field by field: letter, size, rate,
    a throughput, the error count (exact, or at least 1 with errors=None),
    and the short name."""
    entries = h.read_dszlog(log)
    test.assertEqual(len(entries), len(files), entries)
    for entry, path, name in zip(entries, files, names or [p.name.upper() for p in files]):
        test.assertEqual(entry.letter, letter, entry.raw)
        test.assertEqual(entry.bytes, pathlib.Path(path).stat().st_size, entry.raw)
        test.assertEqual(entry.bps, bps, entry.raw)
        test.assertGreaterEqual(entry.cps, 0, entry.raw)
        if errors is None:
            test.assertGreater(entry.errors, 0, entry.raw)
        else:
            test.assertEqual(entry.errors, errors, entry.raw)
        test.assertEqual(entry.name, name, entry.raw)
    return entries


def output(result):
    return (result.stdout + result.stderr).decode("latin-1")


class KeyboardKrtline:
    """krtline with a pseudo-terminal as its controlling terminal (its
    keyboard and screen); the line is the simulator's pty as usual. The test
    types with press(); the screen text collects in .screen."""

    def __init__(self, line, *words, cwd, log=None, timeout=TIMEOUT):
        self.master, slave = pty.openpty()
        env = dict(os.environ)
        env["KRT_COM1"] = str(line)
        if log is not None:
            env["DSZLOG"] = str(log)

        def become_session_leader():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        argv = [h.KRTLINE, "port", "1"] + [str(w) for w in words]
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, cwd=str(cwd),
                                     env=env, preexec_fn=become_session_leader)
        os.close(slave)
        self.timeout = timeout
        self.screen = b""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            self.screen += data

    def wait_for(self, text, timeout=60):
        """Waits until the screen shows text; False when it does not in time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.screen:
                return True
            if self.proc.poll() is not None:
                return text in self.screen
            time.sleep(0.02)
        return False

    def press(self, key):
        os.write(self.master, key)

    def wait(self):
        try:
            code = self.proc.wait(max(self.started + self.timeout - time.monotonic(), 0))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        self.reader.join(2)
        os.close(self.master)
        return code
