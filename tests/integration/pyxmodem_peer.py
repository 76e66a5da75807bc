#!/usr/bin/python3
"""python3-xmodem as a peer program for the integration tests.

Runs Debian's xmodem module over the line on standard input and output:

    pyxmodem_peer.py send [--long] FILE     128-byte blocks, or 1024 with --long
    pyxmodem_peer.py recv [--checksum] FILE asks with 'C', or with NAK

The line is put in raw mode for the run and restored afterwards. The exit
status is 0 when the module reports success. Debian's /usr/bin/python3 has
the module in its dist-packages.
"""
import argparse
import os
import select
import sys
import termios
import time
import tty

sys.path.append('/usr/lib/python3/dist-packages')
import xmodem  # noqa: E402

LINE_IN, LINE_OUT = 0, 1


def read_line(count, timeout=1):
    """The module's getc: `count` bytes within `timeout` seconds, or None.

    A block cut short by a silent line is returned padded, so that its check
    fails and the module asks for it again instead of giving up."""
    data = b''
    deadline = time.monotonic() + timeout
    while len(data) < count:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            break
        ready, _, _ = select.select([LINE_IN], [], [], remaining)
        if not ready:
            break
        chunk = os.read(LINE_IN, count - len(data))
        if not chunk:
            break
        data += chunk
    if len(data) == count:
        return data
    if not data or count == 1:
        return None
    return data + b'\0' * (count - len(data))


def write_line(data, timeout=1):
    """The module's putc: writes everything, however the tty takes it."""
    pending = memoryview(bytes(data))
    while pending:
        pending = pending[os.write(LINE_OUT, pending):]
    return len(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('direction', choices=('send', 'recv'))
    parser.add_argument('file')
    parser.add_argument('--long', action='store_true', help='send 1024-byte blocks')
    parser.add_argument('--checksum', action='store_true', help='receive with checksums')
    parser.add_argument('--timeout', type=int, default=10)
    parser.add_argument('--retry', type=int, default=16)
    args = parser.parse_args()

    saved = termios.tcgetattr(LINE_IN)
    tty.setraw(LINE_IN)
    try:
        modem = xmodem.XMODEM(read_line, write_line, mode='xmodem1k' if args.long else 'xmodem')
        if args.direction == 'send':
            with open(args.file, 'rb') as stream:
                ok = modem.send(stream, retry=args.retry, timeout=args.timeout, quiet=True)
        else:
            with open(args.file, 'wb') as stream:
                ok = modem.recv(stream, crc_mode=0 if args.checksum else 1, retry=args.retry,
                                timeout=args.timeout, quiet=1) is not None
    finally:
        termios.tcsetattr(LINE_IN, termios.TCSADRAIN, saved)
    print('pyxmodem_peer %s %s: %s' % (args.direction, args.file, 'ok' if ok else 'failed'),
          file=sys.stderr)
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
