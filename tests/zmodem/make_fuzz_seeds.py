#!/usr/bin/python3
"""Writes the seed inputs of the ZMODEM fuzz targets: the line readers' into
fuzz_corpus/, the header decoder's into fuzz_corpus_header/.

Each seed is one mode byte (the readers': which reader, escaping, variable
headers; the decoder's: bit 0 variable headers, bit 1 escaping) and the line
bytes: well-formed headers and subpackets of every format, so the fuzzer
starts from inputs that reach deep into the readers.
"""
import binascii
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ZDLE = 0x18


def esc(data):
    out = bytearray()
    for b in data:
        if (b & 0x7F) in (0x10, 0x11, 0x13, 0x18):
            out += bytes([ZDLE, b ^ 0x40])
        else:
            out.append(b)
    return bytes(out)


def crc16(data):
    return binascii.crc_hqx(bytes(data), 0)


def crc32(data):
    return binascii.crc32(bytes(data)) & 0xFFFFFFFF


def hex_header(t, body, var=False):
    text = (b"b%02x" % len(body)) if var else b"B"
    covered = bytes([t]) + body
    c = crc16(covered)
    text += b"".join(b"%02x" % x for x in covered) + b"%02x%02x" % (c >> 8, c & 0xFF)
    return b"**\x18" + text + b"\r\x8a\x11"


def bin_header(letter, t, body):
    out = b"*\x18" + letter
    if letter.islower():
        out += esc(bytes([len(body)]))
    covered = bytes([t]) + body
    if letter in (b"A", b"a"):
        c = crc16(covered)
        return out + esc(covered + bytes([c >> 8, c & 0xFF]))
    c = crc32(covered)
    return out + esc(covered + c.to_bytes(4, "little"))


def subpacket(fmt, data, end):
    covered = data + end
    if fmt == 0:
        c = crc16(covered)
        check = bytes([c >> 8, c & 0xFF])
    else:
        check = crc32(covered).to_bytes(4, "little")
    return esc(data) + b"\x18" + end + esc(check) + (b"\x11" if end == b"k" else b"")


POS = (123456).to_bytes(4, "little")
SEEDS = {
    "header-hex": bytes([0]) + hex_header(1, bytes([0, 0, 1, 0x2B])) + hex_header(9, POS),
    "header-bin": bytes([0]) + bin_header(b"A", 10, POS) + bin_header(b"C", 11, POS) + bin_header(b"D", 9, POS),
    "header-var": bytes([0x20]) + bin_header(b"c", 3, POS) + bin_header(b"a", 9, POS[:2]) + hex_header(8, POS, True),
    "header-cancel": bytes([0]) + b"xyz\x18k" + b"\x18" * 5,
    "sub-crc16": bytes([1]) + subpacket(0, b"hello\x18\x11 world" * 4, b"i") + subpacket(0, b"", b"k"),
    "sub-crc32": bytes([2]) + subpacket(1, bytes(range(256)), b"j") + subpacket(1, b"end", b"h"),
    "sub-attn": bytes([0x42]) + subpacket(1, b"\x03\xde" + bytes(30), b"k"),
    "sub-rle": bytes([3]) + subpacket(2, b"~EA~\x27~@Z~hxab", b"i") + subpacket(2, b"~\xbfq", b"h"),
    "sub-escaped": bytes([0x11]) + subpacket(1, b"\x18\x40\x18\x41abc", b"g"),
    "info": bytes([4]) + b"readme.txt\x001000 13521273320 100644\x00",
    "info-path": bytes([4]) + b"../../c:/x/evil\x1b[2J.txt\x0099999999999 -7\x00",
    "rle": bytes([5]) + b"~~  " + b" " * 40 + b"A" * 300 + b"~",
}

# The header decoder's line: 0xFE 0x00 is a TIMEOUT, 0xFE 0x01 a carrier loss.
SILENCE = b"\xfe\x00"
BODIES = (bytes([0x18, 0x11, 0x13, 0x91]), POS, bytes([0x40, 0x0D, 0x8D, 0x98]))
HEADER_SEEDS = {
    "hex": bytes([0]) + hex_header(1, bytes([0, 0, 1, 0x2B])) + hex_header(3, POS) + hex_header(9, BODIES[0]),
    "bin": bytes([0]) + b"".join(bin_header(l, 10, b) for l in (b"A", b"C", b"D") for b in BODIES),
    "var": bytes([1]) + bin_header(b"a", 9, POS[:2]) + bin_header(b"c", 2, bytes(16)) + bin_header(b"d", 0, b"")
    + hex_header(8, POS, True),
    "escaped": bytes([2]) + bin_header(b"C", 10, bytes([1, 2, 3, 0x0D])) + hex_header(9, POS),
    "cancel": bytes([0]) + b"\x18" * 5 + b"\x18\x18" + SILENCE + b"\x18\x18\x18" + b"xyz\x18k" + SILENCE,
    "garbage": bytes([0]) + b"noise\x01\xc1**\x18X" + bin_header(b"C", 11, POS) + b"***" + hex_header(6, POS),
    "cut-off": bytes([0]) + b"*\x18" + bin_header(b"C", 10, POS) + b"\x18" + hex_header(9, POS)
    + b"\x18k" + bin_header(b"A", 3, POS) + bin_header(b"C", 9, POS)[:7] + SILENCE + b"\xfe\x01",
}

for folder, seeds in (("fuzz_corpus", SEEDS), ("fuzz_corpus_header", HEADER_SEEDS)):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(HERE, folder, name), "wb") as f:
            f.write(data)
