"""Block protocol rows: XMODEM-1K, YMODEM batch with 1K blocks,
YMODEM-G and SEAlink, krtline against itself and against lrzsz where lrzsz has
the protocol, with lrzsz against itself beside them so that `--rows block`
alone holds every reference (rows_lrzsz.py repeats two of those rows under
its own families; do not load both modules into one table).

Which program sends and receives what:
    XMODEM-1K          krtline sy / ry        lrzsz sx -k / rx -c
                       (letter y: 1K blocks, no header block, one file)
    YMODEM batch, 1K   krtline sb / rb        lrzsz sb -k / rb
    YMODEM-G           krtline sg / rg        lrzsz sb -k answers a 'G'; lrzsz
                                              has no YMODEM-G receiver, so
                                              lrzsz sb -k -> krtline rg is its figure
    SEAlink            krtline ss / rs, and o ss / o rs (Overdrive); no lrzsz

krtline sb sends the file name in lower case, and lrzsz rb keeps it so.

The SEAlink rows run on a line without latency and again, as the latency
family, with 100 ms one-way latency, where the window and Overdrive have to
keep the line busy across the round trip. The other rows have the 2 ms that
lrzsz's rx and rb need (they purge their input right after an ACK).

XMODEM-CRC with 128-byte blocks has no row: it waits for the answer to each
of 8192 blocks, so 1 MiB unthrottled takes longer than the runner's 60 s
limit there (measured: all four pairings timed out), and at 100 ms latency
it needs about 27 minutes on any line.

    bench/run_bench.py --build build --rows block --rates 9600,38400,115200,0 \\
        --jobs 48 --name block
"""

from row_types import Krtline, Lrzsz, Row

KINDS = ("random", "text")
LATENCY = 100


def krt(*words):
    return Krtline("speed", "{speed}", *words)


def sealink_rows(family, prefix, latency_ms):
    return [
        Row(prefix + "krtline ss -> krtline rs", family, sender=krt("ss", "{file}"),
            receiver=krt("rs"), kinds=KINDS, latency_ms=latency_ms),
        Row(prefix + "krtline o ss -> krtline o rs (Overdrive)", family,
            sender=krt("o", "ss", "{file}"), receiver=krt("o", "rs"), kinds=KINDS,
            latency_ms=latency_ms),
    ]


ROWS = [
    # XMODEM-1K
    Row("lrzsz sx -k -> rx -c", "xmodem-1k", sender=Lrzsz("sx", "-q", "-k", "{file}"),
        receiver=Lrzsz("rx", "-q", "-c", "{name}"), kinds=KINDS, padded=True),
    Row("krtline sy -> krtline ry", "xmodem-1k", sender=krt("sy", "{file}"),
        receiver=krt("ry", "GOT.BIN"), kinds=KINDS, received="GOT.BIN", padded=True),
    Row("krtline sy -> lrzsz rx -c", "xmodem-1k", sender=krt("sy", "{file}"),
        receiver=Lrzsz("rx", "-q", "-c", "{name}"), kinds=KINDS, padded=True),
    Row("lrzsz sx -k -> krtline ry", "xmodem-1k", sender=Lrzsz("sx", "-q", "-k", "{file}"),
        receiver=krt("ry", "GOT.BIN"), kinds=KINDS, received="GOT.BIN", padded=True),
    # YMODEM batch with 1024-byte blocks
    Row("lrzsz sb -k -> rb", "ymodem", sender=Lrzsz("sb", "-q", "-k", "{file}"),
        receiver=Lrzsz("rb", "-q"), kinds=KINDS, received="{name}"),
    Row("krtline sb -> krtline rb", "ymodem", sender=krt("sb", "{file}"), receiver=krt("rb"),
        kinds=KINDS, received="{name}"),
] + [
    Row("krtline sb -> lrzsz rb", "ymodem", sender=krt("sb", "{file}"),
        receiver=Lrzsz("rb", "-q"), kinds=(kind,), received=name)
    for kind, name in (("random", "random.bin"), ("text", "text.txt")) if kind in KINDS
] + [
    Row("lrzsz sb -k -> krtline rb", "ymodem", sender=Lrzsz("sb", "-q", "-k", "{file}"),
        receiver=krt("rb"), kinds=KINDS, received="{name}"),
    # YMODEM-G: lrzsz has the sender only
    Row("krtline sg -> krtline rg", "ymodem-g", sender=krt("sg", "{file}"), receiver=krt("rg"),
        kinds=KINDS, received="{name}"),
    Row("lrzsz sb -k -> krtline rg", "ymodem-g", sender=Lrzsz("sb", "-q", "-k", "{file}"),
        receiver=krt("rg"), kinds=KINDS, received="{name}"),
] + sealink_rows("sealink", "", 0) + sealink_rows("latency", "latency: ", LATENCY)
