"""Files past 2 and 4 GiB over an unthrottled line, for the large-file test
and the large-file benchmark (bench/large_files.py).

The file to send is sparse: it costs no disk, and its only data are marks
where a misplaced offset would show (the start, just below 2 GiB, the last
bytes). The received file is real disk, so a case checks the free space
first and the caller removes it as soon as it is compared.

The line is a pseudo-terminal pair without a rate: one program on the
master (krtline as "fd:N", another program through a shell that points its
standard input and output there), the other on the slave. This process
keeps the slave open while they run, so the master never reads as hung up
before the slave's program has opened it.
"""

import contextlib
import filecmp
import os
import pathlib
import pty
import shutil
import subprocess
import tty

import harness as h

GIB = 1 << 30
SIZES = {
    "2 GiB + 1": 2 * GIB + 1,
    "4 GiB - 1": 4 * GIB - 1,
    "4 GiB + 10": 4 * GIB + 10,
}
# What a receiver may need beside the file: the program's margin and room
# for whatever else runs on the machine.
SPARE_BYTES = GIB


def mark_offsets(size):
    return (0, 2 * GIB - 64, size - 16)


def make_sparse(path, size):
    """A sparse file of `size` bytes holding "@offset@" at each mark."""
    path = pathlib.Path(path)
    with open(path, "wb") as f:
        f.truncate(size)
        for at in mark_offsets(size):
            f.seek(at)
            f.write(f"@{at}@".encode())
    return path


def same_file(a, b):
    """True when both files hold the same bytes (cmp reads them at disk speed)."""
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    return subprocess.run(["cmp", "-s", str(a), str(b)]).returncode == 0 if shutil.which("cmp") \
        else filecmp.cmp(a, b, shallow=False)


def room_for(directory, size):
    """Whether the file system of `directory` holds a received copy of `size`."""
    return shutil.disk_usage(directory).free >= size + SPARE_BYTES


@contextlib.contextmanager
def pty_pair():
    """(master descriptor, slave path) of a raw pseudo-terminal pair."""
    master, slave = pty.openpty()
    try:
        tty.setraw(master)
        tty.setraw(slave)
        os.set_inheritable(master, True)
        yield master, os.ttyname(slave)
    finally:
        os.close(master)
        os.close(slave)


def krtline_on_master(master, *words, cwd, log, timeout):
    peer = h.krtline(f"fd:{master}", *words, cwd=cwd, log=log, timeout=timeout)
    peer.pass_fds = (master,)
    return peer


def krtline_on_slave(slave, *words, cwd, log, timeout):
    return h.krtline(slave, *words, cwd=cwd, log=log, timeout=timeout)


def lrzsz_on_slave(slave, program, *args, cwd, timeout):
    return h.lrzsz(slave, program, *args, cwd=cwd, timeout=timeout)


def lrzsz_on_master(master, program, *args, cwd, timeout):
    path = shutil.which(program)
    if path is None:
        raise RuntimeError(f"{program} not found (call require_peers first)")
    words = " ".join([path] + [str(a) for a in args])
    env = {"LD_PRELOAD": h.PTYFLUSH_SHIM}
    return h.Peer(["/bin/sh", "-c", f"exec {words} 0<&{master} 1>&{master}"], env, str(cwd), None,
                  timeout, (master,))
