"""lrzsz against itself: the reference rows the other rows are read against."""

from row_types import Lrzsz, Row

ROWS = [
    Row("lrzsz sz -> rz", "zmodem", sender=Lrzsz("sz", "-q", "{file}"),
        receiver=Lrzsz("rz", "-q", "-y")),
    Row("lrzsz sx -k -> rx -c", "xmodem", sender=Lrzsz("sx", "-q", "-k", "{file}"),
        receiver=Lrzsz("rx", "-q", "-c", "{name}"), padded=True),
    Row("lrzsz sb -k -> rb", "ymodem", sender=Lrzsz("sb", "-q", "-k", "{file}"),
        receiver=Lrzsz("rb", "-q")),
]
