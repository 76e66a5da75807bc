"""XMODEM, YMODEM-1K, YMODEM-G and SEAlink rows: krtline against itself and
against lrzsz where lrzsz has the protocol. The lrzsz-against-itself
references are in rows_lrzsz.py (sx -k -> rx -c, sb -k -> rb) and here
(sx -> rx -c for 128-byte XMODEM-CRC).

The *-latency rows run on a line with 100 ms one-way latency, where
SEAlink's window and Overdrive are meant to beat XMODEM-CRC's stop-and-wait.
Run them on their own with a small file:

    bench/run_bench.py --rows block --only latency --size 65536 --name block-latency
"""

from row_types import Krtline, Lrzsz, Row

KINDS = ("random",)
LATENCY = 100


def krt(*words):
    return Krtline("speed", "{speed}", *words)


ROWS = [
    # XMODEM-CRC, 128-byte blocks
    Row("lrzsz sx -> rx -c", "xmodem", sender=Lrzsz("sx", "-q", "{file}"),
        receiver=Lrzsz("rx", "-q", "-c", "{name}"), kinds=KINDS, padded=True),
    Row("krtline sx -> krtline rx", "xmodem", sender=krt("sx", "{file}"),
        receiver=krt("rx", "GOT.BIN"), kinds=KINDS, received="GOT.BIN", padded=True),
    Row("krtline sx -> lrzsz rx -c", "xmodem", sender=krt("sx", "{file}"),
        receiver=Lrzsz("rx", "-q", "-c", "{name}"), kinds=KINDS, padded=True),
    Row("lrzsz sx -> krtline rx", "xmodem", sender=Lrzsz("sx", "-q", "{file}"),
        receiver=krt("rx", "GOT.BIN"), kinds=KINDS, received="GOT.BIN", padded=True),
    # YMODEM batch with 1024-byte blocks
    Row("krtline sb -> krtline rb", "ymodem", sender=krt("sb", "{file}"), receiver=krt("rb"),
        kinds=KINDS, received="{name}"),
    Row("krtline sb -> lrzsz rb", "ymodem", sender=krt("sb", "{file}"),
        receiver=Lrzsz("rb", "-q"), kinds=KINDS, received="random.bin"),  # sent in lower case
    Row("lrzsz sb -k -> krtline rb", "ymodem", sender=Lrzsz("sb", "-q", "-k", "{file}"),
        receiver=krt("rb"), kinds=KINDS, received="{name}"),
    # YMODEM-G: lrzsz has the sender only
    Row("krtline sg -> krtline rg", "ymodem-g", sender=krt("sg", "{file}"), receiver=krt("rg"),
        kinds=KINDS, received="{name}"),
    Row("lrzsz sb -k -> krtline rg", "ymodem-g", sender=Lrzsz("sb", "-q", "-k", "{file}"),
        receiver=krt("rg"), kinds=KINDS, received="{name}"),
    # SEAlink (no lrzsz counterpart), window from the line rate
    Row("krtline ss -> krtline rs", "sealink", sender=krt("ss", "{file}"), receiver=krt("rs"),
        kinds=KINDS, received="{name}"),
    Row("krtline o ss -> krtline o rs (Overdrive)", "sealink", sender=krt("o", "ss", "{file}"),
        receiver=krt("o", "rs"), kinds=KINDS, received="{name}"),
    # 100 ms one-way latency
    Row("latency: krtline sx -> krtline rx", "latency", sender=krt("sx", "{file}"),
        receiver=krt("rx", "GOT.BIN"), kinds=KINDS, received="GOT.BIN", padded=True,
        latency_ms=LATENCY),
    Row("latency: lrzsz sx -> rx -c", "latency", sender=Lrzsz("sx", "-q", "{file}"),
        receiver=Lrzsz("rx", "-q", "-c", "{name}"), kinds=KINDS, padded=True, latency_ms=LATENCY),
    Row("latency: krtline ss -> krtline rs", "latency", sender=krt("ss", "{file}"),
        receiver=krt("rs"), kinds=KINDS, received="{name}", latency_ms=LATENCY),
    Row("latency: krtline o ss -> krtline o rs (Overdrive)", "latency",
        sender=krt("o", "ss", "{file}"), receiver=krt("o", "rs"), kinds=KINDS,
        received="{name}", latency_ms=LATENCY),
]
