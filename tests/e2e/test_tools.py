"""The command-line tools: halvenport-credentials on its own, and
halvenport-list and halvenport-admin against the real registry (and, for
the Ping a real registry sends only after 30 s of silence, against a small
stand-in)."""

import json
import os
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import harness as h


class CredentialsTool(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="halvenport-e2e-cred-")
        self.path = os.path.join(self.directory, "halvenport.ini")

    def tearDown(self):
        for name in os.listdir(self.directory):
            os.unlink(os.path.join(self.directory, name))
        os.rmdir(self.directory)

    def run_credentials(self, lines, args=()):
        return h.run_tool("halvenport-credentials", args,
                          "".join(line + "\n" for line in lines).encode(), cwd=self.directory)

    def read(self):
        with open(self.path, "rb") as ini:
            return ini.read()

    def test_writes_the_hash_only_with_mode_0600_and_keeps_the_rest(self):
        with open(self.path, "wb") as ini:
            ini.write(b"; kept comment\n[Other]\nKey=1\n\n[operator]\nuser=old\n"
                      b"PasswordHash=old\nExtra=keep\n\n[Last]\nA=b\n")
        os.chmod(self.path, 0o644)
        result = self.run_credentials(["  chief_op ", "Pass word9", "Pass word9"])
        self.assertEqual(result.returncode, 0, result.stderr)
        text = self.read()
        self.assertEqual(os.stat(self.path).st_mode & 0o777, 0o600)
        for kept in (b"; kept comment\n", b"[Other]\nKey=1\n", b"Extra=keep\n", b"[Last]\nA=b\n"):
            self.assertIn(kept, text)
        self.assertIn(b"User=CHIEF_OP\n", text)
        self.assertEqual(text.upper().count(b"USER="), 1)
        self.assertEqual(text.count(b"PasswordHash="), 1)
        self.assertIn(b"PasswordHash=$argon2id$", text)
        for output in (text, result.stdout, result.stderr):
            self.assertNotIn(b"PASS WORD9", output.upper())
        self.assertEqual(os.listdir(self.directory), ["halvenport.ini"], "no temporary left")

    def test_a_new_file_and_a_path_given_with_file(self):
        target = os.path.join(self.directory, "elsewhere.ini")
        result = self.run_credentials(["op", "pw", "pw"], ["--file", target])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(target, "rb") as ini:
            text = ini.read()
        self.assertTrue(text.startswith(b"[Operator]\nUser=OP\nPasswordHash=$argon2id$"), text)
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o600)

    def test_refusals_leave_the_file_alone(self):
        with open(self.path, "wb") as ini:
            ini.write(b"[Operator]\nUser=KEEP\n")
        cases = {
            "passwords differ": ["op", "one", "two"],
            "empty password": ["op", "", ""],
            "empty user name": ["  ", "pw", "pw"],
            "no second password": ["op", "pw"],
            "no input": [],
            "a character outside Windows-1252": ["op", "p\u0416w", "p\u0416w"],
        }
        for name, lines in cases.items():
            with self.subTest(name):
                result = self.run_credentials(lines)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.strip(), "a clear message")
                self.assertEqual(self.read(), b"[Operator]\nUser=KEEP\n")


