#!/usr/bin/env python3
"""Measures whether the HTTP side slows the registry: ListServers throughput
on port 5679 without HTTP traffic, with a scraper fetching /metrics and
/servers.json 20 times a second, and with that scraper plus 32 HTTP peers
that connect and send nothing (they take every HTTP connection).

    tools/scrape_bench.py --binary build/halvenport1 [--servers 20]
        [--clients 4] [--seconds 3] [--rounds 5]

Starts the registry in a temporary folder (offscreen, with operator
credentials), logs in SERVERS game servers with descriptions (a list of
about one page), then runs the three modes in turn, ROUNDS times each,
interleaved so that drift of the machine falls on all alike. In each run
CLIENTS processes keep one connection each and send ListServers from slot
1 again as soon as a page ends; the figure is pages a second over all.
Prints the median of each mode and its ratio to the plain runs. Only the
standard library is used; run it in a network namespace of its own
(unshare -n) when port 5679 or 5680 may be in use.
"""

import argparse
import http.client
import multiprocessing
import os
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness as h  # noqa: E402

LIST_FROM_SLOT_1 = b"\x00\x02\x03\x01"
LIST_END = b"\x00\x02\xff\x04"
WEB_PORT = 5680


def lister(seconds, start_at, result):
    """Pages a second on one connection, for `seconds` from `start_at`."""
    sock = socket.create_connection((h.HOST, h.PORT))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while time.monotonic() < start_at:
        time.sleep(0.001)
    pages = 0
    end = start_at + seconds
    buffer = b""
    sock.sendall(LIST_FROM_SLOT_1)
    while time.monotonic() < end:
        chunk = sock.recv(65536)
        if not chunk:
            break
        buffer += chunk
        # A page ends with ListEnd (the whole list fits) or ListMore.
        if buffer.endswith(LIST_END) or buffer[-5:-1] == b"\x00\x03\xff\x03":
            pages += 1
            buffer = b""
            sock.sendall(LIST_FROM_SLOT_1)
    sock.close()
    result.put(pages / seconds)


def scraper(stop, counts):
    """GET /metrics and /servers.json every 50 ms until told to stop."""
    fetched = 0
    next_at = time.monotonic()
    while not stop.is_set():
        for path in ("/metrics", "/servers.json"):
            connection = http.client.HTTPConnection("127.0.0.1", WEB_PORT, timeout=5)
            connection.request("GET", path)
            response = connection.getresponse()
            response.read()
            connection.close()
            if response.status == 200:
                fetched += 1
        next_at += 0.05
        time.sleep(max(0.0, next_at - time.monotonic()))
    counts.put(fetched)


def run(mode, clients, seconds):
    result = multiprocessing.Queue()
    stop = multiprocessing.Event()
    counts = multiprocessing.Queue()
    idle = []
    helper = None
    if mode in ("scraper", "scraper+idle"):
        helper = multiprocessing.Process(target=scraper, args=(stop, counts))
        helper.start()
    if mode == "scraper+idle":
        # Leaves one HTTP connection free for the scraper... none: the cap
        # is 32, so the scraper meets 503s while these are held.
        idle = [socket.create_connection(("127.0.0.1", WEB_PORT)) for _ in range(31)]
    start_at = time.monotonic() + 0.5
    workers = [multiprocessing.Process(target=lister, args=(seconds, start_at, result))
               for _ in range(clients)]
    for worker in workers:
        worker.start()
    total = sum(result.get(timeout=seconds + 30) for _ in workers)
    for worker in workers:
        worker.join()
    scraped = None
    if helper is not None:
        stop.set()
        scraped = counts.get(timeout=30)
        helper.join()
    for connection in idle:
        connection.close()
    return total, scraped


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--servers", type=int, default=20)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    os.environ["HALVENPORT_BUILD"] = os.path.dirname(os.path.abspath(args.binary))
    modes = ["plain", "scraper", "scraper+idle"]
    figures = {mode: [] for mode in modes}
    with h.Registry(os.path.basename(args.binary)), h.new_operator() as operator:
        operator.send_frame(h.OPEN_REG)
        servers = []
        for i in range(args.servers):
            server = h.new_server(b"bench%d" % i)
            server.send(h.frame(h.SET_SERVER_INFO, b"Bench %d\0" % i + b"d" * 20))
            servers.append(server)
        time.sleep(0.5)
        for _ in range(args.rounds):
            for mode in modes:
                # The game servers stay alive: silent ones would be dropped
                # after a minute, and the list with them.
                for server in servers:
                    server.send(h.KEEP_ALIVE)
                pages, scraped = run(mode, args.clients, args.seconds)
                figures[mode].append(pages)
                extra = "" if scraped is None else " (%d HTTP answers)" % scraped
                print("%-13s %8.0f pages/s%s" % (mode, pages, extra), flush=True)
        for server in servers:
            server.close()
    base = statistics.median(figures["plain"])
    print()
    for mode in modes:
        median = statistics.median(figures[mode])
        spread = (max(figures[mode]) - min(figures[mode])) / median * 100
        print("%-13s median %8.0f pages/s  ratio %.3f  spread %.1f%%" %
              (mode, median, median / base, spread))


if __name__ == "__main__":
    main()
