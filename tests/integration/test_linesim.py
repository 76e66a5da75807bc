"""The line simulator on its own: the tests hold both pty ends themselves."""

import errno
import os
import random
import select
import subprocess
import threading
import time
import unittest

import harness as h


def open_end(path):
    return os.open(path, os.O_RDWR | os.O_NOCTTY)


def read_exactly(fd, count, timeout=20):
    """Reads `count` bytes, or what came before a hang-up or the timeout."""
    data = bytearray()
    deadline = time.monotonic() + timeout
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = read_or_hangup(fd, count - len(data))
        if not chunk:
            break
        data += chunk
    return bytes(data)


def read_or_hangup(fd, size):
    """A read that gives b"" for the two ways a hung-up pty answers."""
    try:
        return os.read(fd, size)
    except OSError as e:
        if e.errno == errno.EIO:
            return b""
        raise


class Writer(threading.Thread):
    """Writes `data` to `fd` in chunks of the given sizes; stops at a hang-up."""

    def __init__(self, fd, data, chunks=(4096,)):
        super().__init__(daemon=True)
        self.fd, self.data, self.chunks = fd, data, chunks
        self.written = 0
        self.error = None
        self.start()

    def run(self):
        sizes = iter(self.chunks * (len(self.data) // min(self.chunks) + 1))
        try:
            while self.written < len(self.data):
                piece = self.data[self.written:self.written + next(sizes)]
                self.written += os.write(self.fd, piece)
        except OSError as e:
            self.error = e


def random_bytes(size, seed=0):
    return random.Random(seed).randbytes(size)


def through_line(payload, chunks=(4096,), **line_options):
    """Sends `payload` a->b over a fresh line; returns (received, report)."""
    with h.LineSim(**line_options) as line:
        a, b = open_end(line.a), open_end(line.b)
        try:
            writer = Writer(a, payload, chunks)
            received = read_exactly(b, len(payload))
            writer.join(20)
        finally:
            os.close(a)
            os.close(b)
    return received, line.report


def differing_positions(x, y):
    return [i for i, (p, q) in enumerate(zip(x, y)) if p != q]


class CarriesBytes(unittest.TestCase):
    def test_both_ways_at_once_unchanged_and_counted(self):
        to_b, to_a = random_bytes(300_000, 1), random_bytes(120_000, 2)
        with h.LineSim() as line:
            a, b = open_end(line.a), open_end(line.b)
            try:
                writers = [Writer(a, to_b), Writer(b, to_a)]
                got_b = read_exactly(b, len(to_b))
                got_a = read_exactly(a, len(to_a))
                for w in writers:
                    w.join(20)
            finally:
                os.close(a)
                os.close(b)
        self.assertEqual(got_b, to_b)
        self.assertEqual(got_a, to_a)
        self.assertEqual(line.report, h.LineReport(300_000, 120_000, 0, 0, 0, "signal"))
        self.assertEqual(line.returncode, 0)

    def test_every_byte_value_passes_untranslated(self):
        # CR, LF, XON/XOFF, ^C, ^Z, DEL and 8-bit bytes must come through as they are.
        payload = bytes(range(256)) * 40
        received, report = through_line(payload, chunks=(1, 7, 256, 1000))
        self.assertEqual(received, payload)
        self.assertEqual(report.a_to_b, len(payload))

    def test_slow_reader_loses_nothing(self):
        payload = random_bytes(1_000_000, 3)
        with h.LineSim(latency_ms=5) as line:
            a, b = open_end(line.a), open_end(line.b)
            try:
                writer = Writer(a, payload, chunks=(65536,))
                time.sleep(1.0)  # the receiver is busy; everything must wait for it
                received = read_exactly(b, len(payload), timeout=60)
                writer.join(20)
            finally:
                os.close(a)
                os.close(b)
        self.assertEqual(received, payload)

    def test_an_end_may_close_and_reopen(self):
        with h.LineSim() as line:
            a = open_end(line.a)
            b = open_end(line.b)
            os.write(a, b"first ")
            self.assertEqual(read_exactly(b, 6), b"first ")
            os.close(b)
            os.write(a, b"while closed ")  # held for the next program on b
            time.sleep(0.2)
            b = open_end(line.b)
            os.write(a, b"after")
            self.assertEqual(read_exactly(b, 18), b"while closed after")
            os.write(b, b"reply")
            self.assertEqual(read_exactly(a, 5), b"reply")
            self.assertTrue(line.running())
            os.close(a)
            os.close(b)
        self.assertEqual(line.report.a_to_b, 24)
        self.assertEqual(line.report.b_to_a, 5)


class Timing(unittest.TestCase):
    """Lower bounds are exact properties; upper bounds are loose sanity checks."""

    def test_latency_delays_delivery(self):
        with h.LineSim(latency_ms=150) as line:
            a, b = open_end(line.a), open_end(line.b)
            try:
                sent = time.monotonic()
                os.write(a, b"ping")
                got = read_exactly(b, 4)
                elapsed = time.monotonic() - sent
            finally:
                os.close(a)
                os.close(b)
        self.assertEqual(got, b"ping")
        self.assertGreaterEqual(elapsed, 0.150)
        self.assertLess(elapsed, 3.0)

    def test_rate_paces_each_direction_independently(self):
        # 11520 bytes at 38400 bps (3840 bytes/s) take 3 s; both directions
        # at once still take 3 s, not 6.
        size, rate = 11_520, 38_400
        to_b, to_a = random_bytes(size, 4), random_bytes(size, 5)
        with h.LineSim(rate=rate) as line:
            a, b = open_end(line.a), open_end(line.b)
            try:
                start = time.monotonic()
                writers = [Writer(a, to_b), Writer(b, to_a)]
                results = {}
                readers = [threading.Thread(target=lambda fd=fd, key=key: results.__setitem__(
                    key, (read_exactly(fd, size), time.monotonic()))) for fd, key in ((b, "b"), (a, "a"))]
                for r in readers:
                    r.start()
                for r in readers + writers:
                    r.join(30)
            finally:
                os.close(a)
                os.close(b)
        self.assertEqual(results["b"][0], to_b)
        self.assertEqual(results["a"][0], to_a)
        line_seconds = size * 10 / rate
        for key in "ab":
            elapsed = results[key][1] - start
            self.assertGreaterEqual(elapsed, line_seconds, key)
            self.assertLess(elapsed, 1.8 * line_seconds, key)

    def test_bursty_delivery_pauses_after_every_block(self):
        # 20 000 bytes, 4096 at a time with 80 ms between: four gaps.
        payload = random_bytes(20_000, 6)
        arrivals = []
        with h.LineSim(extra_args=["--gap-ms", "80", "--gap-every", "4096"]) as line:
            a, b = open_end(line.a), open_end(line.b)
            try:
                writer = Writer(a, payload)
                data = bytearray()
                deadline = time.monotonic() + 20
                while len(data) < len(payload) and time.monotonic() < deadline:
                    if select.select([b], [], [], 1)[0]:
                        chunk = os.read(b, 65536)
                        arrivals.append((time.monotonic(), len(data), len(chunk)))
                        data += chunk
                writer.join(20)
            finally:
                os.close(a)
                os.close(b)
        self.assertEqual(bytes(data), payload)
        # Bytes on either side of a block boundary are at least a gap apart;
        # within a block they come as fast as the pty carries them.
        boundaries = [t for t, at, n in arrivals if at % 4096 == 0 and at > 0]
        self.assertEqual(len(boundaries), 4, arrivals)
        ends = {at + n: t for t, at, n in arrivals}
        for t, at, n in arrivals:
            if at % 4096 == 0 and at > 0:
                self.assertGreaterEqual(t - ends[at], 0.078, (at, arrivals))
        self.assertLess(arrivals[-1][0] - arrivals[0][0], 3.0)

    def test_slow_reader_takes_its_rate_in_chunks_from_a_bounded_queue(self):
        # 300 000 bytes read at 100 000 bytes a second take 3 s; the writer
        # is held back: after 1 s it has written no more than what was read,
        # the queue and the pty's own buffer hold.
        size, rate, queue = 300_000, 100_000, 16_384
        payload = random_bytes(size, 7)
        with h.LineSim(extra_args=["--reader-bytes-per-second", str(rate), "--reader-chunk", "4096",
                                   "--reader-queue", str(queue)]) as line:
            a, b = open_end(line.a), open_end(line.b)
            try:
                start = time.monotonic()
                writer = Writer(a, payload)
                result = {}
                reader = threading.Thread(target=lambda: result.update(
                    data=read_exactly(b, size), at=time.monotonic()))
                reader.start()
                time.sleep(1.0)
                written_at_one_second = writer.written
                reader.join(30)
                writer.join(30)
            finally:
                os.close(a)
                os.close(b)
        self.assertEqual(result["data"], payload)
        self.assertGreaterEqual(result["at"] - start, (size - 4096) / rate)
        self.assertLess(result["at"] - start, 2 * size / rate)
        self.assertLess(written_at_one_second, 1.1 * rate + queue + 64 * 1024 + 4096)


class Corruption(unittest.TestCase):
    SIZE = 200_000

    def test_error_rate_corrupts_about_the_expected_count(self):
        payload = random_bytes(self.SIZE, 6)
        received, report = through_line(payload, error_rate=0.005, seed=11)
        self.assertEqual(len(received), self.SIZE)
        changed = differing_positions(payload, received)
        # Expected 1000 with a standard deviation near 32.
        self.assertGreater(len(changed), 800)
        self.assertLess(len(changed), 1200)
        self.assertEqual(report.corrupted, len(changed))
        self.assertEqual(report.corrupted_ab, len(changed))

    def test_same_seed_same_damage_whatever_the_chunking(self):
        payload = random_bytes(self.SIZE, 7)
        first, _ = through_line(payload, chunks=(4096,), error_rate=0.001, seed=42)
        second, _ = through_line(payload, chunks=(1, 100, 3000), error_rate=0.001, seed=42)
        other, _ = through_line(payload, error_rate=0.001, seed=43)
        self.assertNotEqual(first, payload)
        self.assertEqual(first, second)
        self.assertNotEqual(differing_positions(payload, first),
                            differing_positions(payload, other))

    def test_bursts_corrupt_runs_of_the_given_length(self):
        payload = random_bytes(self.SIZE, 8)
        received, report = through_line(payload, burst_rate=0.0005, burst_len=12, seed=5)
        changed = differing_positions(payload, received)
        self.assertEqual(report.corrupted, len(changed))
        runs = []
        for pos in changed:
            if runs and pos == runs[-1][1] + 1:
                runs[-1][1] = pos
            else:
                runs.append([pos, pos])
        # About 100 bursts; overlapping ones merge into longer runs.
        self.assertGreater(len(runs), 60)
        self.assertLess(len(runs), 140)
        for first, last in runs:
            if last < self.SIZE - 1:
                self.assertGreaterEqual(last - first + 1, 12, (first, last))

    def test_errors_dir_limits_corruption_to_one_direction(self):
        to_b, to_a = random_bytes(50_000, 9), random_bytes(50_000, 10)
        with h.LineSim(error_rate=0.01, errors_dir="ba") as line:
            a, b = open_end(line.a), open_end(line.b)
            try:
                writers = [Writer(a, to_b), Writer(b, to_a)]
                got_b = read_exactly(b, len(to_b))
                got_a = read_exactly(a, len(to_a))
                for w in writers:
                    w.join(20)
            finally:
                os.close(a)
                os.close(b)
        self.assertEqual(got_b, to_b)
        changed = differing_positions(to_a, got_a)
        self.assertGreater(len(changed), 0)
        self.assertEqual(line.report.corrupted_ab, 0)
        self.assertEqual(line.report.corrupted_ba, len(changed))


class Ending(unittest.TestCase):
    def assert_hung_up(self, fd):
        # A hung-up pty reads as end-of-file or EIO, and refuses writes.
        self.assertEqual(read_or_hangup(fd, 100), b"")
        with self.assertRaises(OSError) as caught:
            os.write(fd, b"x")
        self.assertEqual(caught.exception.errno, errno.EIO)

    def test_drop_after_bytes_delivers_exactly_that_many_then_hangs_up_both(self):
        payload = random_bytes(50_000, 12)
        line = h.LineSim(drop_after_bytes=20_000).start()
        a, b = open_end(line.a), open_end(line.b)
        try:
            writer = Writer(a, payload)
            received = read_exactly(b, len(payload))
            report = line.wait(20)
            writer.join(20)
            self.assertEqual(received, payload[:20_000])
            self.assertEqual(report.end, "drop-bytes")
            self.assertEqual(report.a_to_b + report.b_to_a, 20_000)
            self.assert_hung_up(a)
            self.assert_hung_up(b)
        finally:
            os.close(a)
            os.close(b)
            line.stop()

    def test_drop_counts_both_directions(self):
        line = h.LineSim(drop_after_bytes=1_000).start()
        a, b = open_end(line.a), open_end(line.b)
        try:
            os.write(a, bytes(600))
            self.assertEqual(len(read_exactly(b, 600)), 600)
            os.write(b, bytes(600))
            self.assertEqual(len(read_exactly(a, 600)), 400)
            report = line.wait(20)
            self.assertEqual((report.a_to_b, report.b_to_a, report.end), (600, 400, "drop-bytes"))
        finally:
            os.close(a)
            os.close(b)
            line.stop()

    def test_drop_after_seconds_and_time_limit_end_it(self):
        for options, end in (({"drop_after_seconds": 0.5}, "drop-seconds"),
                             ({"time_limit": 0.5}, "time-limit")):
            with self.subTest(end=end):
                start = time.monotonic()
                line = h.LineSim(**options).start()
                a = open_end(line.a)
                try:
                    report = line.wait(20)
                    self.assertGreaterEqual(time.monotonic() - start, 0.5)
                    self.assertEqual(report.end, end)
                    self.assertEqual(line.returncode, 0)
                    self.assert_hung_up(a)
                finally:
                    os.close(a)
                    line.stop()

    def test_runs_until_told_to_stop(self):
        with h.LineSim() as line:
            time.sleep(1.0)
            self.assertTrue(line.running())
        self.assertEqual(line.report.end, "signal")

    def test_bad_options_are_refused(self):
        for args in (["--rate", "fast"], ["--error-rate", "2"], ["--errors-dir", "up"],
                     ["--burst-len", "0"], ["--no-such-option", "1"], ["--rate"],
                     ["--gap-ms", "5"], ["--gap-every", "0", "--gap-ms", "5"],
                     ["--reader-chunk", "0"]):
            with self.subTest(args=args):
                done = subprocess.run([h.LINESIM] + args, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=10)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b"")


# Runs on a pty slave: waits until argv[2] bytes of input have arrived,
# writes 4000 bytes, flushes with the queue named by argv[1], then reports on
# standard error how much input survived the flush.
FLUSH_PROBE = """
import fcntl, os, select, struct, sys, termios, time
def waiting():
    return struct.unpack("i", fcntl.ioctl(0, termios.FIONREAD, bytes(4)))[0]
deadline = time.monotonic() + 10
while waiting() < int(sys.argv[2]):
    if time.monotonic() > deadline:
        sys.exit("only %d bytes of input arrived" % waiting())
    select.select([], [], [], 0.01)
os.write(1, bytes(4000))
termios.tcflush(1, getattr(termios, sys.argv[1]))
left = os.read(0, 100000) if select.select([0], [], [], 0.3)[0] else b""
sys.stderr.write(str(len(left)))
"""


class PtyFlushShim(unittest.TestCase):
    """The shim keeps output a peer has written; input flushes still work."""

    def test_flushes_on_a_pty_slave(self):
        for queue, input_left in (("TCIOFLUSH", 0), ("TCOFLUSH", 50), ("TCIFLUSH", 0)):
            with self.subTest(queue=queue), h.LineSim() as line:
                a = open_end(line.a)
                try:
                    os.write(a, bytes(50))  # waiting in b's input when the probe flushes
                    probe = h.on_tty(line.b, [h.PYTHON, "-c", FLUSH_PROBE, queue, "50"], cwd="/",
                                     env={"LD_PRELOAD": h.PTYFLUSH_SHIM}, timeout=20)
                    result = h.run(probe)
                    self.assertEqual(result.returncode, 0, h.describe(result))
                    self.assertEqual(result.stderr, str(input_left).encode(), h.describe(result))
                    self.assertEqual(len(read_exactly(a, 4000, timeout=5)), 4000)
                finally:
                    os.close(a)

    def test_other_descriptors_pass_through(self):
        # On a pipe the C library's own answer comes back: not a terminal.
        code = ("import os, termios\nr, w = os.pipe()\n"
                "try:\n    termios.tcflush(w, termios.TCOFLUSH)\n"
                "except termios.error as e:\n    print(e.args[0])\n")
        done = subprocess.run([h.PYTHON, "-c", code], stdout=subprocess.PIPE, timeout=20,
                              env=dict(os.environ, LD_PRELOAD=h.PTYFLUSH_SHIM))
        self.assertEqual(done.stdout.strip(), str(errno.ENOTTY).encode())


class WithLrzsz(unittest.TestCase):
    """The equipment together: lrzsz sz to rz over the line, shim preloaded."""

    def test_sz_to_rz(self):
        h.require_peers("sz", "rz")
        work = h.scratch_dir(self)
        source = h.make_random_file(work / "data.bin", 200_000, seed=13)
        received = h.make_dir(work / "rx")
        with h.LineSim(latency_ms=2) as line:
            sender, receiver = h.run_pair(h.lrzsz(line.a, "sz", "-q", source, cwd=work, timeout=60),
                                          h.lrzsz(line.b, "rz", "-q", cwd=received, timeout=60))
        self.assertEqual(sender.returncode, 0, h.describe(sender))
        self.assertEqual(receiver.returncode, 0, h.describe(receiver))
        h.assert_same_file(self, source, received / "data.bin")
        self.assertGreater(line.report.a_to_b, 200_000)
        self.assertGreater(line.report.b_to_a, 0)


class HarnessHelpers(unittest.TestCase):
    def test_transfer_log_lines(self):
        good = (("Z  23040  2400 bps  230 cps    0 errors     0 1024 FILE.ZIP -1\r\n",
                 ("Z", 23040, 2400, 230, 0, "FILE.ZIP")),
                ("E      0 38400 bps    0 cps   12 errors     0 1024  -1\r\n",
                 ("E", 0, 38400, 0, 12, "")),
                ("s 1048576 57600 bps 5606 cps    3 errors     0 1024 BIG.BIN -1\r\n",
                 ("s", 1048576, 57600, 5606, 3, "BIG.BIN")))
        for text, fields in good:
            with self.subTest(text=text):
                entry = h.parse_dszlog_line(text)
                self.assertEqual((entry.letter, entry.bytes, entry.bps, entry.cps, entry.errors,
                                  entry.name), fields)
        bad = ("Z 23040  2400 bps  230 cps    0 errors     0 1024 FILE.ZIP -1\r\n",   # column
               "Z  23040  2400 bps  230 cps    0 errors     0 1024 FILE.ZIP -1\n",     # no CR
               "Z  23040  2400 bps  230 cps    0 errors    0 1024 FILE.ZIP -1\r\n")   # fixed text
        for text in bad:
            with self.subTest(text=text), self.assertRaises(ValueError):
                h.parse_dszlog_line(text)

    def test_read_dszlog_needs_every_line_complete(self):
        work = h.scratch_dir(self)
        line = "x    128  9600 bps  128 cps    0 errors     0 1024 A.TXT -1\r\n"
        (work / "ok.log").write_bytes((line * 2).encode())
        self.assertEqual([e.name for e in h.read_dszlog(work / "ok.log")], ["A.TXT"] * 2)
        (work / "cut.log").write_bytes((line + line[:-2]).encode())
        with self.assertRaises(ValueError):
            h.read_dszlog(work / "cut.log")

    def test_made_files_have_the_size_asked_and_repeat_by_seed(self):
        work = h.scratch_dir(self)
        for make in (h.make_random_file, h.make_text_file):
            with self.subTest(make=make.__name__):
                first = make(work / "one", 70_001, seed=3).read_bytes()
                again = make(work / "two", 70_001, seed=3).read_bytes()
                other = make(work / "three", 70_001, seed=4).read_bytes()
                self.assertEqual(len(first), 70_001)
                self.assertEqual(first, again)
                self.assertNotEqual(first, other)
        text = (work / "one").read_bytes()
        self.assertTrue(all(32 <= c < 127 or c == 10 for c in text))
        self.assertIsNotNone(h.first_difference(work / "one", work / "three"))
        self.assertIsNone(h.first_difference(work / "one", work / "two"))


if __name__ == "__main__":
    unittest.main()
