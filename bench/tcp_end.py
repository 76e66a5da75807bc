#!/usr/bin/python3
"""One end of a TCP line for the benchmarks: listens or connects, then runs
a program on the connected socket, as a BBS or inetd hands one over (Nagle's
rule as the socket comes, on).

    tcp_end.py listen HOST PORT stdio|fd -- ARGV...
    tcp_end.py connect HOST PORT stdio|fd -- ARGV...

"stdio": the socket becomes the program's standard input and output (lrzsz);
"fd": it stays open as descriptor 3 and KRT_COM1=fd:3 names it (krtline).
A listener given PORT 0 takes a free port; either way it prints "listening
PORT" once bound. A connect is tried again for up to 10 s, while the other
end starts."""

import os
import socket
import sys
import time


def main():
    role, host, port, mode = sys.argv[1:5]
    argv = sys.argv[sys.argv.index("--") + 1:]
    if role == "listen":
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind((host, int(port)))
            listener.listen(1)
            print(f"listening {listener.getsockname()[1]}", flush=True)
            sock, _ = listener.accept()
    else:
        deadline = time.monotonic() + 10
        while True:
            try:
                sock = socket.create_connection((host, int(port)))
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
    fd = sock.detach()
    if mode == "stdio":
        os.dup2(fd, 0)
        os.dup2(fd, 1)
    else:
        os.dup2(fd, 3)
        os.environ["KRT_COM1"] = "fd:3"
        # The program's display is not wanted; the bench waits on our stdout.
        quiet = os.open(os.devnull, os.O_WRONLY)
        os.dup2(quiet, 1)
        os.close(quiet)
    for kept in (0, 1, 3):
        if kept == fd or (mode == "stdio") == (kept != 3):
            os.set_inheritable(kept, True)  # dup2 onto itself keeps close-on-exec
    if fd not in (0, 1, 3):
        os.close(fd)
    os.execvp(argv[0], argv)


if __name__ == "__main__":
    main()
