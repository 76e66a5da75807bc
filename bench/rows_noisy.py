"""Noisy-line rows: every letter between two krtline processes (x, y, b, g,
SEAlink with and without Overdrive, ZMODEM) beside lrzsz's sx -> rx,
sb -> rb and sz -> rz on the same line. Run with --error-rates (see
run_bench.py); only when named with --rows noisy.

lrzsz has no YMODEM-G receiver and no SEAlink: read those rows against
lrzsz's sb -> rb and sz -> rz. YMODEM-G has no retry: a damaged block ends
the transfer on a noisy line."""

from row_types import Krtline, Lrzsz, Row

DEFAULT = False

KINDS = ("random",)


def krt(*words):
    return Krtline("speed", "{speed}", *words)


ROWS = [
    Row("krtline sz -> krtline rz", "zmodem", sender=krt("sz", "{file}"), receiver=krt("rz"), kinds=KINDS),
    Row("lrzsz sz -> rz", "zmodem", sender=Lrzsz("sz", "-q", "{file}"),
        receiver=Lrzsz("rz", "-q", "-y"), kinds=KINDS),
    Row("krtline ss -> krtline rs", "sealink", sender=krt("ss", "{file}"), receiver=krt("rs"), kinds=KINDS),
    Row("krtline o ss -> krtline o rs (Overdrive)", "sealink", sender=krt("o", "ss", "{file}"),
        receiver=krt("o", "rs"), kinds=KINDS),
    Row("krtline sb -> krtline rb", "ymodem", sender=krt("sb", "{file}"), receiver=krt("rb"), kinds=KINDS),
    Row("lrzsz sb -> rb", "ymodem", sender=Lrzsz("sb", "-q", "{file}"),
        receiver=Lrzsz("rb", "-q"), kinds=KINDS),
    Row("krtline sg -> krtline rg", "ymodem-g", sender=krt("sg", "{file}"), receiver=krt("rg"), kinds=KINDS),
    Row("krtline sy -> krtline ry", "xmodem-1k", sender=krt("sy", "{file}"),
        receiver=krt("ry", "GOT.BIN"), kinds=KINDS, received="GOT.BIN", padded=True),
    Row("krtline sx -> krtline rx", "xmodem", sender=krt("sx", "{file}"),
        receiver=krt("rx", "GOT.BIN"), kinds=KINDS, received="GOT.BIN", padded=True),
    Row("lrzsz sx -> rx -c", "xmodem", sender=Lrzsz("sx", "-q", "{file}"),
        receiver=Lrzsz("rx", "-q", "-c", "{name}"), kinds=KINDS, padded=True),
]
