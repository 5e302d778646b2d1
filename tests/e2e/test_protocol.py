"""The first edition's protocol against the real halvenport1: a game
server's whole life, a list longer than one page, the visible effects of the
operator commands, and the operator credentials."""

import os
import unittest

import harness as h


class GameServerLife(unittest.TestCase):
    def test_register_report_list_kick_and_come_back_after_a_restart(self):
        registry = h.Registry("halvenport1").start()
        try:
            operator = h.new_operator()
            operator.send_frame(h.OPEN_REG)

            server = h.Peer()
            self.assertEqual(server.create_account(b" Bob_1 ", b"Secret", aux=b"x"),
                             h.frame(h.LOGIN_ACCEPTED, b"<untitled>\0"))
            server.send(h.frame(h.SET_SERVER_INFO, b"  Bob's World \0 A friendly place ") +
                        h.frame(h.SET_PLAYER_COUNT, b"\x07") +
                        h.frame(h.SET_AUX_BYTE, b"q"))

            with h.Peer() as client:
                entries, more = client.list_page(1)
                self.assertIsNone(more)
                self.assertEqual(entries, [h.server_entry(
                    b"Bob_1", name=b"Bob's World", players=7,
                    description=b"A friendly place", aux=ord("q"))])
                # A game client may list again on the same connection.
                self.assertEqual(client.list_page(1)[0], entries)

            # The operator names it in another letter case.
            operator.send_frame(h.KICK, b"BOB_1")
            self.assertEqual(operator.recv_message(), b"\x06Bob_1")
            self.assertEqual(server.expect_closed(), b"")
            server.close()
            with h.Peer() as client:
                client.send_frame(h.LIST_SERVERS, b"\x01")
                self.assertEqual(client.expect_closed(), b"", "nobody is listed any more")
            operator.close()

            registry.restart()

            # The password was stored upper-cased and trimmed; the name and
            # description were kept in the account file.
            server = h.new_server(b"BOB_1", b"  secret ", aux=b"z", create=False)
            self.assertEqual(server.accepted, b"Bob's World\0A friendly place")
            with h.Peer() as client:
                self.assertEqual(client.list_page(1)[0], [h.server_entry(
                    b"BOB_1", name=b"Bob's World", players=0,
                    description=b"A friendly place", aux=ord("Z"))])
            # A second login of the same account is refused; the first stays.
            with h.Peer() as second:
                self.assertEqual(second.login(b"bob_1", b"SECRET"), h.ALREADY_ONLINE)
                self.assertEqual(second.expect_closed(), b"")
            with h.Peer() as wrong:
                self.assertEqual(wrong.login(b"Bob_1", b"nope"), h.REFUSED)
            self.assertTrue(server.stays_open())
            server.close()
            self.assertEqual(registry.stop(), 0)
        finally:
            registry.cleanup()


class Paging(unittest.TestCase):
    def test_a_list_of_more_than_1024_bytes_comes_in_pages(self):
        with h.Registry("halvenport1"):
            operator = h.new_operator()  # slot 1
            operator.send_frame(h.OPEN_REG)
            servers = []
            for i in range(8):  # slots 2 to 9, about 300 bytes an entry
                server = h.new_server(b"pager%d" % i)
                server.send_frame(h.SET_SERVER_INFO,
                                  b"Page %d\0" % i + bytes([ord("a") + i]) * 250)
                servers.append(server)
            expected = [h.server_entry(b"pager%d" % i, name=b"Page %d" % i,
                                       description=bytes([ord("a") + i]) * 250)
                        for i in range(8)]
            with h.Peer() as client:
                first, more = client.list_page(1)
                self.assertIsNotNone(more, "the first page ends with ListMore")
                size = sum(len(entry) + 2 for entry in first)
                self.assertGreaterEqual(size, 1024)
                self.assertLess(size - len(first[-1]) - 2, 1024,
                                "the limit is tested before each entry")
                self.assertEqual(more, 2 + len(first), "ListMore names the first slot left out")
                rest, end = client.list_page(more)
                self.assertIsNone(end, "the last page ends with ListEnd")
                self.assertEqual(first + rest, expected)
            for peer in servers + [operator]:
                peer.close()


