#!/usr/bin/env python3
"""Peers for the screenshot run: logs in a remote operator, opens
registration, creates the accounts of the game servers and keeps two of them
logged in, then closes registration and lets the operator go.

Reads the operator user name and password from standard input, one per line.
Prints "ready" once the servers are online, then keeps their connections
alive (KeepAlive every 10 seconds) until it is terminated.

Frames: 2-byte big-endian length of code and payload, the code, the payload.
Text is Windows-1252.
"""
import signal
import socket
import sys
import time

PORT = 5679

# (user, password, name, description, players, online)
SERVERS = [
    ("Aurora_Peak", "northwind", "Aurora Peak", "Snowbound roleplay \u2013 all welcome", 37, True),
    ("Ironhold", "forge42", "Ironhold Keep", "PvP every Friday, events weekly", 112, True),
    ("Saltmarsh", "tides", "Saltmarsh", "Offline for maintenance", 0, False),
]

OPERATOR_LOGIN = 2
CREATE_ACCOUNT = 0
CLOSE_REGISTRATION = 12
OPEN_REGISTRATION = 13
SET_SERVER_INFO = 5
SET_PLAYER_COUNT = 7
KEEP_ALIVE = 255


def frame(code, payload=b""):
    length = len(payload) + 1
    return bytes([length >> 8, length & 0xFF, code]) + payload


def text(s):
    return s.encode("cp1252")


def read_frame(sock):
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("the registry closed the connection")
            data += chunk
        return data

    head = exactly(2)
    body = exactly((head[0] << 8) | head[1])
    return body[0], body[1:]


def connect():
    sock = socket.create_connection(("127.0.0.1", PORT), timeout=5)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def main():
    user = sys.stdin.readline().rstrip("\n")
    password = sys.stdin.readline().rstrip("\n")

    operator = connect()
    operator.sendall(frame(OPERATOR_LOGIN, text(user) + b"\0" + text(password)))
    code, _ = read_frame(operator)
    if code != 5:
        sys.exit("peers: the operator login was refused")
    operator.sendall(frame(OPEN_REGISTRATION))
    time.sleep(0.2)  # the registry handles frames in order; let it take this one first

    online = []
    for name, pw, title, description, players, stays in SERVERS:
        sock = connect()
        sock.sendall(frame(CREATE_ACCOUNT, text(name) + b"\0" + text(pw)))
        code, _ = read_frame(sock)
        if code != 0:
            sys.exit("peers: CreateAccount of %s was refused (code %d)" % (name, code))
        sock.sendall(frame(SET_SERVER_INFO, text(title) + b"\0" + text(description)))
        sock.sendall(frame(SET_PLAYER_COUNT, bytes([players])))
        if stays:
            online.append(sock)
        else:
            time.sleep(0.2)
            sock.close()

    operator.sendall(frame(CLOSE_REGISTRATION))
    time.sleep(0.2)
    operator.close()

    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    for sock in online:
        sock.settimeout(0.5)
    while True:
        for sock in online:
            sock.sendall(frame(KEEP_ALIVE))
            try:
                sock.recv(4096)  # pings and messages: read and let go
            except socket.timeout:
                pass
        time.sleep(9)


if __name__ == "__main__":
    main()
