#!/usr/bin/python3
"""Writes the seed inputs of the engine fuzz target into fuzz_corpus/.

A seed is a mode byte (mode % 14: 0-6 receive with x y b g s "o s" z, 7-13
send with them) and the peer's segments: a length byte and that many bytes,
one segment for each write of the program; a segment of 255 bytes is put out
together with the one after it. The seeds are whole, well-formed transfers
of the 3000-byte file the target sends (or of a file the peer sends), so the
fuzzer starts deep inside every engine.
"""
import binascii
import os

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = ["x", "y", "b", "g", "s", "os", "z"]
SOH, STX, EOT, ACK, NAK, CAN, ZDLE = 1, 2, 4, 6, 0x15, 0x18, 0x18
DATA = bytes((i * 7 + 3) & 0xFF for i in range(3000))


def crc16(data):
    return binascii.crc_hqx(bytes(data), 0)


def frame(number, data, size):
    data = data.ljust(size, b"\x1a")
    c = crc16(data)
    return bytes([SOH if size == 128 else STX, number & 0xFF, 0xFF - (number & 0xFF)]) + data + bytes([c >> 8, c & 0xFF])


def ymodem_header(name, size):
    return frame(0, (name + b"\0" + b"%d 0 100644" % size).ljust(128, b"\0"), 128)


def sealink_header(name, size, overdrive):
    block = bytearray(128)
    block[0:4] = size.to_bytes(4, "little")
    block[8:8 + len(name)] = name
    block[25:34] = b"SEEDPEER\0"
    block[40] = 1 if overdrive else 0
    block[41] = ord("1")
    return frame(0, bytes(block), 128)


def numbered(c, n):
    return bytes([c, n & 0xFF, 0xFF - (n & 0xFF)])


def esc(data):
    out = bytearray()
    for b in data:
        if (b & 0x7F) in (0x10, 0x11, 0x13, 0x18):
            out += bytes([ZDLE, b ^ 0x40])
        else:
            out.append(b)
    return bytes(out)


def hex_header(t, pos=0):
    body = bytes([t]) + pos.to_bytes(4, "little")
    c = crc16(body)
    return b"**\x18B" + b"".join(b"%02x" % x for x in body) + b"%02x%02x" % (c >> 8, c & 0xFF) + b"\r\x8a\x11"


def bin_header(t, pos=0, flags=None):
    body = bytes([t]) + (flags if flags is not None else pos.to_bytes(4, "little"))
    c = crc16(body)
    return b"*\x18A" + esc(body + bytes([c >> 8, c & 0xFF]))


def subpacket(data, end):
    c = crc16(data + bytes([end]))
    return esc(data) + bytes([ZDLE, end]) + esc(bytes([c >> 8, c & 0xFF]))


def segments(*parts):
    """Each part is one segment; long parts are chained in 255-byte pieces."""
    out = bytearray()
    for part in parts:
        while len(part) >= 255:
            out += bytes([255]) + part[:255]
            part = part[255:]
        out += bytes([len(part)]) + part
    return bytes(out)


def blocks(size, first=1):
    return [frame(first + i, DATA[at:at + size], size) for i, at in enumerate(range(0, len(DATA), size))]


def receive_seed(key):
    """The peer sends: answers to the program's requests."""
    size = 128 if key in ("x", "s", "os") else 1024
    data = blocks(size)
    if key in ("x", "y"):
        return segments(b"", b"".join(data) + bytes([EOT]))
    if key in ("b", "g"):
        head = ymodem_header(b"SEED.BIN", len(DATA))
        end = frame(0, b"\0" * 128, 128)
        if key == "b":
            return segments(b"", head, b"", b"".join(data) + bytes([EOT, EOT]), b"", end)
        return segments(b"", head, b"".join(data) + bytes([EOT]), b"", end)
    if key in ("s", "os"):
        head = sealink_header(b"SEED.BIN", len(DATA), key == "os")
        return segments(b"", head, b"".join(data) + bytes([EOT]), b"", bytes([EOT]))
    zfile = bin_header(4, flags=bytes([0, 0, 0, 0])) + subpacket(b"SEED.BIN\0%d 0 100644\0" % len(DATA), ord("k"))
    zdata = bin_header(10, 0) + b"".join(
        subpacket(DATA[at:at + 1024], ord("h") if at + 1024 >= len(DATA) else ord("i"))
        for at in range(0, len(DATA), 1024)) + bin_header(11, len(DATA))
    return segments(b"", zfile, zdata, bin_header(8), b"OO")


def send_seed(key):
    """The peer receives: a start request, then an answer to every write."""
    if key == "z":
        return segments(b"", hex_header(1, 0), hex_header(9, 0), *([b""] * 40), hex_header(1, 0), hex_header(8))
    start = {"g": b"G", "s": numbered(ord("C"), 0), "os": numbered(ord("C"), 0)}.get(key, b"C")
    size = 128 if key in ("x", "s", "os") else 1024
    count = (len(DATA) + size - 1) // size
    if key in ("s", "os"):
        acks = [numbered(ACK, n) for n in range(0, count + 2)]
        return segments(start, *acks, numbered(ACK, count + 1), numbered(ord("C"), 0), numbered(ACK, 0))
    if key == "g":
        return segments(start, b"G", *([b""] * (2 * count + 2)), bytes([ACK]), b"G")
    answers = [bytes([ACK]) + (b"C" if key == "b" else b"")] + [bytes([ACK])] * (count + 1)
    return segments(start, *answers, b"C" if key == "b" else b"")


def main():
    out = os.path.join(HERE, "fuzz_corpus")
    os.makedirs(out, exist_ok=True)
    for mode, key in enumerate(KEYS):
        name = key.replace("os", "overdrive")
        with open(os.path.join(out, f"receive_{name}"), "wb") as f:
            f.write(bytes([mode]) + receive_seed(key))
        with open(os.path.join(out, f"send_{name}"), "wb") as f:
            f.write(bytes([mode + 7]) + send_seed(key))


if __name__ == "__main__":
    main()
