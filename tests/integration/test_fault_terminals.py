"""The terminal half of the fault table: a fault in the middle of a transfer
(the line hangs up, ESC on the keyboard, SIGTERM), with the program's
keyboard a real pty and its line a pty of the line simulator. Whatever ends
the transfer, both terminals are left exactly as they were found: every
termios field of the keyboard, and of the line where it still exists (a
hang-up takes the line's pty away). The transfer itself fails on both sides
as the fault table says: exit 1, one "E" line each, no partial file.

Both ends are krtline (or krt, the windowed program, for a few rows) at
38400 bps; the program under test has the keyboard, its peer none."""

import fcntl
import os
import signal
import struct
import subprocess
import termios
import threading
import time
import unittest

import harness as h
from reliability_common import Transfer, wait_for_size

RATE = 38400
LATENCY_MS = 2
SIZE = 300 * 1024  # 80 s of line time: the fault comes long before the end
FAULT_AFTER = 8192  # bytes stored before the fault
TIMEOUT = 120


def distinct_line_modes(fd):
    """Puts the line's pty in modes the program never uses itself (a cooked
    line at 9600 bps with XON/XOFF, without echo, so that nothing the far
    end sends before the program opens the line is sent back), and returns
    them as the terminal then reads them."""
    iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(fd)
    iflag |= termios.IXON | termios.ICRNL
    lflag = (lflag | termios.ICANON | termios.ISIG) & ~(termios.ECHO | termios.ECHONL)
    cflag &= ~termios.HUPCL
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, termios.B9600, termios.B9600, cc])
    return termios.tcgetattr(fd)


class KeyboardProgram:
    """A program with a pty of its own as its controlling terminal, in the
    foreground (its keyboard and screen: 80 x 25, the output read and kept
    so that the program never blocks on it). The test keeps the pty open
    to read its modes after the program ended."""

    def __init__(self, peer):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.screen = bytearray()
        self.before = termios.tcgetattr(self.slave)
        self.argv, self.timeout = peer.argv, peer.timeout
        env = dict(os.environ)
        env.update({k: str(v) for k, v in (peer.env or {}).items()})
        env["TERM"] = "xterm"

        def become_session_leader():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.started = time.monotonic()
        self.proc = subprocess.Popen(peer.argv, stdin=self.slave, stdout=self.slave, stderr=self.slave,
                                     cwd=peer.cwd, env=env, preexec_fn=become_session_leader)
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()

    def _drain(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.screen += data

    @property
    def status(self):
        return self.proc.poll()

    def press(self, key):
        os.write(self.master, key)

    def signal(self, sig):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)

    def wait(self):
        """Waits for the end; returns the result and the pty's modes then."""
        timed_out = False
        try:
            self.proc.wait(max(self.started + self.timeout - time.monotonic(), 0))
        except subprocess.TimeoutExpired:
            timed_out = True
            self.proc.kill()
            self.proc.wait()
        elapsed = time.monotonic() - self.started
        after = termios.tcgetattr(self.slave)
        os.close(self.slave)
        self.reader.join(5)
        os.close(self.master)
        result = h.Result(self.argv, self.proc.returncode, bytes(self.screen), b"", timed_out, elapsed, 0.0)
        return result, after


class FaultTerminals(unittest.TestCase):

    def run_fault(self, key, program, under_test, fault):
        """Transfers a file with `key`; the end under test ("receiver" or
        "sender") runs `program` on a keyboard pty; the fault hits once
        FAULT_AFTER bytes are stored."""
        t = Transfer(self, key, size=SIZE, seed=41)
        options = {"drop_after_bytes": FAULT_AFTER + 4096} if fault == "carrier" else {}
        peer_side = "sender" if under_test == "receiver" else "receiver"
        with h.LineSim(rate=RATE, latency_ms=LATENCY_MS, time_limit=TIMEOUT, **options) as line:
            line_fd = os.open(str(line.a), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                line_before = distinct_line_modes(line_fd)
                tested = KeyboardProgram(getattr(t, under_test)(line.a, RATE, TIMEOUT, program=program))
                peer = h.start(getattr(t, peer_side)(line.b, RATE, TIMEOUT))
                running = lambda: tested.status is None and peer.status is None
                started = wait_for_size(t.received_file(), FAULT_AFTER, 60, running)
                if fault == "esc":
                    tested.press(b"\x1b")
                elif fault == "sigterm":
                    tested.signal(signal.SIGTERM)
                got_tested, keyboard_after = tested.wait()
                got_peer = peer.wait()
                line_after = None if fault == "carrier" else termios.tcgetattr(line_fd)
            finally:
                os.close(line_fd)
        receiver, sender = (got_tested, got_peer) if under_test == "receiver" else (got_peer, got_tested)
        why = t.why(receiver, sender)
        self.assertTrue(started, f"the file never reached {FAULT_AFTER} bytes" + why)
        t.assert_failure(receiver, sender)
        self.assertEqual(keyboard_after, tested.before, "keyboard modes not restored" + why)
        if line_after is not None:
            self.assertEqual(line_after, line_before, "line modes not restored" + why)

    def test_krtline_receive_carrier_loss(self):
        self.run_fault("z", h.krtline, "receiver", "carrier")

    def test_krtline_receive_esc(self):
        self.run_fault("b", h.krtline, "receiver", "esc")

    def test_krtline_send_sigterm(self):
        self.run_fault("s", h.krtline, "sender", "sigterm")

    def test_krtline_send_esc(self):
        self.run_fault("z", h.krtline, "sender", "esc")

    def test_krt_receive_sigterm(self):
        self.run_fault("y", h.krt, "receiver", "sigterm")

    def test_krt_send_carrier_loss(self):
        self.run_fault("x", h.krt, "sender", "carrier")


if __name__ == "__main__":
    unittest.main()
