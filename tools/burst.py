#!/usr/bin/env python3
"""Measures admission under a burst: how long until COUNT peers that connect
to a registry at the same moment are all admitted and served.

Each peer connects (all at once, without waiting for one another), sends
ListServers from slot 1 as soon as its connect completes, and counts as
admitted once the registry has answered it: with the whole list when a game
server is online, or by closing the connection when none is (the registry
drops a ListServers that finds nothing). A connection the kernel dropped
from a full accept queue is answered only after TCP's retries (1, 3, 7 s
...), which is what this shows.

    tools/burst.py --binary build/halvenport1     # starts one in a temporary folder
    tools/burst.py --host 127.0.0.1               # a registry already running

With --binary the script starts the registry itself (offscreen, with
operator credentials), logs in an operator, opens registration and creates
one game server, so that every peer gets a real list. Only the standard
library is used.
"""

import argparse
import errno
import os
import selectors
import socket
import statistics
import struct
import sys
import time

PORT = 5679
LIST_FROM_SLOT_1 = b"\x00\x02\x03\x01"


class BurstPeer:
    def __init__(self, sock):
        self.sock = sock
        self.connected_at = None
        self.done_at = None
        self.data = b""
        self.closed = False
        self.error = None

    def reply_complete(self):
        """True once the bytes hold a whole list reply (ListEnd or ListMore)."""
        at = 0
        while len(self.data) - at >= 2:
            length = struct.unpack(">H", self.data[at:at + 2])[0]
            if len(self.data) - at - 2 < length:
                return False
            body = self.data[at + 2:at + 2 + length]
            at += 2 + length
            if body[:1] == b"\xff" and body[1:2] in (b"\x03", b"\x04"):
                return True
        return False


def burst(count, host="127.0.0.1", request=LIST_FROM_SLOT_1, timeout=60.0):
    """Connects `count` peers at once. Each sends `request` (if any) once
    connected and is done when the registry answered a whole list or closed
    the connection. Returns (start time, peers); the peers that were answered
    with a list stay open, for the caller to close."""
    selector = selectors.DefaultSelector()
    peers = []
    start = time.monotonic()
    for _ in range(count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.connect_ex((host, PORT))
        peer = BurstPeer(sock)
        peers.append(peer)
        selector.register(sock, selectors.EVENT_WRITE, peer)
    pending = count
    deadline = start + timeout
    while pending and time.monotonic() < deadline:
        for key, events in selector.select(max(0.0, deadline - time.monotonic())):
            peer = key.data
            now = time.monotonic()
            if peer.connected_at is None and events & selectors.EVENT_WRITE:
                failure = peer.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                # A reset here may come after bytes the registry sent (a
                # refusal, RegistryFull): read them before judging.
                if failure and failure != errno.ECONNRESET:
                    peer.error = os.strerror(failure)
                    peer.done_at = now
                    selector.unregister(peer.sock)
                    pending -= 1
                    continue
                peer.connected_at = now
                if request and not failure:
                    try:
                        peer.sock.send(request)
                    except OSError as error:
                        peer.error = str(error)
                selector.modify(peer.sock, selectors.EVENT_READ, peer)
                continue
            try:
                data = peer.sock.recv(65536)
            except BlockingIOError:
                continue
            except ConnectionResetError:
                data = b""
            if data:
                peer.data += data
                if not (request and peer.reply_complete()):
                    continue
            else:
                peer.closed = True
            peer.done_at = now
            selector.unregister(peer.sock)
            pending -= 1
    selector.close()
    return start, peers


def summary(start, peers):
    waits = [(p.done_at - start) * 1000 for p in peers if p.done_at is not None and not p.error]
    unanswered = len(peers) - len(waits)
    text = "%d peers: " % len(peers)
    if waits:
        text += ("all answered after %.0f ms" % max(waits) if not unanswered else
                 "%d not answered; the answered ones after at most %.0f ms" %
                 (unanswered, max(waits)))
        text += (", median %.0f ms, %d slower than 900 ms" %
                 (statistics.median(waits), sum(1 for w in waits if w > 900)))
    else:
        text += "none answered"
    errors = {}
    for peer in peers:
        if peer.error:
            errors[peer.error] = errors.get(peer.error, 0) + 1
    if errors:
        text += "; failed: " + ", ".join("%d %s" % (n, e) for e, n in sorted(errors.items()))
    return text, (max(waits) if waits and not unanswered else None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", help="start this registry program in a temporary folder")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=60.0)
    options = parser.parse_args()
    if not 1 <= options.count <= 253:
        parser.error("--count must be 1 to 253: with --binary an operator and a game server "
                     "hold two of the 255 slots")

    registry = None
    setup = []
    if options.binary:
        here = os.path.dirname(os.path.abspath(__file__))
        sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
        import harness
        binary = os.path.abspath(options.binary)
        os.environ["HALVENPORT_BUILD"] = os.path.dirname(binary)
        registry = harness.Registry(os.path.basename(binary)).start()
        operator = harness.new_operator()
        operator.send_frame(harness.OPEN_REG)
        setup = [operator, harness.new_server(b"burst")]
    try:
        worst = []
        for run in range(options.runs):
            start, peers = burst(options.count, options.host, timeout=options.timeout)
            text, slowest = summary(start, peers)
            print("run %d: %s" % (run + 1, text), flush=True)
            worst.append(slowest)
            for peer in peers:
                peer.sock.close()
            time.sleep(0.5)  # let the registry take the closes before the next run
        answered = [w for w in worst if w is not None]
        if answered:
            print("time until all %d were admitted and answered: %s ms" %
                  (options.count, ", ".join("%.0f" % w if w is not None else "never"
                                            for w in worst)))
    finally:
        for peer in setup:
            peer.close()
        if registry is not None:
            status = registry.stop()
            registry.cleanup()
            if status != 0:
                print("the registry exited with %d" % status, file=sys.stderr)


if __name__ == "__main__":
    main()
