"""krt2 rows: its ZMODEM and YMODEM-1K batch sender and receiver against
krtline, beside krtline's own pair and lrzsz's on the same lines, so one run
compares them:

    bench/run_bench.py --build build --rows krt2 --rates 38400,115200,0 --jobs 8 --name krt2

Targets: at the rated speeds krt2 reaches at least the efficiency of lrzsz
in the same run; unthrottled, krt2's ZMODEM sender moves at least as many
bytes per second as sz (its blocks of 4096 bytes leave with asynchronous
writes while the next is prepared).
"""

from row_types import Krt2, Krtline, Lrzsz, Row


def krt(*words):
    # q: no closing text to the remote (lrzsz sends none either).
    return Krtline("speed", "{speed}", "q", *words)


def krt2(*words):
    # Its port is set to the rate when a 16-bit word names it (a pseudo-
    # terminal then runs at it, as a UART would); "line" carries the rate
    # for its estimates and log either way.
    return Krt2("line", "{speed}", "speed", "{rate16}", "q", *words)


ROWS = [
    Row("lrzsz sz -> lrzsz rz", "zmodem", sender=Lrzsz("sz", "-q", "{file}"),
        receiver=Lrzsz("rz", "-q", "-y")),
    Row("krtline sz -> krtline rz", "zmodem", sender=krt("sz", "{file}"), receiver=krt("rz")),
    Row("krt2 sz -> krtline rz", "zmodem", sender=krt2("sz", "{file}"), receiver=krt("rz")),
    Row("krtline sz -> krt2 rz", "zmodem", sender=krt("sz", "{file}"), receiver=krt2("rz")),
    Row("lrzsz sb -> lrzsz rb", "ymodem", sender=Lrzsz("sb", "-k", "-q", "{file}"),
        receiver=Lrzsz("rb", "-q")),
    Row("krt2 sb -> krtline rb", "ymodem", sender=krt2("sb", "{file}"), receiver=krt("rb")),
    Row("krtline sb -> krt2 rb", "ymodem", sender=krt("sb", "{file}"), receiver=krt2("rb")),
]
