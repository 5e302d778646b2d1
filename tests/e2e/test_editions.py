"""The two deliverables on one account file: build/halvenport answers as
the second edition, build/halvenport1 still as the first."""

import shutil
import sqlite3
import tempfile
import unittest

import harness as h

EDITIONS = {"halvenport1": 1, "halvenport": 2}

ACCOUNTS = [b"amber", b"basil", b"cedar", b"dune"]
OFFICIAL = {b"amber", b"cedar"}


def url_of(user):
    return b"http://" + user + b".example/update"


class BothEditions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Accounts are created by the first edition (the second has no way
        # to open registration) and given an official flag and an update URL
        # in the file, as the console's editor would.
        cls.directory = tempfile.mkdtemp(prefix="halvenport-e2e-editions-")
        with h.Registry("halvenport1", directory=cls.directory) as registry:
            operator = h.new_operator()
            operator.send_frame(h.OPEN_REG)
            for user in ACCOUNTS:
                h.new_server(user, b"pw").close()
            operator.close()
            registry_path = registry.path("qvra.dat")
        with sqlite3.connect(registry_path) as db:
            for user in ACCOUNTS:
                db.execute('UPDATE Servers SET Official = ?, UpdateURL = ? WHERE "User" = ?',
                           (1 if user in OFFICIAL else 0, url_of(user).decode(), user.decode()))
        db.close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory, ignore_errors=True)

    def run_registry(self, name):
        return h.Registry(name, directory=self.directory)

    def test_list_order_and_entry_layout(self):
        expected_order = {
            1: [b"cedar", b"amber", b"basil", b"dune"],   # official first, descending slots
            2: [b"amber", b"basil", b"cedar", b"dune"],   # plain slot order
        }
        for name, edition in EDITIONS.items():
            with self.subTest(name), self.run_registry(name):
                peers = [h.new_operator()]                           # slot 1
                for user, operators_before in zip(ACCOUNTS, (0, 2, 1, 1)):
                    peers += [h.new_operator() for _ in range(operators_before)]
                    # The second edition would take the third field as part
                    # of the password.
                    peers.append(h.new_server(user, b"pw", aux=b"k" if edition == 1 else None,
                                              create=False))
                # Game servers on slots 2 (official), 5, 7 (official) and 9.
                with h.Peer() as client:
                    entries, more = client.list_page(1)
                self.assertIsNone(more)
                self.assertEqual(entries, [
                    h.server_entry(user, official=user in OFFICIAL, url=url_of(user),
                                   aux=ord("K"), edition=edition)
                    for user in expected_order[edition]])
                for peer in peers:
                    peer.close()

    def test_login_password_rules(self):
        cases = [
            # (password field as sent, accepted by the first, by the second)
            (b"PW", True, True),
            (b"pW", True, True),
            (b" pw ", True, False),     # the first edition trims, the second does not
            (b"pw\0x", True, False),    # the second takes everything after the name
        ]
        for name, edition in EDITIONS.items():
            with self.subTest(name), self.run_registry(name), h.new_operator() as operator:
                for password, first, second in cases:
                    with h.Peer() as peer:
                        peer.send_frame(h.LOGIN, b"basil\0" + password)
                        reply = peer.recv_whole_frame()
                        accepted = first if edition == 1 else second
                        if accepted:
                            self.assertEqual(reply[2:3], b"\x00", "%r accepted" % password)
                        else:
                            self.assertEqual(reply, h.REFUSED, "%r refused" % password)
                    if accepted:
                        # Gone before the next login, or that would be
                        # refused as already online.
                        self.assertEqual(operator.recv_message(), b"\x06basil")

    def test_codes_the_second_edition_does_not_know_drop_the_sender(self):
        with self.run_registry("halvenport"):
            for code in range(10, 16):
                with self.subTest(operator_code=code), h.new_operator() as operator:
                    operator.send_frame(code, b"amber\0x")
                    self.assertEqual(operator.expect_closed(), b"")
            with h.new_operator() as operator, h.new_server(b"amber", create=False) as server:
                operator.send_frame(h.NO_OPERATION, b"fine")    # accepted, does nothing
                self.assertTrue(operator.stays_open())
                server.send_frame(h.SET_AUX_BYTE, b"q")
                self.assertEqual(server.expect_closed(), b"")
                self.assertEqual(operator.recv_message(), b"\x06amber")
            with h.Peer() as newcomer:
                # Registration stays closed: the second edition cannot open it.
                self.assertEqual(newcomer.create_account(b"newbie"), h.REFUSED)

    def test_the_first_edition_still_knows_them(self):
        with self.run_registry("halvenport1"):
            with h.new_operator() as operator, h.new_server(b"amber", create=False) as server:
                operator.send(h.frame(h.CLOSE_REG) + h.frame(h.MARK_UNOFFICIAL, b"amber\0x"))
                server.send_frame(h.SET_AUX_BYTE, b"q")
                self.assertTrue(operator.stays_open())
                self.assertTrue(server.stays_open(0.05))
                with h.Peer() as client:
                    self.assertEqual(client.list_page(1)[0], [h.server_entry(
                        b"amber", url=url_of(b"amber"), aux=ord("q"))])


if __name__ == "__main__":
    unittest.main()
