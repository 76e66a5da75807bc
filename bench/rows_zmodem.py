"""ZMODEM rows: krtline and lrzsz's sz and rz in the four pairings, and
krtline with its run-length coding ("Zmodem/Compress", the Z switch). The
lrzsz pair is here too, so one run of this module compares all of them on
the same lines:

    bench/run_bench.py --build build --rows zmodem --jobs 48 --name zmodem

Targets: at every rate a krtline pairing reaches at least the efficiency of
sz -> rz on random data, Zmodem/Compress moves text faster than the line
rate (efficiency above 1), and unthrottled krtline moves at least as many
bytes per second as lrzsz.
"""

from row_types import Krtline, Lrzsz, Row


def krt(*words):
    # q: no closing text to the remote, which krtline sends after a pause of
    # one second; lrzsz sends none either.
    return Krtline("speed", "{speed}", "q", *words)


ROWS = [
    Row("lrzsz sz -> lrzsz rz", "zmodem", sender=Lrzsz("sz", "-q", "{file}"),
        receiver=Lrzsz("rz", "-q", "-y")),
    Row("krtline sz -> krtline rz", "zmodem", sender=krt("sz", "{file}"), receiver=krt("rz")),
    # This side sends names in lower case; rz keeps them.
    Row("krtline sz -> lrzsz rz", "zmodem", sender=krt("sz", "{file}"),
        receiver=Lrzsz("rz", "-q", "-y"), kinds=("random",), received="random.bin"),
    Row("krtline sz -> lrzsz rz", "zmodem", sender=krt("sz", "{file}"),
        receiver=Lrzsz("rz", "-q", "-y"), kinds=("text",), received="text.txt"),
    Row("lrzsz sz -> krtline rz", "zmodem", sender=Lrzsz("sz", "-q", "{file}"), receiver=krt("rz")),
    Row("krtline Z sz -> krtline rz (Zmodem/Compress)", "zmodem", sender=krt("Z", "sz", "{file}"),
        receiver=krt("rz")),
]