class ListTool(unittest.TestCase):
    def list(self, *args):
        return h.run_tool("halvenport-list", args)

    def test_exit_2_when_nothing_listens(self):
        h.wait_port_free()
        result = self.list()
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"cannot connect", result.stderr)
        self.assertEqual(result.stdout, b"")

    def test_exit_1_when_the_registry_lists_none(self):
        with h.Registry("halvenport1"):
            result = self.list("127.0.0.1")
            self.assertEqual(result.returncode, 1)
            self.assertIn(b"no game server", result.stderr)
            self.assertEqual(result.stdout, b"")

    def test_table_and_json(self):
        with h.Registry("halvenport1"), h.new_operator() as operator:
            operator.send_frame(h.OPEN_REG)
            plain = h.new_server(b"plain", aux=b"m")
            fancy = h.new_server(b"Fancy")
            plain.send(h.frame(h.SET_SERVER_INFO, b"Plain\0simple") +
                       h.frame(h.SET_PLAYER_COUNT, b"\xff"))
            fancy.send(h.frame(h.SET_SERVER_INFO, b"Caf\xe9 \x80\0tab\there\0nul \"q\" \\") +
                       h.frame(h.SET_AUX_BYTE, b"\x00"))
            operator.send_frame(h.MARK_OFFICIAL, b"fancy\0x")
            address = h.machine_address().decode()

            result = self.list("--json")
            self.assertEqual(result.returncode, 0, result.stderr)
            servers = [json.loads(line) for line in result.stdout.decode().splitlines()]
            self.assertEqual(servers, [
                {"user": "Fancy", "address": address, "players": 0, "name": "Café €",
                 "official": True, "description": "tab\there\0nul \"q\" \\", "update_url": "",
                 "aux_byte": 0},
                {"user": "plain", "address": address, "players": 255, "name": "Plain",
                 "official": False, "description": "simple", "update_url": "", "aux_byte": 77},
            ])
            self.assertIn(b"tab\\u0009here\\u0000nul", result.stdout, "controls are escaped")

            result = self.list()
            self.assertEqual(result.returncode, 0, result.stderr)
            lines = result.stdout.decode().splitlines()
            self.assertEqual(lines[0].split(),
                             ["USER", "ADDRESS", "PLAYERS", "NAME", "OFFICIAL", "DESCRIPTION",
                              "UPDATE", "URL", "AUX"])
            self.assertEqual(len(lines), 3)
            self.assertTrue(lines[1].startswith("Fancy "))
            self.assertIn("Café €", lines[1])
            self.assertIn("tab\\x09here\\x00nul", lines[1], "no raw control character")
            self.assertEqual(lines[2].split(),
                             ["plain", address, "255", "Plain", "no", "simple", "77", "(M)"])
            plain.close()
            fancy.close()

    def test_every_page_is_fetched(self):
        with h.Registry("halvenport1"), h.new_operator() as operator:
            operator.send_frame(h.OPEN_REG)
            servers = [h.new_server(b"page%d" % i) for i in range(9)]
            for server in servers:
                server.send_frame(h.SET_SERVER_INFO, b"Paged\0" + b"d" * 250)
            result = self.list("--json")
            self.assertEqual(result.returncode, 0, result.stderr)
            users = [json.loads(line)["user"] for line in result.stdout.decode().splitlines()]
            self.assertEqual(users, ["page%d" % i for i in range(9)])
            for server in servers:
                server.close()

    def test_second_edition_entries_have_no_aux_byte(self):
        directory = tempfile.mkdtemp(prefix="halvenport-e2e-list2-")
        try:
            with h.Registry("halvenport1", directory=directory), h.new_operator() as operator:
                operator.send_frame(h.OPEN_REG)
                h.new_server(b"second").close()
            with h.Registry("halvenport", directory=directory):
                with h.new_server(b"second", create=False):
                    result = self.list("--json")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    server = json.loads(result.stdout)
                    self.assertNotIn("aux_byte", server)
                    self.assertEqual(server["description"], "")
                    table = self.list().stdout.decode().splitlines()
                    self.assertNotIn("AUX", table[0])
        finally:
            for name in os.listdir(directory):
                os.unlink(os.path.join(directory, name))
            os.rmdir(directory)


