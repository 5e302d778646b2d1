"""The registry as a service: its notifications to the service manager,
the reload on SIGHUP, and the clean shutdown on every signal that would
end it."""

import os
import signal
import socket
import sqlite3
import tempfile
import time
import unittest

import harness as h

NEW_PASSWORD = "N3W_SECRET"

# Day number (from 30 December 1899) of 1 January 2100, and its date.
FAR_UNBAN_DAY = 73051
FAR_UNBAN_DATE = b"2100-01-01"


class NotifySocket:
    """A datagram socket of our own, handed to the registry as
    $NOTIFY_SOCKET, with each message it received."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="halvenport-notify-")
        self.path = os.path.join(self.directory, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.messages = []

    def close(self):
        self.sock.close()
        os.unlink(self.path)
        os.rmdir(self.directory)

    def next(self, timeout=h.DEFAULT_TIMEOUT):
        """The next message as a dict of its assignments."""
        self.sock.settimeout(timeout)
        data = self.sock.recv(4096)
        fields = dict(line.split("=", 1) for line in data.decode().split("\n") if line)
        self.messages.append(fields)
        return fields

    def wait_for(self, key, value=None, timeout=h.DEFAULT_TIMEOUT):
        """Reads until a message sets `key` (to `value`, when given);
        gives that message and every one read before it."""
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %s=%s within %.1f s; got %r" %
                                     (key, value, timeout, seen))
            try:
                fields = self.next(left)
            except socket.timeout:
                continue
            seen.append(fields)
            if key in fields and (value is None or fields[key] == value):
                return fields, seen


class Notifications(unittest.TestCase):
    def setUp(self):
        self.notify = NotifySocket()
        self.registry = h.Registry("halvenport1", env={"NOTIFY_SOCKET": self.notify.path,
                                                       "WATCHDOG_USEC": "200000"})

    def tearDown(self):
        self.registry.cleanup()
        self.notify.close()

    def test_ready_status_watchdog_reload_and_stopping(self):
        h.wait_port_free()
        self.registry.launch()
        ready, _ = self.notify.wait_for("READY", "1", timeout=20)
        # READY=1 comes once the port listens: a peer connects at once.
        h.Peer().close()
        self.assertEqual(ready.get("STATUS"), "0 connections, 0 game servers")

        operator = h.new_operator()
        operator.send_frame(h.OPEN_REG)
        server = h.new_server(b"status_srv")
        client = h.Peer()
        self.notify.wait_for("STATUS", "3 connections, 1 game server")

        # The watchdog hears from the registry's tick: WATCHDOG_USEC is
        # 0.2 s, so one comes about every 0.1 s.
        started = time.monotonic()
        for _ in range(5):
            self.notify.wait_for("WATCHDOG", "1", timeout=2)
        self.assertLess(time.monotonic() - started, 3)

        self.registry.process.send_signal(signal.SIGHUP)
        self.notify.wait_for("RELOADING", "1")
        self.notify.wait_for("READY", "1")
        self.notify.wait_for("STATUS", "3 connections, 1 game server")

        client.close()
        server.close()
        self.notify.wait_for("STATUS", "1 connection, 0 game servers")

        self.registry.process.send_signal(signal.SIGTERM)
        self.notify.wait_for("STOPPING", "1")
        self.assertEqual(self.registry.process.wait(15), 0)
        operator.close()

    def test_no_watchdog_message_unless_the_manager_asks_for_them(self):
        self.registry.extra_env.pop("WATCHDOG_USEC")
        self.registry.start()
        self.notify.wait_for("READY", "1")
        self.registry.process.send_signal(signal.SIGTERM)
        _, seen = self.notify.wait_for("STOPPING", "1")
        self.assertEqual(self.registry.process.wait(15), 0)
        self.assertFalse([m for m in seen if "WATCHDOG" in m], seen)


class Reload(unittest.TestCase):
    def setUp(self):
        self.registry = h.Registry("halvenport1").start()

    def tearDown(self):
        self.registry.cleanup()

    def reload(self, expected):
        """SIGHUP, then waits until standard error holds every text of
        `expected` written after it."""
        start = len(self.registry.stderr())
        self.registry.process.send_signal(signal.SIGHUP)
        for text in expected:
            self.registry.wait_for_output(text, after=start)
        return self.registry.stderr()[start:]

    def operator_refused(self, password):
        with h.Peer() as peer:
            peer.send_frame(h.OPERATOR_LOGIN, h.OPERATOR_USER.encode() + b"\0" +
                            password.encode())
            return peer.expect_closed() == b""

    def closed_at_once(self):
        """True when a new connection is closed without a word; the reset
        may come before connect() returns."""
        try:
            with h.Peer() as peer:
                return peer.expect_closed() == b""
        except ConnectionResetError:
            return True

    def test_a_new_operator_password_applies_while_everyone_stays_connected(self):
        operator = h.new_operator()
        operator.send_frame(h.OPEN_REG)
        server = h.new_server(b"stays_srv")
        client = h.Peer()  # connected, no request yet
        h.write_credentials(self.registry.directory, password=NEW_PASSWORD)

        log = self.reload([b"reload: operator password of OPS_ADMIN replaced",
                           b"reload: bans read again, none changed"])
        self.assertNotIn(NEW_PASSWORD.encode(), log)
        self.assertNotIn(b"$argon2", log)

        self.assertTrue(self.operator_refused(h.OPERATOR_PASSWORD))
        h.Peer().operator_login(password=NEW_PASSWORD).close()
        # The operator logged in before, the game server and the client
        # all kept their connections.
        operator.send_frame(h.MESSAGE, b"stays_srv\0still here")
        self.assertEqual(server.recv_message(), bytes([h.SERVER_MESSAGE]) + b"STILL HERE")
        server.send_frame(h.SET_PLAYER_COUNT, b"\x07")
        time.sleep(0.2)
        entries, more = client.list_page(1)
        self.assertIsNone(more)
        self.assertEqual(entries, [h.server_entry(b"stays_srv", players=7)])
        for peer in (operator, server, client):
            peer.close()

    def test_a_file_with_a_problem_keeps_the_settings_in_use_and_says_why(self):
        cases = [
            ("no PasswordHash", "[Operator]\nUser=OPS_ADMIN\n",
             b"no PasswordHash in [Operator]"),
            ("a password in the clear", "[Operator]\nUser=OPS_ADMIN\nPasswordHash=secret\n",
             b"PasswordHash is not a usable password hash"),
            ("no file", None, b"was not found"),
        ]
        operator = h.new_operator()  # stays through every reload
        for name, text, why in cases:
            with self.subTest(name):
                path = self.registry.path("halvenport.ini")
                kept = path + ".good"
                os.replace(path, kept)
                if text is not None:
                    with open(path, "w") as ini:
                        ini.write(text)
                log = self.reload([b"not taken up, the settings in use stay", why])
                self.assertNotIn(b"secret", log)
                h.Peer().operator_login().close()
                if os.path.exists(path):
                    os.unlink(path)
                os.replace(kept, path)
        self.assertTrue(operator.stays_open(0.1))
        operator.close()

    def test_an_unchanged_file_says_nothing_changed_and_a_new_limit_is_told(self):
        self.reload([b"no setting changed"])
        h.Peer().operator_login().close()
        with open(self.registry.path("halvenport.ini"), "a") as ini:
            ini.write("[Limits]\nEvictionGrace=2500\n")
        self.reload([b"reload: [Limits] EvictionGrace changed from 1000 to 2500"])
        h.Peer().operator_login().close()

    def test_bans_written_while_it_runs_apply_to_new_connections_only(self):
        operator = h.new_operator()
        operator.send_frame(h.OPEN_REG)
        server = h.new_server(b"banned_srv")
        with sqlite3.connect(self.registry.path("qvra.dat")) as db:
            db.execute("INSERT INTO Bans (Number, IPMask, UnbanDate) VALUES (3, '*', ?)",
                       (FAR_UNBAN_DAY,))
        self.reload([b"reload: ban 3 added: * until " + FAR_UNBAN_DATE])
        self.assertTrue(self.closed_at_once())
        operator.send_frame(h.MESSAGE, b"banned_srv\0hi")
        self.assertEqual(server.recv_message(), bytes([h.SERVER_MESSAGE]) + b"HI")

        with sqlite3.connect(self.registry.path("qvra.dat")) as db:
            db.execute("UPDATE Bans SET IPMask = '10.*' WHERE Number = 3")
        self.reload([b"reload: ban 3 changed: 10.* until " + FAR_UNBAN_DATE +
                     b", was * until " + FAR_UNBAN_DATE])
        with sqlite3.connect(self.registry.path("qvra.dat")) as db:
            db.execute("DELETE FROM Bans")
        self.reload([b"reload: ban 3 removed: 10.* until " + FAR_UNBAN_DATE])
        h.new_operator().close()
        for peer in (operator, server):
            self.assertTrue(peer.stays_open(0.1))
            peer.close()


class Signals(unittest.TestCase):
    """Every signal that would end the program runs the clean shutdown."""

    STOPPING = ["SIGINT", "SIGTERM", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGVTALRM",
                "SIGPROF", "SIGXCPU", "SIGXFSZ", "SIGIO", "SIGPWR", "SIGSTKFLT"]

    def stop_with(self, signal_number):
        registry = h.Registry("halvenport1").start()
        try:
            operator = h.new_operator()                       # slot 1
            operator.send_frame(h.OPEN_REG)
            server = h.new_server(b"first_srv")                # slot 2
            second_operator = h.new_operator()                # slot 3: hears of slot 2
            registry.process.send_signal(signal_number)
            self.assertEqual(registry.process.wait(15), 0)
            self.assertEqual(second_operator.expect_closed(),
                             h.frame(h.SERVER_GONE, b"first_srv"))
            self.assertEqual(operator.expect_closed(), b"")
            self.assertEqual(server.expect_closed(), b"")
            left = sorted(os.listdir(registry.directory))
            self.assertNotIn("qvra.dat-wal", left)
            self.assertNotIn("qvra.dat-shm", left)
            self.assertIn(b"received, shutting down", registry.stderr())
            for peer in (operator, server, second_operator):
                peer.close()
        finally:
            registry.cleanup()

    def test_each_signal_that_would_end_it_shuts_it_down_cleanly(self):
        numbers = [getattr(signal, name) for name in self.STOPPING]
        numbers += [signal.SIGRTMIN, signal.SIGRTMAX]
        for number in numbers:
            with self.subTest(signal=number):
                self.stop_with(number)

    def test_sighup_and_sigpipe_leave_it_running(self):
        with h.Registry("halvenport1") as registry:
            operator = h.new_operator()
            for number in (signal.SIGHUP, signal.SIGPIPE, signal.SIGHUP):
                registry.process.send_signal(number)
            registry.wait_for_output(b"bans read again", after=0)
            time.sleep(0.2)
            self.assertIsNone(registry.process.poll())
            self.assertTrue(operator.stays_open(0.1))
            h.new_operator().close()
            operator.close()


if __name__ == "__main__":
    unittest.main()
