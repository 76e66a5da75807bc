"""A real terminal for the integration tests: a tmux server of its own (its
own socket, so tests running side by side never share one) with one window
of a given size, running bash without start-up files and with the prompt
"PROMPT$ " in a given locale.

    with TmuxTerminal(work, lang="C.UTF-8") as term:
        term.run_script(work / "run.sh")       # typed into the shell
        term.wait_for(lambda screen: "PROMPT$" in screen[-1], timeout=30)
        screen = term.capture()                # rows as text
        cells = term.capture_cells()           # rows of Cell(ch, fg, bg)
        term.cursor()                          # (visible, column, row)

capture_cells reads the colours of `capture-pane -e`: fg and bg are the SGR
numbers in effect for the cell (30..37, 90..97 and 40..47, 100..107; None
for the terminal's default colour).
"""

import dataclasses
import os
import re
import shlex
import shutil
import subprocess
import time
import uuid

PROMPT = "PROMPT$ "
TMUX = shutil.which("tmux") or "/usr/bin/tmux"


@dataclasses.dataclass(frozen=True)
class Cell:
    ch: str
    fg: int
    bg: int


_SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def parse_cells(text):
    """Rows of Cells from a `capture-pane -p -e` text. The colours carry on
    from one row to the next, as tmux writes only the changes."""
    fg = bg = None
    rows = []
    for line in text.split("\n"):
        row = []
        at = 0
        for match in _SGR.finditer(line):
            row += [Cell(ch, fg, bg) for ch in line[at:match.start()]]
            at = match.end()
            fg, bg = _apply_sgr(match.group(1), fg, bg)
        row += [Cell(ch, fg, bg) for ch in line[at:]]
        rows.append(row)
    if rows and not rows[-1]:
        rows.pop()
    return rows


def _apply_sgr(params, fg, bg):
    numbers = [int(p) if p else 0 for p in re.split(r"[;:]", params)]
    i = 0
    while i < len(numbers):
        n = numbers[i]
        if n == 0:
            fg = bg = None
        elif 30 <= n <= 37 or 90 <= n <= 97:
            fg = n
        elif n == 39:
            fg = None
        elif 40 <= n <= 47 or 100 <= n <= 107:
            bg = n
        elif n == 49:
            bg = None
        elif n in (38, 48):
            # 256 colours or RGB: not one of the 16, kept as a marker.
            skip = 2 if numbers[i + 1:i + 2] == [5] else 4
            if n == 38:
                fg = ("extended", tuple(numbers[i:i + 1 + skip]))
            else:
                bg = ("extended", tuple(numbers[i:i + 1 + skip]))
            i += skip
        i += 1
    return fg, bg


class TmuxTerminal:
    """One tmux server and window; see the module description."""

    def __init__(self, cwd, lang, cols=80, rows=25):
        self.cwd = str(cwd)
        self.lang = lang
        self.cols = cols
        self.rows = rows
        self.socket = f"krt-test-{os.getpid()}-{uuid.uuid4().hex[:10]}"
        self.target = "krt:0.0"
        self.started = False
        self.socket_path = None

    def tmux(self, *args, check=True):
        env = dict(os.environ)
        env.pop("TMUX", None)
        env.pop("TMUX_PANE", None)
        # The server keeps UTF-8 in its panes whatever the shell's locale.
        env["LANG"] = "C.UTF-8"
        env.pop("LC_ALL", None)
        env.pop("LC_CTYPE", None)
        result = subprocess.run([TMUX, "-u", "-L", self.socket, "-f", "/dev/null", *args],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, timeout=20)
        if check and result.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(args)}: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode("utf-8", errors="replace")

    def start(self, timeout=20):
        shell_env = ["env", "-u", "LC_ALL", "-u", "LC_CTYPE", "-u", "PROMPT_COMMAND",
                     f"LANG={self.lang}", f"PS1={PROMPT}", "HISTFILE=/dev/null"]
        shell = " ".join(shlex.quote(word) for word in
                         shell_env + ["bash", "--norc", "--noprofile"])
        self.tmux("new-session", "-d", "-s", "krt", "-x", str(self.cols), "-y", str(self.rows),
                  "-c", self.cwd, shell)
        self.started = True
        self.socket_path = self.tmux("display-message", "-p", "-t", self.target,
                                     "#{socket_path}").strip()
        size = self.tmux("display-message", "-p", "-t", self.target,
                         "#{pane_width}x#{pane_height}").strip()
        if size != f"{self.cols}x{self.rows}":
            raise RuntimeError(f"tmux made a pane of {size}, not {self.cols}x{self.rows}")
        if not self.wait_for(lambda screen: any(row.startswith(PROMPT.rstrip()) for row in screen),
                             timeout):
            raise RuntimeError(f"the shell showed no prompt:\n{self.show()}")
        return self

    def close(self):
        if self.started:
            self.started = False
            self.tmux("kill-server", check=False)
            # The server leaves its socket behind.
            if self.socket_path:
                try:
                    os.unlink(self.socket_path)
                except FileNotFoundError:
                    pass

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.close()
            raise

    def __exit__(self, *exc):
        self.close()
        return False

    def type_line(self, text):
        """Types a line into the shell and presses Enter."""
        self.tmux("send-keys", "-t", self.target, "-l", text)
        self.tmux("send-keys", "-t", self.target, "Enter")

    def run_script(self, path):
        self.type_line("sh " + shlex.quote(str(path)))

    def key(self, name):
        """Presses a key by its tmux name ("Escape", "C-c")."""
        self.tmux("send-keys", "-t", self.target, name)

    def capture_text(self, escapes=False):
        args = ["capture-pane", "-p", "-t", self.target]
        if escapes:
            args.append("-e")
        return self.tmux(*args)

    def capture(self):
        """The screen as rows of text (trailing blanks cut, as tmux gives them),
        always `rows` of them."""
        rows = self.capture_text().split("\n")[:self.rows]
        return rows + [""] * (self.rows - len(rows))

    def capture_cells(self):
        return parse_cells(self.capture_text(escapes=True))

    def cursor(self):
        """(cursor visible, column, row) of the pane."""
        flag, x, y = self.tmux("display-message", "-p", "-t", self.target,
                               "#{cursor_flag} #{cursor_x} #{cursor_y}").split()
        return flag == "1", int(x), int(y)

    def wait_for(self, predicate, timeout, interval=0.1):
        """Polls the screen until predicate(rows) is true; False when it is
        not in time."""
        deadline = time.monotonic() + timeout
        while True:
            if predicate(self.capture()):
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(interval)

    def show(self):
        """The screen for an assertion message."""
        return "\n".join(f"{i:2d}|{row}" for i, row in enumerate(self.capture()))