class AdminTool(unittest.TestCase):
    def setUp(self):
        self.registry = h.Registry("halvenport1").start()

    def tearDown(self):
        try:
            self.assertEqual(self.registry.stop(), 0)
        finally:
            self.registry.cleanup()

    def admin_ok(self, *args, commands=b""):
        result = h.admin(args, commands)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def test_registration_messages_god_and_official(self):
        self.admin_ok("registration", "open")
        server = h.new_server(b"target")
        other = h.new_server(b"other")
        self.admin_ok("127.0.0.1", "msg", "TARGET", "Hello", "there")
        self.assertEqual(server.recv_message(), b"\x04HELLO THERE")
        self.admin_ok("msgall", "Grüße  to all")
        for peer in (server, other):
            self.assertEqual(peer.recv_message(), b"\x04Gr\xfc\xdfe  to all")
        self.admin_ok("god", "target", "zeus")
        self.assertEqual(server.recv_message(), b"\x05\x0aZEUS")
        self.admin_ok("official", "other")
        with h.Peer() as client:
            self.assertEqual(client.list_all()[0], h.server_entry(b"other", official=True))
        self.admin_ok("unofficial", "other")
        with h.Peer() as client:
            self.assertEqual(client.list_all()[0], h.server_entry(b"target"))
        self.admin_ok("registration", "close")
        with h.Peer() as newcomer:
            self.assertEqual(newcomer.create_account(b"late"), h.REFUSED)
        self.assertTrue(server.stays_open(0.05))
        server.close()
        other.close()

    def test_kick_reports_the_server_gone(self):
        self.admin_ok("registration", "open")
        server = h.new_server(b"Kicked")
        result = self.admin_ok("kick", "kicked")
        self.assertIn(b"gone: Kicked", result.stdout)
        self.assertEqual(server.expect_closed(), b"")
        result = h.admin(["kick", "kicked"])
        self.assertEqual(result.returncode, 1, "nobody of that name is online")
        self.assertIn(b"no game server", result.stderr)

    def test_commands_from_standard_input(self):
        result = self.admin_ok(commands=b"registration open\n\nmsgall hi\nhelp\n")
        self.assertIn(b"codes 5 to 9", result.stdout)
        server = h.new_server(b"piped")
        result = h.admin(commands=b"msg piped one  two\nnonsense words\nmsg piped three\n")
        self.assertEqual(result.returncode, 1, "a bad line is reported in the status")
        self.assertIn(b"unknown command nonsense", result.stderr)
        self.assertEqual(server.recv_message(), b"\x04ONE  TWO")
        self.assertEqual(server.recv_message(), b"\x04THREE", "the lines after it still run")
        server.close()

    def test_delete_all_accounts_needs_confirmation(self):
        self.admin_ok("registration", "open")
        with h.new_operator() as operator:
            h.new_server(b"doomed").close()
            self.assertEqual(operator.recv_message(), b"\x06doomed")
            result = h.admin(["delete-all-accounts"])
            self.assertEqual(result.returncode, 1)
            self.assertIn(b"--yes", result.stderr)
            h.new_server(b"doomed", create=False).close()  # still there
            self.assertEqual(operator.recv_message(), b"\x06doomed")
        self.admin_ok("--yes", "delete-all-accounts")
        with h.Peer() as peer:
            self.assertEqual(peer.login(b"doomed"), h.REFUSED)

    def test_a_refused_login_exits_3(self):
        for user, password in ((h.OPERATOR_USER, "wrong"), ("intruder", h.OPERATOR_PASSWORD)):
            with self.subTest(user=user):
                result = h.admin(["msgall", "x"], user=user, password=password)
                self.assertEqual(result.returncode, 3)
                self.assertIn(b"refused", result.stderr)

    def test_watch_prints_each_server_that_leaves_until_interrupted(self):
        self.admin_ok("registration", "open")
        first = h.new_server(b"first")
        second = h.new_server(b"second")
        watcher = subprocess.Popen([h.program("halvenport-admin"), "watch"], bufsize=0,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            watcher.stdin.write(("%s\n%s\n" % (h.OPERATOR_USER, h.OPERATOR_PASSWORD)).encode())
            watcher.stdin.close()
            self.assertIn(b"Watching", h.read_line(watcher.stderr))  # once logged in
            first.close()
            self.assertEqual(h.read_line(watcher.stdout), b"gone: first\n")
            self.admin_ok("kick", "second")
            self.assertEqual(h.read_line(watcher.stdout), b"gone: second\n")
            watcher.send_signal(signal.SIGINT)
            self.assertEqual(watcher.wait(10), 0)
        finally:
            h.end_child(watcher)
            second.close()


class AdminToolAgainstTheSecondEdition(unittest.TestCase):
    def test_codes_10_to_15_end_the_session(self):
        with h.Registry("halvenport"):
            result = h.admin(["msgall", "fine"])
            self.assertEqual(result.returncode, 0, result.stderr)
            result = h.admin(commands=b"registration open\nmsgall never sent\n")
            self.assertEqual(result.returncode, 2)
            self.assertIn(b"second edition", result.stderr)


class StandInRegistry:
    """Listens on the registry's port and plays an operator session: accepts
    the login, then sends what the test gives it."""

    def __init__(self):
        h.wait_port_free()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", h.PORT))
        self.listener.listen(4)
        self.listener.settimeout(10)

    def accept_operator(self):
        connection, _ = self.listener.accept()
        connection.settimeout(10)
        # Close with a reset, as the registry does, so that no TIME_WAIT
        # holds the port for the next test.
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        peer = h.Peer.from_socket(connection)
        code, payload = peer.recv_frame(10)
        return peer, code, payload

    def close(self):
        self.listener.close()


class AdminToolLiveness(unittest.TestCase):
    def test_a_ping_is_answered_with_keep_alive(self):
        stand_in = StandInRegistry()
        watcher = None
        try:
            watcher = subprocess.Popen([h.program("halvenport-admin"), "watch"], bufsize=0,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            watcher.stdin.write(b"Chief\nS\xc3\xa9same\n")  # UTF-8 on the terminal side
            watcher.stdin.close()
            peer, code, payload = stand_in.accept_operator()
            self.assertEqual((code, payload), (h.OPERATOR_LOGIN, b"Chief\0S\xe9same"))
            peer.send(h.OPERATOR_ACCEPTED + h.PING)
            self.assertEqual(peer.recv_exact(3), h.KEEP_ALIVE)
            peer.send(h.PING)
            self.assertEqual(peer.recv_exact(3), h.KEEP_ALIVE)
            peer.send(h.frame(h.SERVER_GONE, b"Caf\xe9\x07"))
            self.assertEqual(h.read_line(watcher.stdout), "gone: Café\\x07\n".encode())
            peer.close()
            self.assertEqual(watcher.wait(10), 2, "a lost connection is reported")
        finally:
            if watcher is not None:
                h.end_child(watcher)
            stand_in.close()


if __name__ == "__main__":
    unittest.main()
