"""krt2 receiving on lines whose bytes pause or crawl, and what krt2 does
with descriptors: krtline sends XMODEM, YMODEM (and batch) and SEAlink to
krt2 (and once to krtline) over a pty pair that has no rate of its own
(both programs at 38400 bps), over a bursty relay (a quarter of a second
without a byte every few hundred bytes, on ptys and on sockets), over a TCP
connection with Nagle's rule on, and at 300 bps: the file arrives whole,
without one failed request. At exit krt2 leaves a descriptor it did not
open alone; a handle that is no line, or a number its field cannot hold,
is refused; with `handle 0` on a socket that is also standard output the
display stays off the line."""

import os
import pathlib
import select
import socket
import subprocess
import threading
import time
import tty
import unittest

import harness as h
from block_common import assert_received, batch_files, log_letters, padded_equal

RATE = 38400
TIMEOUT = 400
GAP = 0.25          # seconds without a byte
EVERY = 300         # bytes between gaps
SIZE = 100_000


class _Relay:
    """Copies bytes both ways between two pairs of descriptors, stopping
    for GAP seconds after every `every` bytes in each direction, as a USB
    adapter, a TCP serial server or a busy host delivers them."""

    def __init__(self, left, right, every=EVERY, gap=GAP):
        self.left, self.right = left, right
        self.every, self.gap = every, gap
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self._copy, args=(left, right), daemon=True),
                        threading.Thread(target=self._copy, args=(right, left), daemon=True)]
        self.gaps = 0

    def start(self):
        for t in self.threads:
            t.start()
        return self

    def _copy(self, src, dst):
        count = 0
        while not self.stop.is_set():
            if not select.select([src], [], [], 0.05)[0]:
                continue
            try:
                data = os.read(src, self.every - count)
            except OSError:
                return  # the far end was closed (a pty without its slave)
            if not data:
                return
            view = memoryview(data)
            while view and not self.stop.is_set():
                try:
                    view = view[os.write(dst, view):]
                except BlockingIOError:
                    select.select([], [dst], [], 0.05)
                except OSError:
                    return
            count += len(data)
            if count >= self.every:
                count = 0
                self.gaps += 1
                time.sleep(self.gap)

    def close(self):
        self.stop.set()
        for t in self.threads:
            t.join(5)


class BurstyPtys:
    """Two ptys joined by a bursty relay; .a and .b are the slave paths.
    The relay keeps a slave of each open, so that a program may close and
    open its end."""

    def __enter__(self):
        self.masters, self.slaves, paths = [], [], []
        for _ in range(2):
            master, slave = os.openpty()
            tty.setraw(slave)
            self.masters.append(master)
            self.slaves.append(slave)
            paths.append(os.ttyname(slave))
        self.a, self.b = paths
        self.relay = _Relay(*self.masters).start()
        return self

    def __exit__(self, *exc):
        self.relay.close()
        for fd in self.masters + self.slaves:
            os.close(fd)
        return False


class BurstySockets:
    """Two socket pairs joined by a bursty relay: .left and .right are the
    ends the programs get, as a TCP serial server's connection would be."""

    def __init__(self, every, gap=GAP):
        self.every, self.gap = every, gap

    def __enter__(self):
        self.left, inner_left = socket.socketpair()
        self.right, inner_right = socket.socketpair()
        self.inner = (inner_left, inner_right)
        self.relay = _Relay(inner_left.fileno(), inner_right.fileno(), self.every, self.gap).start()
        return self

    def __exit__(self, *exc):
        self.relay.close()
        for s in (self.left, self.right) + self.inner:
            s.close()
        return False


def tcp_pair(nodelay=False):
    """A connected TCP pair on the loopback, Nagle's rule on unless asked."""
    with socket.create_server(("127.0.0.1", 0)) as server:
        client = socket.create_connection(server.getsockname())
        accepted, _ = server.accept()
    for s in (client, accepted):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1 if nodelay else 0)
    return client, accepted


