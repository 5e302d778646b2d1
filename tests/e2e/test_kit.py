"""The headless operator's kit against the real programs: the command-line
conventions of every program, halvenport-accounts on an account file,
halvenport-gameserver as a game server, halvenport-admin's text and
prompt, and the activity log of a scripted session."""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import harness as h

PROGRAMS = ["halvenport1", "halvenport", "halvenport-credentials", "halvenport-list",
            "halvenport-admin", "halvenport-accounts", "halvenport-gameserver"]


def accounts(directory, *args, stdin=b""):
    return h.run_tool("halvenport-accounts", ["--dir", directory] + list(args), stdin)


class GameServer:
    """halvenport-gameserver in the background: its password on the first
    line of standard input, further lines are its commands."""

    def __init__(self, *args, password="pw_game"):
        self.process = subprocess.Popen([h.program("halvenport-gameserver")] + list(args),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.buffer = b""
        self.send(password)

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def wait_line(self, text, timeout=10.0):
        """Every line up to and including the first that equals `text`."""
        deadline = time.monotonic() + timeout
        while True:
            lines = self.buffer.split(b"\n")
            for i, line in enumerate(lines[:-1]):
                if line.decode() == text:
                    self.buffer = b"\n".join(lines[i + 1:])
                    return [l.decode() for l in lines[:i + 1]]
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line %r; output so far %r" % (text, self.buffer))
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    raise AssertionError("ended (%r) before the line %r; output %r, stderr %r"
                                         % (self.process.wait(5), text, self.buffer,
                                            self.process.stderr.read()))
                self.buffer += chunk

    def wait(self, timeout=10.0):
        return self.process.wait(timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(10)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()
        return status


class Conventions(unittest.TestCase):
    """Every program: --help and --version on standard output with status 0,
    a usage error on standard error with status 2, and for the registry
    none of them opening anything."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="halvenport-e2e-conv-")

    def tearDown(self):
        shutil.rmtree(self.directory, ignore_errors=True)

    def test_help_version_and_usage_errors(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                helped = h.run_tool(name, ["--help"], cwd=self.directory)
                self.assertEqual(helped.returncode, 0, helped.stderr)
                self.assertIn(b"--version", helped.stdout)
                version = h.run_tool(name, ["--version"], cwd=self.directory)
                self.assertEqual(version.returncode, 0, version.stderr)
                self.assertRegex(version.stdout.decode(),
                                 r"^%s \d+\.\d+\.\d+( \(git [0-9a-f]+(-dirty)?\))?\n$" % name)
                bogus = h.run_tool(name, ["--bogus"], cwd=self.directory)
                self.assertEqual(bogus.returncode, 2)
                self.assertEqual(bogus.stdout, b"")
                self.assertIn(b"--help", bogus.stderr)
        self.assertEqual(os.listdir(self.directory), [], "no program created a file")

    def test_every_program_has_the_same_version(self):
        versions = {h.run_tool(name, ["--version"]).stdout.split(b" ", 1)[1]
                    for name in PROGRAMS}
        self.assertEqual(len(versions), 1, versions)

    def test_registry_dir_must_be_a_folder(self):
        result = h.run_tool("halvenport1", ["--dir", os.path.join(self.directory, "none")])
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"--dir", result.stderr)


class AccountsTool(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="halvenport-e2e-acc-")

    def tearDown(self):
        shutil.rmtree(self.directory, ignore_errors=True)

    def run_accounts(self, *args, stdin=b""):
        return accounts(self.directory, *args, stdin=stdin)

    def test_reading_an_absent_file_creates_none(self):
        for args in (["list"], ["bans", "list"], ["show", "Bob_1"]):
            self.run_accounts(*args)
        self.assertEqual(os.listdir(self.directory), [])
        self.assertEqual(self.run_accounts("show", "Bob_1").returncode, 1)

    def test_add_list_show_edit_and_remove(self):
        added = self.run_accounts("add", "Bob_1", "--name", "Bob's Wörld", "--description",
                                  "A friendly place", "--official", stdin=b"secret_1\n")
        self.assertEqual(added.returncode, 0, added.stderr)
        self.assertNotIn(b"secret", added.stdout + added.stderr)
        self.assertEqual(self.run_accounts("add", "alice", stdin=b"pass_2\n").returncode, 0)

        table = self.run_accounts("list").stdout.decode().splitlines()
        self.assertEqual(table[0].split(), ["USER", "OFFICIAL", "NAME", "DESCRIPTION", "UPDATE",
                                            "URL"])
        self.assertEqual([line.split()[0] for line in table[1:]], ["alice", "Bob_1"])
        rows = [json.loads(line) for line in self.run_accounts("list", "--json").stdout.splitlines()]
        self.assertEqual(rows[1], {"user": "Bob_1", "name": "Bob's Wörld",
                                   "description": "A friendly place", "update_url": "",
                                   "official": True})
        self.assertFalse(rows[0]["official"], "a new account is not official unless asked")
        self.assertNotIn("password", rows[0])

        shown = json.loads(self.run_accounts("show", "BOB_1", "--json").stdout)
        self.assertEqual(shown["user"], "Bob_1")
        edited = self.run_accounts("edit", "bob_1", "--update-url", "http://x/", "--unofficial")
        self.assertEqual(edited.returncode, 0, edited.stderr)
        shown = json.loads(self.run_accounts("show", "Bob_1", "--json").stdout)
        self.assertEqual((shown["update_url"], shown["official"], shown["name"]),
                         ("http://x/", False, "Bob's Wörld"))
        self.assertEqual(self.run_accounts("official", "ALICE").returncode, 0)
        self.assertTrue(json.loads(self.run_accounts("show", "alice", "--json").stdout)["official"])
        self.assertEqual(self.run_accounts("unofficial", "alice").returncode, 0)
        self.assertFalse(json.loads(self.run_accounts("show", "alice", "--json").stdout)["official"])

        self.assertEqual(self.run_accounts("remove", "BOB_1").returncode, 0)
        self.assertEqual(self.run_accounts("remove", "Bob_1").returncode, 1)
        self.assertEqual([r["user"] for r in map(json.loads,
                         self.run_accounts("list", "--json").stdout.splitlines())], ["alice"])

    def test_refusals_change_nothing(self):
        self.assertEqual(self.run_accounts("add", "Bob_1", stdin=b"secret_1\n").returncode, 0)
        cases = [
            (["add", "bob_1"], b"other_1\n", b"already exists"),
            (["add", "ab"], b"secret_1\n", b"user name"),
            (["add", "Bob 2"], b"secret_1\n", b"user name"),
            (["add", "Bob-2"], b"secret_1\n", b"user name"),
            (["add", "Bob_2"], b"no\n", b"password"),
            (["add", "Bob_2"], b"has space\n", b"password"),
            (["add", "Bob_2"], b"", b"password"),
            (["add", "Bob_3", "--name", "x" * 51], b"secret_1\n", b"50"),
            (["add", "Bob_3", "--description", "x" * 256], b"secret_1\n", b"255"),
            (["add", "Bob_3", "--name", "\u20ac\u0100"], b"secret_1\n", b"Windows-1252"),
            (["edit", "nobody", "--name", "x"], b"", b"no account"),
            (["password", "nobody"], b"secret_1\n", b"no account"),
            (["bans", "remove", "7"], b"", b"no ban"),
            (["bans", "add", "1.2.3.*", "--until", "2001-01-01"], b"", b"lapsed"),
            (["bans", "add", "1.2.3.*", "--until", "2099-02-30"], b"", b"YYYY-MM-DD"),
            (["bans", "add", "1.2.3.4567.89012", "--until", "2099-01-01"], b"", b"15"),
        ]
        for args, stdin, says in cases:
            with self.subTest(args=args):
                result = self.run_accounts(*args, stdin=stdin)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(says, result.stderr)
        users = [r["user"] for r in map(json.loads,
                 self.run_accounts("list", "--json").stdout.splitlines())]
        self.assertEqual(users, ["Bob_1"])
        self.assertEqual(self.run_accounts("bans", "list", "--json").stdout, b"")

    def test_usage_errors_exit_2(self):
        for args in ([], ["frobnicate"], ["show"], ["bans"], ["bans", "remove", "0"],
                     ["bans", "add", "1.*"], ["add", "x", "--official", "--unofficial"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_accounts(*args).returncode, 2)

    def test_bans(self):
        first = self.run_accounts("bans", "add", "10.0.0.*", "--until", "2099-12-31",
                                  "--reason", "flooding", "--name", "spammer")
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(self.run_accounts("bans", "add", "192.168.#.#", "--until",
                                           "2098-01-02").returncode, 0)
        bans = [json.loads(line) for line in self.run_accounts("bans", "list", "--json")
                .stdout.splitlines()]
        self.assertEqual(bans, [
            {"number": 1, "pattern": "10.0.0.*", "until": "2099-12-31", "name": "spammer",
             "reason": "flooding"},
            {"number": 2, "pattern": "192.168.#.#", "until": "2098-01-02", "name": "",
             "reason": ""}])
        self.assertEqual(self.run_accounts("bans", "remove", "1").returncode, 0)
        self.assertEqual(self.run_accounts("bans", "add", "172.16.*", "--until",
                                           "2099-01-01").returncode, 0)
        numbers = [json.loads(line)["number"] for line in
                   self.run_accounts("bans", "list", "--json").stdout.splitlines()]
        self.assertEqual(numbers, [1, 2], "the lowest free number is taken again")

    def test_a_ban_added_with_the_tool_refuses_at_the_next_start(self):
        address = h.machine_address().decode()
        self.assertEqual(self.run_accounts("bans", "add", address, "--until",
                                           "2099-01-01").returncode, 0)
        with h.Registry(directory=self.directory) as registry:
            with h.Peer() as peer:
                peer.expect_closed()
            self.assertIn(b"connection refused (banned)", registry.stderr())


class AgainstARegistry(unittest.TestCase):
    """The tools beside a running registry."""

    def test_the_account_tool_refuses_while_the_registry_runs(self):
        with h.Registry() as registry:
            for args, stdin in ((["list"], b""), (["add", "Bob_1"], b"secret_1\n")):
                result = accounts(registry.directory, *args, stdin=stdin)
                self.assertEqual(result.returncode, 3)
                self.assertIn(b"in use", result.stderr)
                self.assertIn(b"stopped", result.stderr)
            registry.stop()
            self.assertEqual(accounts(registry.directory, "add", "Bob_1",
                                      stdin=b"secret_1\n").returncode, 0)

    def test_password_set_with_the_tool_is_the_one_a_login_needs(self):
        with h.Registry() as registry:
            registry.stop()
            accounts(registry.directory, "add", "Bob_1", stdin=b"first_1\n")
            self.assertEqual(accounts(registry.directory, "password", "bob_1",
                                      stdin=b"second_2\n").returncode, 0)
            registry.start()
            with h.Peer() as peer:
                self.assertEqual(peer.login(b"Bob_1", b"first_1"), h.REFUSED)
            with h.Peer() as peer:
                self.assertEqual(peer.login(b"Bob_1", b"SECOND_2")[2], h.LOGIN_ACCEPTED)

    def test_a_headless_second_edition_takes_an_account_made_with_the_tool(self):
        directory = tempfile.mkdtemp(prefix="halvenport-e2e-ed2-")
        try:
            self.assertEqual(accounts(directory, "add", "Bob_1", "--name", "Bob's World",
                                      stdin=b"secret_1\n").returncode, 0)
            with h.Registry("halvenport", directory=directory):
                server = GameServer("--players", "4", "Bob_1", password="secret_1")
                try:
                    server.wait_line("players: 4")
                    listed = h.run_tool("halvenport-list", ["--json"])
                    self.assertEqual(listed.returncode, 0, listed.stderr)
                    entry = json.loads(listed.stdout)
                    self.assertEqual((entry["user"], entry["name"], entry["players"]),
                                     ("Bob_1", "Bob's World", 4))
                    self.assertNotIn("aux_byte", entry)
                finally:
                    self.assertEqual(server.stop(), 0)
        finally:
            shutil.rmtree(directory, ignore_errors=True)

    def test_allow_new_accounts_at_start(self):
        for edition in ("halvenport1", "halvenport"):
            for value, status in (("yes", 0), ("no", 3), (None, 3)):
                with self.subTest(edition=edition, value=value):
                    with h.Registry(edition) as registry:
                        if value is not None:
                            with open(os.path.join(registry.directory, "halvenport.ini"),
                                      "a") as ini:
                                ini.write("\n[Registry]\nAllowNewAccounts=%s\n" % value)
                            registry.restart()
                        server = GameServer("--create", "New_1")
                        if status == 0:
                            server.wait_line("account created: New_1")
                            self.assertEqual(server.stop(), 0)
                        else:
                            self.assertEqual(server.wait(), status)
                            server.stop()


class GameServerTool(unittest.TestCase):
    def test_a_whole_life(self):
        with h.Registry() as registry:
            self.assertEqual(h.admin(["registration", "open"]).returncode, 0)
            server = GameServer("--create", "--name", "Bob's World", "--description",
                                "A friendly place", "--players", "7", "--aux", "q", "Bob_1",
                                password="secret_1")
            try:
                server.wait_line("account created: Bob_1")
                server.wait_line("players: 7")
                listed = json.loads(h.run_tool("halvenport-list", ["--json"]).stdout)
                self.assertEqual(
                    (listed["user"], listed["name"], listed["description"], listed["players"],
                     listed["aux_byte"]),
                    ("Bob_1", "Bob's World", "A friendly place", 7, ord("Q")))

                server.send("players 12")
                server.wait_line("players: 12")
                server.send("name Bob's Other World")
                server.wait_line("name: Bob's Other World")
                self.assertEqual(h.admin(["msgall", "Restart", "-y", "now", "--yes",
                                          "ok"]).returncode, 0)
                server.wait_line("message: Restart -y now --yes ok")
                self.assertEqual(h.admin(["msg", "bob_1", "hello", "--there"]).returncode, 0)
                server.wait_line("message: HELLO --THERE")
                self.assertEqual(h.admin(["god", "BOB_1", "zed"]).returncode, 0)
                server.wait_line("god: ZED")

                # Each refusal has its own status.
                cases = [(["Bob_1"], "wrong_pw", 3), (["nobody"], "secret_1", 3),
                         (["Bob_1"], "secret_1", 5), (["--create", "Bob_1"], "secret_1", 4),
                         (["--create", "ab"], "secret_1", 3)]
                for args, password, status in cases:
                    with self.subTest(args=args, password=password):
                        other = GameServer(*args, password=password)
                        self.assertEqual(other.wait(), status)
                        other.stop()

                kicked = h.admin(["kick", "bob_1"])
                self.assertEqual(kicked.stdout, b"gone: Bob_1\n")
                self.assertEqual(server.wait(), 6)
            finally:
                server.stop()

            # The account keeps what was reported; a login shows it.
            again = GameServer("Bob_1", password="SECRET_1")
            try:
                lines = again.wait_line("players: 0")
                self.assertIn("name: Bob's Other World", lines)
            finally:
                self.assertEqual(again.stop(), 0, "SIGTERM ends it with 0")
            del registry

    def test_no_registry_exits_2(self):
        h.wait_port_free()
        result = h.run_tool("halvenport-gameserver", ["--timeout", "2", "Bob_1"], b"pw\n")
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr)


class AdminConventions(unittest.TestCase):
    def test_timeout_after_host_quit_and_help(self):
        with h.Registry():
            result = h.admin(["127.0.0.1", "--timeout", "5", "registration", "open"])
            self.assertEqual(result.returncode, 0, result.stderr)
            result = h.admin([], b"registration close\nquit\nbogus-command\n")
            self.assertEqual(result.returncode, 0, "nothing runs after quit: %r" % result.stderr)
            result = h.admin([], b"exit\n")
            self.assertEqual(result.returncode, 0, result.stderr)
        helped = h.run_tool("halvenport-admin", ["--help"])
        self.assertEqual(helped.returncode, 0)
        self.assertIn(b"msgall TEXT", helped.stdout)

    def test_options_end_at_double_dash(self):
        result = h.run_tool("halvenport-admin", ["--", "127.0.0.1", "--timeout"])
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"unknown command --timeout", result.stderr)
        result = h.run_tool("halvenport-admin", ["--timeout"])
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"--timeout", result.stderr)


class ActivityLog(unittest.TestCase):
    """The lines of a scripted session, in order; no password in any."""

    LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (halvenport1?): (.*)$")

    def messages(self, registry):
        out = []
        for line in registry.stderr().decode().splitlines():
            match = self.LINE.match(line)
            if match:
                self.assertEqual(match.group(1), registry.name)
                out.append(match.group(2))
        return out

    def test_a_scripted_session(self):
        home = tempfile.mkdtemp(prefix="halvenport-e2e-log-")
        try:
            accounts(home, "add", "Old_1", stdin=b"old_pass\n")
            # --dir from another working directory: the files are those of DIR.
            with h.Registry(directory=home, args=["--dir", home], cwd="/") as registry:
                address = h.machine_address().decode()
                h.admin(["registration", "open"])
                with h.Peer() as peer:
                    peer.create_account(b"Bob_1", b"bob_pass")
                    with h.Peer() as second:
                        self.assertEqual(second.login(b"bob_1", b"bob_pass"),
                                         h.ALREADY_ONLINE)
                    with h.Peer() as wrong:
                        self.assertEqual(wrong.login(b"Old_1", b"not_it"), h.REFUSED)
                    h.admin(["kick", "BOB_1"])
                    peer.expect_closed()
                with h.Peer() as client:
                    client.send_frame(h.LIST_SERVERS, b"\x01")
                    client.expect_closed()
                h.admin([], password="wrong_operator")
                with h.Peer() as bad:
                    bad.send(h.frame(40))
                    bad.expect_closed()
                registry.stop()
                lines = self.messages(registry)
                log = "\n".join(lines)
                self.assertTrue(os.path.exists(os.path.join(home, "qvra.dat")))
                self.assertEqual(lines[0], "listening on 0.0.0.0 port 5679, edition halvenport1, "
                                           "1 account, maintenance: file sound")
                op = "address %s, slot " % address
                expected = [
                    "operator login accepted: " + op,
                    "operator command OpenRegistration: " + op,
                    'account created: user "Bob_1", ' + op,
                    'login refused (already online): user "bob_1", ' + op,
                    'login refused (wrong password): user "Old_1", ' + op,
                    "operator login accepted: " + op,
                    'operator command KickServer: target "BOB_1", ' + op,
                    'dropped (kicked): user "Bob_1", ' + op,
                    "operator login refused (wrong password): " + op,
                    "dropped (bad frame): " + op,
                    "shutting down, 0 connections open",
                ]
                position = 0
                for want in expected:
                    found = [i for i, line in enumerate(lines) if i >= position and
                             line.startswith(want)]
                    self.assertTrue(found, "no line %r after line %d in:\n%s" %
                                    (want, position, log))
                    position = found[0] + 1
                self.assertNotIn("list served", log, "lists are logged at debug only")
                for secret in ("bob_pass", "BOB_PASS", "not_it", "NOT_IT", h.OPERATOR_PASSWORD,
                               "wrong_operator", "old_pass"):
                    self.assertNotIn(secret, log)
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def test_the_level_setting(self):
        with h.Registry() as registry:
            with open(os.path.join(registry.directory, "halvenport.ini"), "a") as ini:
                ini.write("\n[Log]\nLevel=debug\n")
            registry.restart()
            with h.Peer() as client:
                client.send_frame(h.LIST_SERVERS, b"\x01")
                client.expect_closed()
            registry.stop()
            log = "\n".join(self.messages(registry))
            self.assertIn("connection admitted", log)
            self.assertIn("dropped (nothing to list)", log)

    def test_a_bad_level_is_reported_and_info_is_used(self):
        with h.Registry() as registry:
            with open(os.path.join(registry.directory, "halvenport.ini"), "a") as ini:
                ini.write("\n[Log]\nLevel=chatty\n")
            registry.restart()
            self.assertIn(b"Level=chatty", registry.stderr())
            self.assertIn("listening", "\n".join(self.messages(registry)))


if __name__ == "__main__":
    unittest.main()
