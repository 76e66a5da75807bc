"""krtline's start-up: usage, argument and port errors with their exit codes,
the start-up lines on a real line, and the closing text reaching the remote."""

import os
import select
import subprocess
import time
import tty
import unittest

import harness as h

BANNER = b"KRT v3.01, multi-purpose SEALink/Xmodem/Ymodem/Zmodem protocol driver.\n"
MULTITASKER = b"Multitasker: none detected\n"
CLOSING_NONE = b"\r\nKRT: Done. 0 file(s) transferred.\r\n"


def run_krtline(*words, env=None, cwd=None, timeout=30):
    full_env = dict(os.environ)
    full_env.pop("DSZLOG", None)
    full_env.update(env or {})
    return subprocess.run([h.KRTLINE, *map(str, words)], env=full_env, cwd=cwd,
                          capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)


class ReadEnd:
    """The far end of the line, read in raw mode, with arrival times."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        self.data = b""
        self.first_at = None

    def read_until(self, text, timeout):
        end = time.monotonic() + timeout
        while text not in self.data and time.monotonic() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    break
                if chunk and self.first_at is None:
                    self.first_at = time.monotonic()
                self.data += chunk
        return text in self.data

    def close(self):
        os.close(self.fd)


class UsageAndArguments(unittest.TestCase):
    def test_cases(self):
        usage = (BANNER + MULTITASKER + b"  Usage:\n\n   KRT  [options] command filename(s)\n\n"
                 b"  Perform RTFM for more info.\n")
        cases = [
            # words, env, exit code, texts expected on standard output
            ((), {}, 1, [usage]),
            (("--help",), {}, 0, [usage]),
            (("port", "1", "-h", "sz"), {}, 0, [usage]),
            (("sq",), {}, 255, [b"\n! Unknown protocol 'q'\n"]),
            (("port",), {}, 1, [b'Bad argument for switch "port"!\n']),
            (("sz",), {}, 255, [b"\n!  Don't know what file(s) to send, aborting\n"]),
            (("xyz", "rz"), {}, 255, [b"\n! Can't figure out option `xyz'!\n"]),
            (("port", "1", "rx", "f"), {"KRT_COM1": "/nonexistent/tty"}, 255,
             [b"\n! Can't initialize FOSSIL driver!\n"]),
            (("port", "3", "rz"), {"KRT_COM3": "tcp:127.0.0.1:1"}, 255,
             [b"\n! Can't initialize FOSSIL driver!\n"]),
        ]
        for words, env, code, texts in cases:
            with self.subTest(words=words):
                result = run_krtline(*words, env=env)
                self.assertEqual(result.returncode, code, result.stdout)
                for text in texts:
                    self.assertIn(text, result.stdout)
                self.assertTrue(result.stdout.startswith(BANNER + MULTITASKER), result.stdout)

    def test_version_is_the_banner_line_alone(self):
        result = run_krtline("--version")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, BANNER)


class StartUpOnALine(unittest.TestCase):
    def test_receive_without_name_ends_with_closing_text(self):
        with h.LineSim(time_limit=60) as line:
            far = ReadEnd(line.b)
            started = time.monotonic()
            result = run_krtline("port", "1", "speed", "38400", "rx", env={"KRT_COM1": line.a})
            self.assertTrue(far.read_until(CLOSING_NONE, 5), far.data)
            far.close()
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stdout,
                         BANNER + MULTITASKER +
                         b"COM1, 38400 bps, DCD detect enable, Keep DTR - [ESC] aborts.\n"
                         b"Must give filename for Xmodem/Ymodem receive!\n" + CLOSING_NONE)
        # The closing text leaves after a pause of one second.
        self.assertGreaterEqual(far.first_at - started, 0.9)
        self.assertEqual(far.data, CLOSING_NONE)

    def test_no_rate_given(self):
        with h.LineSim(time_limit=60) as line:
            result = run_krtline("port", "1", "speed", "0", "line", "0", "rx",
                                 env={"KRT_COM1": line.a})
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith(
            b"\n! You must specify a value for either line or speed!\n"), result.stdout)

    def test_switches_shown_in_start_up_line(self):
        with h.LineSim(time_limit=60) as line:
            result = run_krtline("port", "1", "speed", "19200", "D", "d", "q", "rx",
                                 env={"KRT_COM1": line.a})
        self.assertIn(b"COM1, 19200 bps, DCD detect disable, Drop DTR - [ESC] aborts.\n",
                      result.stdout)

    def test_unopenable_log_and_send_list(self):
        work = h.scratch_dir(self)
        with h.LineSim(time_limit=60) as line:
            env = {"KRT_COM1": line.a, "DSZLOG": str(work / "missing" / "dsz.log")}
            result = run_krtline("port", "1", "speed", "9600", "rz", env=env, cwd=work)
            self.assertEqual(result.returncode, 255)
            self.assertIn(b"Can't open " + str(work / "missing" / "dsz.log").encode() + b"!",
                          result.stdout)
            result = run_krtline("port", "1", "speed", "9600", "sz", "@nolist.lst",
                                 env={"KRT_COM1": line.a}, cwd=work)
            self.assertEqual(result.returncode, 255)
            self.assertIn(b"\n! Can't open nolist.lst!\n", result.stdout)

    def test_line_on_standard_input_and_output(self):
        """With the line on stdio the display moves to standard error."""
        with h.LineSim(time_limit=60) as line:
            far = ReadEnd(line.b)
            with open(line.a, "r+b", buffering=0) as end:
                result = subprocess.run([h.KRTLINE, "port", "1", "speed", "9600", "rx"],
                                        env=dict(os.environ, KRT_COM1="-"), stdin=end,
                                        stdout=end, stderr=subprocess.PIPE, timeout=30)
            self.assertTrue(far.read_until(CLOSING_NONE, 5), far.data)
            far.close()
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(BANNER), result.stderr)
        self.assertEqual(far.data, CLOSING_NONE)


if __name__ == "__main__":
    unittest.main()