def with_fds(argv, fds):
    """argv run with descriptors placed at the numbers given ({number:
    descriptor of this process}), through bash, which places any number."""
    moves = " ".join(f"{target}<&{source}" for target, source in fds.items())
    closes = " ".join(f"{source}<&-" for source in set(fds.values()) - set(fds))
    return ["bash", "-c", f'exec "$@" {moves} {closes}', "bash", *[str(a) for a in argv]], tuple(set(fds.values()))


def words(letter, files):
    if letter in "xy":
        return ["s" + letter, files[0].name], ["r" + letter, "got.bin"]
    return ["s" + letter] + [f.name for f in files], ["r" + letter]


class Krt2PausingLines(unittest.TestCase):
    """krtline sends, krt2 receives: every file whole, no request made
    again, both logs agree."""

    def setUp(self):
        self.work = h.scratch_dir(self)

    def check(self, letter, files, rx, sender, receiver):
        why = h.describe(receiver) + h.describe(sender)
        self.assertEqual(receiver.returncode, 0, why)
        self.assertEqual(sender.returncode, 0, why)
        if letter in "xy":
            self.assertTrue(padded_equal(files[0], rx / "GOT.BIN", letter), why)
        else:
            assert_received(self, files, rx)
        self.assertEqual(log_letters(self.work / "tx.log"), [letter] * len(files))
        self.assertEqual(log_letters(self.work / "rx.log"), [letter] * len(files))
        # Nothing asked for twice: the pauses cost no retry.
        if h.TIMING_CHECKED:
            self.assertNotIn(b"(Timeout)", receiver.stdout, why)
            self.assertEqual([e.errors for e in h.read_dszlog(self.work / "rx.log")], [0] * len(files), why)

    def over_ptys(self, letter, line_a, line_b, files, rate=RATE, receiver_program=h.krt2):
        rx = h.make_dir(self.work / "rx")
        send, receive = words(letter, files)
        receiver, sender = h.run_pair(
            receiver_program(line_a, "speed", rate, *receive, cwd=rx, log=self.work / "rx.log",
                             timeout=TIMEOUT),
            h.krtline(line_b, "speed", rate, *send, cwd=self.work / "send", log=self.work / "tx.log",
                      timeout=TIMEOUT))
        self.check(letter, files, rx, sender, receiver)

    def pty_pair(self, letter):
        files = batch_files(self.work, sizes=(SIZE,))
        with h.LineSim(rate=0, time_limit=TIMEOUT + 30) as line:
            self.over_ptys(letter, line.a, line.b, files)

    def test_pty_pair_x(self):
        self.pty_pair("x")

    def test_pty_pair_y(self):
        self.pty_pair("y")

    def test_pty_pair_s(self):
        self.pty_pair("s")

    def bursty(self, letter, sizes=(SIZE,)):
        files = batch_files(self.work, sizes=sizes)
        with BurstyPtys() as line:
            self.over_ptys(letter, line.a, line.b, files)
            self.assertGreater(line.relay.gaps, 100)

    def test_bursty_x(self):
        self.bursty("x")

    def test_bursty_y(self):
        self.bursty("y")

    def test_bursty_b(self):
        self.bursty("b", sizes=(0, 1000, SIZE))

    def test_bursty_s(self):
        self.bursty("s")

    def test_bursty_krtline_receives_y(self):
        """The DOS programs' receiver polls every tenth: the gaps are
        longer than that too."""
        files = batch_files(self.work, sizes=(SIZE,))
        with BurstyPtys() as line:
            self.over_ptys("y", line.a, line.b, files, receiver_program=h.krtline)

    def over_sockets(self, letter, krt2_end, krtline_end, files):
        rx = h.make_dir(self.work / "rx")
        send, receive = words(letter, files)
        receiver, sender = h.run_pair(
            h.krt2(None, "speed", RATE, *receive, cwd=rx, log=self.work / "rx.log", port=None,
                   handle=krt2_end.fileno(), timeout=TIMEOUT),
            h.Peer([h.KRTLINE, "port", "1", "speed", str(RATE), *send],
                   {"KRT_COM1": f"fd:{krtline_end.fileno()}", "DSZLOG": str(self.work / "tx.log")},
                   str(self.work / "send"), None, TIMEOUT, (krtline_end.fileno(),)))
        self.check(letter, files, rx, sender, receiver)

    def test_bursty_sockets_1mib_y(self):
        """1 MiB through a relay that stops a quarter of a second every 4000
        bytes, so that the gaps fall at every place of a block in turn."""
        files = batch_files(self.work, sizes=(1 << 20,))
        with BurstySockets(every=4000) as line:
            self.over_sockets("y", line.right, line.left, files)
            self.assertGreater(line.relay.gaps, 250)

    def test_tcp_with_nagle_x(self):
        """A TCP connection with Nagle's rule on both ends: a 133-byte
        block written as 128 bytes and the rest may reach krt2 in two
        pieces, the second a delayed acknowledgement later."""
        files = batch_files(self.work, sizes=(SIZE,))
        client, accepted = tcp_pair()
        try:
            self.over_sockets("x", accepted, client, files)
        finally:
            client.close()
            accepted.close()

    def slow(self, letter):
        """300 bps: a byte every 33 ms, longer than one of krt2's polls."""
        files = batch_files(self.work, sizes=(1000,))
        with h.LineSim(rate=300, latency_ms=2, time_limit=TIMEOUT + 30) as line:
            self.over_ptys(letter, line.a, line.b, files, rate=300)

    def test_300_bps_x(self):
        self.slow("x")

    def test_300_bps_b(self):
        self.slow("b")

    def test_failed_batch_receive_is_logged(self):
        """Nothing ever comes: krt2 rb fails, and says so in the log."""
        rx = h.make_dir(self.work / "rx")
        with h.LineSim(rate=300, time_limit=TIMEOUT) as line:
            result = h.run(h.krt2(line.a, "speed", 300, "rb", cwd=rx, log=self.work / "rx.log",
                                  timeout=TIMEOUT))
        self.assertEqual(result.returncode, 1, h.describe(result))
        self.assertIn(b"Too many errors", result.stdout)
        self.assertEqual(log_letters(self.work / "rx.log"), ["E"])
        self.assertEqual(list(rx.iterdir()), [])


