#!/usr/bin/env python3
"""Writes the fuzzer's seed inputs: short event streams that reach every
mode, so that fuzzing starts from logged-in servers and operators."""
import os
import sys


def frame(code, payload=b""):
    body = bytes([code]) + payload
    return len(body).to_bytes(2, "big") + body


def admit(address=0):
    return bytes([0, address])


def data(slot, payload):
    out = b""
    while payload:
        chunk, payload = payload[:255], payload[255:]
        out += bytes([1, slot - 1, len(chunk)]) + chunk
    return out


def time(ms):
    units = min(ms // 4, 0xFFFF)
    return bytes([3, units >> 8, units & 0xFF])


def life(edition):
    s = bytes([edition])
    s += bytes([6])  # open registration
    s += admit() + data(1, frame(0, b"bob\0secret\0x") + frame(5, b"Bob's\0a server") + frame(7, b"\x05"))
    s += admit(1) + data(2, frame(2, b"op\0pw") + frame(6, b"bob\0hello") + frame(9, b"bob\0al"))
    s += admit(2) + data(3, frame(3, b"\x01"))
    s += data(2, frame(10, b"bob\0x") + frame(14) + frame(255))
    s += bytes([5, 2]) + data(1, frame(8, b"Q")) + bytes([4, 0])
    s += time(31000) + data(2, frame(255)) + time(31000)
    s += admit() + data(4, frame(1, b"BOB\0secret"))
    s += data(2, frame(5, b"bob") + frame(15))
    return s


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "seeds")
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "life-halvenport1": life(0),
        "life-halvenport": life(1),
        "full-table": bytes([0]) + bytes([8, 254]) + admit() + data(1, frame(3, b"\x01")),
        "split-frames": bytes([0, 6]) + admit() + data(1, b"\x00") + data(1, b"\x0c\x00bob") + data(1, b"\0pw_1234"),
    }
    for name, content in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main()
