"""What a benchmark row is, for the rows modules that run_bench.py loads.

A rows module is bench/rows_<something>.py defining ROWS, a list of Row:

    from row_types import Row, Krtline, Krt2, Lrzsz, OnTty

    ROWS = [
        Row("sz -> rz", "zmodem", sender=Lrzsz("sz", "{file}"), receiver=Lrzsz("rz")),
        Row("krtline sz -> lrzsz rz", "zmodem",
            sender=Krtline("speed", "{speed}", "sz", "{file}"), receiver=Lrzsz("rz")),
    ]

Row(label, family, sender, receiver, kinds=("random", "text"), received="{name}",
    padded=False, latency_ms=2)
    label       names the row in the table (unique within its family)
    family      protocol family; the table is ordered by it
    sender      the End on line end a, started in the directory holding the file
    receiver    the End on line end b, started in an empty directory
    kinds       the files the row moves: "random" (RANDOM.BIN, random bytes)
                and/or "text" (TEXT.TXT, printable lines)
    received    path of the received file relative to the receiver's directory
    padded      the receiver may append ^Z padding (XMODEM): the file must
                start with the source and the rest must be ^Z
    latency_ms  one-way line latency; lrzsz's rx and rb purge their input
                right after an ACK, so a line needs a couple of ms

Ends
    Krtline(*words)        krtline, KRT_COM1 = its line, DSZLOG = a log in the
                           run's work directory; "port 1" is added in front
    Krt2(*words)           krt2, the same way
    Lrzsz(program, *args)  an lrzsz program on its line, flush shim preloaded
    OnTty(*argv)           any other program with standard input and output on
                           its line

Words and arguments may hold these placeholders:
    {file}      the source file (absolute path)     {name}   its file name
    {rxdir}     the receiver's directory
    {rate}      the line rate in bits per second, 0 when unthrottled
    {speed}     a value for krtline's 16-bit "speed" option: the line rate
                when it fits, otherwise (unthrottled, 115200) 57600
    {rate16}    the line rate when a 16-bit rate word names it, otherwise 0:
                krt2 sets any such rate on its port (a pseudo-terminal then
                runs at it), so faster lines get none
    {python}    /usr/bin/python3                    {pyxmodem} the python3-xmodem driver
"""

import dataclasses
import os
import shutil

SPEED_WHEN_TOO_FAST = 57600


@dataclasses.dataclass(frozen=True)
class Context:
    """Values for the placeholders of one run."""
    file: str
    name: str
    rxdir: str
    rate: int
    python: str
    pyxmodem: str

    @property
    def speed(self):
        return self.rate if 0 < self.rate <= 65535 else SPEED_WHEN_TOO_FAST

    @property
    def rate16(self):
        return self.rate if 0 < self.rate <= 65535 else 0

    def fill(self, word):
        return str(word).format(file=self.file, name=self.name, rxdir=self.rxdir,
                                rate=self.rate, speed=self.speed, rate16=self.rate16,
                                python=self.python, pyxmodem=self.pyxmodem)


class Krtline:
    def __init__(self, *words):
        self.words = words

    def missing(self, h):
        return None if h.KRTLINE and os.path.isfile(h.KRTLINE) else "krtline not built"

    def peer(self, h, line, ctx, cwd, log, timeout):
        return h.krtline(line, *[ctx.fill(w) for w in self.words], cwd=cwd, log=log,
                         timeout=timeout)


class Krt2:
    """krt2 on COM1 as krtline is (KRT_COM1, DSZLOG, "port 1" in front)."""

    def __init__(self, *words):
        self.words = words

    def missing(self, h):
        return None if h.KRT2 and os.path.isfile(h.KRT2) else "krt2 not built"

    def peer(self, h, line, ctx, cwd, log, timeout):
        return h.krt2(line, *[ctx.fill(w) for w in self.words], cwd=cwd, log=log, timeout=timeout)


class Lrzsz:
    def __init__(self, program, *args):
        self.program = program
        self.args = args

    def missing(self, h):
        return None if shutil.which(self.program) else f"{self.program} not installed"

    def peer(self, h, line, ctx, cwd, log, timeout):
        return h.lrzsz(line, self.program, *[ctx.fill(a) for a in self.args], cwd=cwd,
                       timeout=timeout)


class OnTty:
    def __init__(self, *argv):
        self.argv = argv

    def missing(self, h):
        return None

    def peer(self, h, line, ctx, cwd, log, timeout):
        return h.on_tty(line, [ctx.fill(a) for a in self.argv], cwd=cwd, timeout=timeout)


@dataclasses.dataclass(frozen=True)
class Row:
    label: str
    family: str
    sender: object
    receiver: object
    kinds: tuple = ("random", "text")
    received: str = "{name}"
    padded: bool = False
    latency_ms: float = 2