class Krt2Descriptors(unittest.TestCase):

    def setUp(self):
        self.work = h.scratch_dir(self)

    def test_exit_leaves_an_inherited_descriptor_alone(self):
        """krt2 on `port 1` inherits an unrelated socket as descriptor 16
        with 14 bytes waiting: after the transfer they still wait, and the
        port was released without an error."""
        [src] = batch_files(self.work, sizes=(1000,))
        rx = h.make_dir(self.work / "rx")
        mine, theirs = socket.socketpair()
        try:
            mine.sendall(b"fourteen bytes")
            with h.LineSim(rate=RATE, latency_ms=2, time_limit=TIMEOUT) as line:
                argv, fds = with_fds([h.KRT2, "port", "1", "speed", RATE, "rx", "got.bin"],
                                     {16: theirs.fileno()})
                receiver, sender = h.run_pair(
                    h.Peer(argv, {"KRT_COM1": line.a, "DSZLOG": str(self.work / "rx.log")}, str(rx), None,
                           120, fds),
                    h.krtline(line.b, "speed", RATE, "sx", src.name, cwd=self.work / "send",
                              log=self.work / "tx.log", timeout=120))
            why = h.describe(receiver) + h.describe(sender)
            self.assertEqual(receiver.returncode, 0, why)
            self.assertTrue(padded_equal(src, rx / "GOT.BIN", "x"), why)
            self.assertNotIn(b"error 0006", receiver.stdout, why)
            self.assertNotIn(b"! ", receiver.stdout, why)
            try:
                waiting = theirs.recv(64, socket.MSG_PEEK | socket.MSG_DONTWAIT)
            except BlockingIOError:
                waiting = b""
            self.assertEqual(waiting, b"fourteen bytes", "the bytes were read" + why)
        finally:
            mine.close()
            theirs.close()

    def test_handle_that_is_no_line_is_refused(self):
        """A regular file open for reading and writing, and numbers the
        handle field cannot hold (65539 would wrap to descriptor 3, here a
        socket), are refused as a closed handle is: nothing is written."""
        path = self.work / "file.bin"
        fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
        mine, theirs = socket.socketpair()
        try:
            cases = [(["handle", str(fd)], {}), (["handle", "65539"], {3: theirs.fileno()}),
                     (["handle", "40000"], {}), (["handle", "-5"], {})]
            for words_, fds in cases:
                with self.subTest(words=words_):
                    argv, passed = with_fds([h.KRT2, *words_, "speed", RATE, "sx", "x"], fds)
                    passed = passed + ((fd,) if words_[1] == str(fd) else ())
                    result = h.run(h.Peer(argv, None, str(self.work), None, 20, passed))
                    self.assertEqual(result.returncode, 255, h.describe(result))
                    self.assertIn(b"! COM_OPEN, error 0x0006", result.stdout, h.describe(result))
                    self.assertNotIn(b"bps, DCD detect", result.stdout)
            self.assertEqual(path.stat().st_size, 0)
            mine.setblocking(False)
            with self.assertRaises(BlockingIOError):
                mine.recv(16)
        finally:
            os.close(fd)
            mine.close()
            theirs.close()

    def handle_0(self, work, krt2_words, krtline_words, stderr_too):
        """krt2 with `handle 0` in work/krt2, the socket its standard input
        and output (and standard error with stderr_too); krtline in
        work/peer on the other end. Gives krt2's exit code, krtline's
        result and what krt2 wrote to standard error."""
        mine, theirs = socket.socketpair()
        err_path = work / "krt2.err"
        try:
            fds = {0: theirs.fileno(), 1: theirs.fileno()}
            if stderr_too:
                fds[2] = theirs.fileno()
            argv, passed = with_fds([h.KRT2, "handle", "0", "speed", RATE, *krt2_words], fds)
            env = dict(os.environ, DSZLOG=str(work / "krt2.log"))
            with open(err_path, "wb") as err:
                krt2 = subprocess.Popen(argv, cwd=work / "krt2", env=env, pass_fds=passed,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                        process_group=0)
            theirs.close()
            peer = h.run(h.Peer([h.KRTLINE, "port", "1", "speed", str(RATE), *krtline_words],
                                {"KRT_COM1": f"fd:{mine.fileno()}", "DSZLOG": str(work / "peer.log")},
                                str(work / "peer"), None, 120, (mine.fileno(),)))
            try:
                code = krt2.wait(60)
            except subprocess.TimeoutExpired:
                krt2.kill()
                code = krt2.wait()
        finally:
            mine.close()
            theirs.close()
        return code, peer, err_path.read_bytes()

    def test_handle_0_that_is_standard_output(self):
        """The display goes to standard error, or nowhere when that is the
        socket too: the far side gets only protocol bytes, and the files
        arrive whole (XMODEM from krt2, where status text would meet the
        receiver's wait for EOT, and YMODEM batch to krt2)."""
        for stderr_too in (False, True):
            for letter in ("x", "b"):
                with self.subTest(stderr_too=stderr_too, letter=letter):
                    work = h.make_dir(self.work / f"{letter}{int(stderr_too)}")
                    h.make_dir(work / "krt2")
                    h.make_dir(work / "peer")
                    if letter == "x":
                        src = h.make_random_file(work / "krt2" / "DATA.BIN", 20000, seed=3)
                        code, peer, err = self.handle_0(work, ["sx", "DATA.BIN"], ["rx", "got.bin"], stderr_too)
                        got = work / "peer" / "GOT.BIN"
                    else:
                        src = h.make_random_file(work / "peer" / "DATA.BIN", 20000, seed=3)
                        code, peer, err = self.handle_0(work, ["rb"], ["sb", "DATA.BIN"], stderr_too)
                        got = work / "krt2" / "DATA.BIN"
                    why = h.describe(peer) + "\n--- krt2 stderr\n" + err.decode(errors="replace")
                    self.assertEqual(code, 0, why)
                    self.assertEqual(peer.returncode, 0, why)
                    self.assertTrue(padded_equal(src, got, letter), why)
                    self.assertEqual(log_letters(work / "krt2.log"), [letter], why)
                    self.assertEqual(log_letters(work / "peer.log"), [letter], why)
                    if stderr_too:
                        self.assertEqual(err, b"", why)
                    else:
                        self.assertIn(b"KRT/2: Done. 1 file(s) transferred.", err, why)


if __name__ == "__main__":
    unittest.main()
