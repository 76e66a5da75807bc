#!/usr/bin/python3
"""A network with a round-trip time: two network namespaces joined by a
wire that holds every packet for half the round trip each way.

    netdelay.py --name krt20 --rtt-ms 20

makes the namespaces <name>-a (address 10.77.0.1) and <name>-b (10.77.0.2),
each with a TUN device joined to the other through this process, prints
"ready" and carries packets until SIGTERM/SIGINT, then removes both
namespaces. TCP between them runs end to end (its window, slow start and
acknowledgements all feel the delay), as over a real network. The kernel
here has no netem queueing discipline, so the delay is made in user space:
packets are read from one TUN device and written to the other once they
are due. The addresses exist only inside the two namespaces this process
made; nothing leaves the machine.
"""

import argparse
import collections
import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
MTU = 9000
ADDRESSES = ("10.77.0.1", "10.77.0.2")


def run(*argv):
    subprocess.run(argv, check=True)


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    os.set_blocking(fd, False)
    return fd


def make(name):
    """The two namespaces with their TUN devices; returns the two fds."""
    fds = []
    for side, (ns_suffix, local, remote) in enumerate(
            (("a", ADDRESSES[0], ADDRESSES[1]), ("b", ADDRESSES[1], ADDRESSES[0]))):
        ns = f"{name}-{ns_suffix}"
        dev = f"{name[:10]}{ns_suffix}"
        run("ip", "netns", "add", ns)
        run("ip", "netns", "exec", ns, "ip", "link", "set", "lo", "up")
        fds.append(open_tun(dev))
        run("ip", "link", "set", dev, "netns", ns)
        run("ip", "netns", "exec", ns, "ip", "addr", "add", local, "peer", remote, "dev", dev)
        run("ip", "netns", "exec", ns, "ip", "link", "set", dev, "mtu", str(MTU), "up")
    return fds


def remove(name):
    for suffix in ("a", "b"):
        subprocess.run(["ip", "netns", "del", f"{name}-{suffix}"], stderr=subprocess.DEVNULL)


def carry(fds, one_way):
    """Moves packets a->b and b->a, each due `one_way` seconds after it came."""
    queues = (collections.deque(), collections.deque())  # (due, packet) toward fds[i]
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    while not stop:
        now = time.monotonic()
        for to, queue in enumerate(queues):
            while queue and queue[0][0] <= now:
                try:
                    os.write(fds[to], queue[0][1])
                except BlockingIOError:
                    break
                except OSError:
                    pass  # a packet the device refuses is lost, as on a wire
                queue.popleft()
        due = [q[0][0] for q in queues if q]
        timeout = max(0.0, min(due) - time.monotonic()) if due else 0.5
        try:
            ready, _, _ = select.select(fds, [], [], timeout)
        except InterruptedError:
            continue
        now = time.monotonic()
        for fd in ready:
            to = 1 - fds.index(fd)
            for _ in range(256):
                try:
                    packet = os.read(fd, MTU + 64)
                except BlockingIOError:
                    break
                queues[to].append((now + one_way, packet))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--name", required=True, help="namespace prefix (<name>-a, <name>-b)")
    parser.add_argument("--rtt-ms", type=float, required=True)
    args = parser.parse_args()
    remove(args.name)
    try:
        fds = make(args.name)
        print("ready", flush=True)
        carry(fds, args.rtt_ms / 2000.0)
    finally:
        remove(args.name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
