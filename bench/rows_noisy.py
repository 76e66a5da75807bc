"""Noisy-line rows: ZMODEM, SEAlink and YMODEM batch between two krtline
processes beside lrzsz's sz -> rz and sb -> rb, on the same line. Run with
--error-rates (see run_bench.py); only when named with --rows noisy."""

from row_types import Krtline, Lrzsz, Row

DEFAULT = False

ROWS = [
    Row("krtline sz -> krtline rz", "zmodem", sender=Krtline("speed", "{speed}", "sz", "{file}"),
        receiver=Krtline("speed", "{speed}", "rz"), kinds=("random",)),
    Row("lrzsz sz -> rz", "zmodem", sender=Lrzsz("sz", "-q", "{file}"),
        receiver=Lrzsz("rz", "-q", "-y"), kinds=("random",)),
    Row("krtline ss -> krtline rs", "sealink", sender=Krtline("speed", "{speed}", "ss", "{file}"),
        receiver=Krtline("speed", "{speed}", "rs"), kinds=("random",)),
    Row("krtline sb -> krtline rb", "ymodem", sender=Krtline("speed", "{speed}", "sb", "{file}"),
        receiver=Krtline("speed", "{speed}", "rb"), kinds=("random",)),
    Row("lrzsz sb -> rb", "ymodem", sender=Lrzsz("sb", "-q", "{file}"),
        receiver=Lrzsz("rb", "-q"), kinds=("random",)),
]
