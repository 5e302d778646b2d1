#!/usr/bin/env python3
"""A storm of logins with hashed passwords, as after a registry restart, and
what an innocent game client sees meanwhile.

COUNT game servers connect at the same moment and each sends Login for an
account of its own (production-cost Argon2id hashes, written by
halvenport-make-accounts). A game client connected before the storm asks for
the list (ListServers from slot 1) again and again, 5 ms after each answer,
and every round trip is timed. Printed per run: how long until every login
was accepted, and the client's round trips (median, p99, max) while the
storm lasted.

    bench/login_storm.py --build build [--count 200] [--baseline OTHER_BINARY]

Runs, in one go, on one machine:
  pool     the registry on every processor this process may use;
  1 cpu    the same program held to one processor (taskset): its pool has
           one worker, so the hashes run one after another;
  baseline (with --baseline) another registry binary, e.g. one built from a
           tree that hashes on its event thread, on every processor.
Ratios are taken against the "1 cpu" run of the same program. With
STORM_TRACE=1 in the environment every round trip over 20 ms is printed, with
when it was asked and how many logins were accepted by then.
"""

import argparse
import os
import selectors
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402

LIST_FROM_SLOT_1 = harness.frame(harness.LIST_SERVERS, b"\x01")
PASSWORD = b"PASSWORD"  # what halvenport-make-accounts gives every account
PROBE_GAP = 0.005


def user(i):
    digits = str(i)
    return ("Server_" + "0" * max(0, 8 - len(digits)) + digits).encode()


class PinnedRegistry(harness.Registry):
    """A registry started under taskset, or as another binary."""

    def __init__(self, binary, cpus, directory):
        super().__init__(os.path.basename(binary), directory=directory)
        self.binary = binary
        self.cpus = cpus

    def launch(self):
        if self.stderr_file is not None:
            self.stderr_file.close()
        self.stderr_file = open(os.path.join(self.directory, "stderr.txt"), "w+b")
        command = [self.binary]
        if self.cpus:
            command = ["taskset", "-c", self.cpus] + command
        self.process = subprocess.Popen(command, cwd=self.directory, env=self.environment(),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr_file)
        return self.process


class Frames:
    def __init__(self):
        self.data = b""

    def feed(self, data):
        """Adds bytes; returns the whole frames now complete (code + payload)."""
        self.data += data
        out = []
        while len(self.data) >= 2:
            length = struct.unpack(">H", self.data[:2])[0]
            if len(self.data) < 2 + length:
                break
            out.append(self.data[2:2 + length])
            self.data = self.data[2 + length:]
        return out


def storm(count, timeout=120.0):
    """Returns (seconds until every login was accepted, probe round trips in
    ms during the storm, logins not accepted)."""
    online = harness.Peer()
    # One server online, so that the list is never empty.
    reply = online.login(user(count), PASSWORD)
    if reply[2:3] != bytes([harness.LOGIN_ACCEPTED]):
        raise SystemExit("the first login was answered %r" % reply)
    probe = socket.create_connection((harness.HOST, harness.PORT))
    probe.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    probe.setblocking(False)

    selector = selectors.DefaultSelector()
    peers = {}
    start = time.monotonic()
    for i in range(count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.connect_ex((harness.HOST, harness.PORT))
        peers[sock] = {"i": i, "frames": Frames(), "sent": False}
        selector.register(sock, selectors.EVENT_WRITE)
    selector.register(probe, selectors.EVENT_READ)
    probe_frames = Frames()
    probe.send(LIST_FROM_SLOT_1)
    asked = time.monotonic()
    next_ask = None
    trips = []
    accepted = 0
    refused = 0
    deadline = start + timeout
    while accepted + refused < count and time.monotonic() < deadline:
        wait = 0.5 if next_ask is None else max(0.0, next_ask - time.monotonic())
        for key, events in selector.select(wait):
            sock = key.fileobj
            if sock is probe:
                data = probe.recv(65536)
                if not data:
                    raise SystemExit("the registry closed the client's connection")
                for body in probe_frames.feed(data):
                    if body[:1] == b"\xff" and body[1:2] in (b"\x03", b"\x04"):
                        trips.append((time.monotonic() - asked) * 1000)
                        if os.environ.get("STORM_TRACE") and trips[-1] > 20:
                            print("  slow trip %.1f ms at %.0f ms, %d accepted" % (
                                trips[-1], (asked - start) * 1000, accepted))
                        next_ask = time.monotonic() + PROBE_GAP
                continue
            peer = peers[sock]
            if not peer["sent"]:
                sock.send(harness.frame(harness.LOGIN, user(peer["i"]) + b"\0" + PASSWORD))
                peer["sent"] = True
                selector.modify(sock, selectors.EVENT_READ)
                continue
            try:
                data = sock.recv(65536)
            except ConnectionResetError:
                data = b""
            frames = peer["frames"].feed(data) if data else None
            if frames is None:
                refused += 1
                selector.unregister(sock)
                continue
            for body in frames:
                if body[:1] == bytes([harness.LOGIN_ACCEPTED]):
                    accepted += 1
                else:
                    refused += 1
                selector.unregister(sock)
                break
        if next_ask is not None and time.monotonic() >= next_ask:
            probe.send(LIST_FROM_SLOT_1)
            asked = time.monotonic()
            next_ask = None
    elapsed = time.monotonic() - start
    selector.close()
    for sock in peers:
        sock.close()
    probe.close()
    online.close()
    return elapsed, trips, count - accepted


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def run(label, binary, cpus, directory, count):
    registry = PinnedRegistry(binary, cpus, directory).start()
    try:
        elapsed, trips, missing = storm(count)
    finally:
        status = registry.stop()
    text = "%-9s %d logins in %6.0f ms" % (label, count, elapsed * 1000)
    if missing:
        text += " (%d not accepted)" % missing
    if trips:
        text += "; ListServers round trips: %d, median %.1f ms, p99 %.1f ms, max %.1f ms" % (
            len(trips), statistics.median(trips), percentile(trips, 99), max(trips))
    print(text, flush=True)
    if status != 0:
        print("  (%s exited with %d)" % (label, status), file=sys.stderr)
    return elapsed, trips


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--program", default="halvenport1")
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--baseline", help="another registry binary to run the same storm on")
    parser.add_argument("--runs", type=int, default=1, help="rounds of the runs, alternating")
    options = parser.parse_args()
    if not 1 <= options.count <= 253:
        parser.error("--count must be 1 to 253: the client and one server hold two slots")
    build = os.path.abspath(options.build)
    os.environ["HALVENPORT_BUILD"] = build
    binary = os.path.join(build, options.program)

    directory = tempfile.mkdtemp(prefix="halvenport-storm-")
    try:
        subprocess.run([os.path.join(build, "bench", "halvenport-make-accounts"),
                        str(options.count + 1), directory], check=True, stdout=subprocess.DEVNULL)
        harness.write_credentials(directory)
        for _ in range(options.runs):
            pool, pool_trips = run("pool", binary, None, directory, options.count)
            single, _ = run("1 cpu", binary, "0", directory, options.count)
            if options.baseline:
                run("baseline", os.path.abspath(options.baseline), None, directory, options.count)
            print("one after another / pool: %.1fx; pool p99 ListServers %.1f ms" %
                  (single / pool, percentile(pool_trips, 99) if pool_trips else float("nan")),
                  flush=True)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
