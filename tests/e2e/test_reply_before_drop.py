"""Replies that precede a drop reach the peer, against the real programs:
RegistryFull to every connection past 255, and Refused, NameTaken and
AlreadyOnline to a failed login, also when the client connected with a
timeout (a non-blocking connect) and when it sent a second frame right
after its request. The peer reads the reply, then an orderly end of the
connection, never a reset in its place."""

import os
import select
import shutil
import socket
import tempfile
import time
import unittest

import harness as h

TRIES = 100


def connect():
    """A client with a connect timeout: Python's create_connection with a
    timeout connects without blocking and waits for the result."""
    sock = socket.create_connection((h.HOST, h.PORT), timeout=h.DEFAULT_TIMEOUT)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def read_to_end(sock, timeout=h.DEFAULT_TIMEOUT):
    """Every byte until the connection ends, and how it ended: "end" for an
    orderly end of stream, "reset", or "open" when it did not end in time."""
    data = b""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        ready, _, _ = select.select([sock], [], [], max(0.0, left))
        if not ready:
            return data, "open"
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            return data, "reset"
        if not chunk:
            return data, "end"
        data += chunk


class RepliesBeforeDrops:
    EDITION = None

    def setUp(self):
        # The accounts carol and dave, made by the first edition (only it
        # opens registration over the network); then the edition under test
        # on the same account file.
        self.directory = tempfile.mkdtemp(prefix="halvenport-e2e-")
        with h.Registry("halvenport1", self.directory):
            operator = h.new_operator()
            operator.send_frame(h.OPEN_REG)
            h.new_server(b"carol").close()
            h.new_server(b"dave").close()
            operator.close()
        # Hundreds of failed logins from one address would be throttled:
        # this test is about the replies, so the throttle is off.
        with open(os.path.join(self.directory, "halvenport.ini"), "a") as settings:
            settings.write("\n[Limits]\nLoginThrottle = no\n")
        self.registry = h.Registry(self.EDITION, self.directory)
        self.registry.start()

    def tearDown(self):
        self.registry.stop()
        shutil.rmtree(self.directory, ignore_errors=True)

    def expect_reply_then_end(self, requests, reply, what):
        """Each request (a list of byte strings, each sent on its own) on a
        fresh connection gets `reply` and then the end, TRIES times."""
        failures = []
        for attempt in range(TRIES):
            sock = connect()
            try:
                for part in requests:
                    sock.sendall(part)
                seen = read_to_end(sock)
            finally:
                sock.close()
            if seen != (reply, "end"):
                failures.append((attempt, seen))
        lost = sum(1 for _, (data, _) in failures if data != reply)
        self.assertEqual(failures, [], "%s: %d of %d tries went wrong, %d without the reply" %
                         (what, len(failures), TRIES, lost))

    def test_refused_logins_reach_a_client_that_connected_with_a_timeout(self):
        login_unknown = h.frame(h.LOGIN, b"nobody\0pw")
        login_wrong = h.frame(h.LOGIN, b"carol\0wrong")
        self.expect_reply_then_end([login_unknown], h.REFUSED, "no account")
        self.expect_reply_then_end([login_wrong], h.REFUSED, "wrong password")
        self.expect_reply_then_end([h.frame(h.CREATE_ACCOUNT, b"erin\0pw")], h.REFUSED,
                                   "registration closed")

    def test_a_second_frame_right_after_the_request_does_not_lose_the_reply(self):
        online = h.new_server(b"dave", create=False)
        second = h.frame(h.SET_PLAYER_COUNT, b"\x05")
        wrong = h.frame(h.LOGIN, b"dave\0wrong")
        twice = h.frame(h.LOGIN, b"dave\0pw")
        taken = h.frame(h.CREATE_ACCOUNT, b"dave\0pw")
        # In one send, and as a send of its own right after.
        self.expect_reply_then_end([wrong + second], h.REFUSED, "Refused, one send")
        self.expect_reply_then_end([wrong, second], h.REFUSED, "Refused, two sends")
        self.expect_reply_then_end([twice, second], h.ALREADY_ONLINE, "AlreadyOnline")
        if self.EDITION == "halvenport1":
            operator = h.new_operator()
            operator.send_frame(h.OPEN_REG)
            self.expect_reply_then_end([taken, second], h.NAME_TAKEN, "NameTaken")
            operator.close()
        else:
            self.expect_reply_then_end([taken, second], h.REFUSED, "registration closed")
        # The failed attempts left the table as it was: a list still shows
        # the one server online, and it is still served.
        with h.Peer() as client:
            entries, more = client.list_page(1)
            self.assertEqual((len(entries), more), (1, None))
        online.close()

    def test_every_connection_past_255_reads_registry_full(self):
        held = []
        try:
            for _ in range(255):
                held.append(h.Peer())
            # The 255th is admitted once a ListServers with start 0 (which
            # keeps the connection and sends nothing) has gone through.
            held[-1].send_frame(h.LIST_SERVERS, b"\x00")
            self.assertTrue(held[-1].stays_open(0.3))
            surplus = [connect() for _ in range(20)]
            try:
                seen = [read_to_end(sock) for sock in surplus]
            finally:
                for sock in surplus:
                    sock.close()
            wrong = [(i, s) for i, s in enumerate(seen) if s != (h.REGISTRY_FULL, "end")]
            lost = sum(1 for _, (data, _) in wrong if data != h.REGISTRY_FULL)
            self.assertEqual(wrong, [], "%d of 20 surplus connections, %d without the reply" %
                             (len(wrong), lost))
        finally:
            for peer in held:
                peer.close()


class FirstEdition(RepliesBeforeDrops, unittest.TestCase):
    EDITION = "halvenport1"


class SecondEdition(RepliesBeforeDrops, unittest.TestCase):
    EDITION = "halvenport"


if __name__ == "__main__":
    unittest.main()