class OperatorCommands(unittest.TestCase):
    """Each command's effect, as game servers and game clients see it."""

    def setUp(self):
        self.registry = h.Registry("halvenport1").start()
        self.operator = h.new_operator()          # slot 1
        self.operator.send_frame(h.OPEN_REG)
        self.alpha = h.new_server(b"alpha")       # slot 2
        self.bravo = h.new_server(b"Bravo")       # slot 3
        self.charlie = h.new_server(b"charlie")   # slot 4

    def tearDown(self):
        for peer in (self.operator, self.alpha, self.bravo, self.charlie):
            peer.close()
        try:
            self.assertEqual(self.registry.stop(), 0)
        finally:
            self.registry.cleanup()

    def listed_users(self):
        with h.Peer() as client:
            return [entry[1:].split(b"\0")[0] for entry in client.list_all()]

    def test_messages_and_god_requests(self):
        self.operator.send(h.frame(h.MESSAGE, b"bravo\0Hello, world\0!") +
                           h.frame(h.MESSAGE_ALL, b"Hi all\xe9") +
                           h.frame(h.GRANT_GOD, b"ALPHA\0bc"))
        self.assertEqual(self.bravo.recv_message(), b"\x04HELLO, WORLD\0!")
        for server in (self.alpha, self.bravo, self.charlie):
            self.assertEqual(server.recv_message(), b"\x04Hi all\xe9")
        self.assertEqual(self.alpha.recv_message(), b"\x05\x0aBC")
        # Malformed or unknown targets are ignored; the operator stays.
        self.operator.send(h.frame(h.MESSAGE, b"\0bravo") + h.frame(h.MESSAGE, b"bravo\0") +
                           h.frame(h.GRANT_GOD, b"A\0b") + h.frame(h.MESSAGE, b"nobody\0x") +
                           h.frame(h.NO_OPERATION, b"anything"))
        self.assertTrue(self.operator.stays_open())
        for server in (self.alpha, self.bravo, self.charlie):
            self.assertTrue(server.stays_open(0.05))

    def test_mark_official_moves_the_entry_to_the_front(self):
        self.assertEqual(self.listed_users(), [b"alpha", b"Bravo", b"charlie"])
        self.operator.send_frame(h.MARK_OFFICIAL, b"CHARLIE\0x")
        self.operator.send_frame(h.MARK_OFFICIAL, b"bravo\0x")
        with h.Peer() as client:
            entries = client.list_all()
        self.assertEqual([e[1:].split(b"\0")[0] for e in entries],
                         [b"charlie", b"Bravo", b"alpha"])
        self.assertEqual(entries[0], h.server_entry(b"charlie", official=True))
        self.operator.send_frame(h.MARK_UNOFFICIAL, b"charlie\0x")
        self.operator.send_frame(h.MARK_OFFICIAL, b"alpha\0")  # no argument: ignored
        self.assertEqual(self.listed_users(), [b"Bravo", b"alpha", b"charlie"])
        # Clearing the flags of the accounts leaves the online entries alone.
        self.operator.send_frame(h.CLEAR_OFFICIAL)
        self.assertEqual(self.listed_users(), [b"Bravo", b"alpha", b"charlie"])

    def test_close_registration_refuses_new_accounts(self):
        self.operator.send_frame(h.CLOSE_REG)
        with h.Peer() as newcomer:
            self.assertEqual(newcomer.create_account(b"delta"), h.REFUSED)
            self.assertEqual(newcomer.expect_closed(), b"")
        with h.Peer() as existing:
            # Refused comes before NameTaken while registration is closed.
            self.assertEqual(existing.create_account(b"alpha"), h.REFUSED)
        self.operator.send_frame(h.OPEN_REG)
        with h.Peer() as existing:
            self.assertEqual(existing.create_account(b"alpha"), h.NAME_TAKEN)
        h.new_server(b"delta").close()

    def test_delete_all_accounts_refuses_later_logins(self):
        self.operator.send_frame(h.DELETE_ALL)
        # Online servers stay connected and listed.
        self.assertEqual(self.listed_users(), [b"alpha", b"Bravo", b"charlie"])
        self.charlie.close()
        self.assertEqual(self.operator.recv_message(), b"\x06charlie")
        with h.Peer() as again:
            self.assertEqual(again.login(b"charlie"), h.REFUSED)
            self.assertEqual(again.expect_closed(), b"")
        # The name may be taken again.
        self.charlie = h.new_server(b"charlie")


class Credentials(unittest.TestCase):
    """What the registry does with each state of "halvenport.ini"."""

    def try_login(self, directory, user=h.OPERATOR_USER, password=h.OPERATOR_PASSWORD):
        registry = h.Registry("halvenport1", directory=directory, credentials=False)
        registry.start()
        try:
            with h.Peer() as peer:
                peer.send_frame(h.OPERATOR_LOGIN, user.encode() + b"\0" + password.encode())
                try:
                    reply = peer.recv_exact(3)
                except h.Closed:
                    reply = b""
            self.assertEqual(registry.stop(), 0)
            return reply, registry.stderr()
        finally:
            registry.cleanup()

    def test_unusable_credentials_refuse_every_operator_login(self):
        hashed = h.Registry("halvenport1")  # a directory with a valid file
        with open(hashed.path("halvenport.ini")) as ini:
            valid = ini.read()
        hashed.cleanup()
        cases = {
            "no file": None,
            "no section": "[Other]\nUser=OPS_ADMIN\n",
            "no user": valid.replace("User=", "Someone="),
            "no hash": "[Operator]\nUser=OPS_ADMIN\n",
            "password in the clear": "[Operator]\nUser=OPS_ADMIN\nPasswordHash=OPS3CRET42\n",
            "damaged hash": valid.replace("$argon2id$", "$argon9$"),
        }
        for name, text in cases.items():
            with self.subTest(name):
                registry = h.Registry("halvenport1", credentials=False)
                if text is not None:
                    with open(registry.path("halvenport.ini"), "w") as ini:
                        ini.write(text)
                reply, stderr = self.try_login(registry.directory)
                registry.cleanup()
                self.assertEqual(reply, b"", "the login is dropped without a reply")
                self.assertEqual(stderr.count(b"halvenport.ini"), 1,
                                 "said once at start: %r" % stderr)

    def test_the_operator_logs_in_in_any_letter_case(self):
        registry = h.Registry("halvenport1")
        path = registry.path("halvenport.ini")
        with open(path) as ini:
            text = ini.read()
        self.assertNotIn(h.OPERATOR_PASSWORD, text.upper(), "no password in the clear")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        with open(path, "w") as ini:  # a hand-edited name in small letters
            ini.write(text.replace("User=" + h.OPERATOR_USER, "User=" + h.OPERATOR_USER.lower()))
        reply, stderr = self.try_login(registry.directory, h.OPERATOR_USER.lower(),
                                       h.OPERATOR_PASSWORD.lower())
        registry.cleanup()
        self.assertEqual(reply, h.OPERATOR_ACCEPTED)
        self.assertNotIn(b"halvenport.ini", stderr)


if __name__ == "__main__":
    unittest.main()
