"""The registry's read-only HTTP side against the real programs: the server
list as JSON beside halvenport-list's, the metrics (checked by promtool),
the health check, the limits, and the [Web] settings."""

import json
import os
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import unittest

import harness as h
import web


def append_ini(registry, text):
    with open(registry.path("halvenport.ini"), "a") as ini:
        ini.write(text)


def list_tool_json():
    result = h.run_tool("halvenport-list", ["--json"])
    if result.returncode == 1:
        return []
    assert result.returncode == 0, result.stderr
    return [json.loads(line) for line in result.stdout.decode().splitlines()]


def servers_json():
    status, headers, body = web.request("/servers.json")
    assert status == 200, status
    assert headers["content-type"] == "application/json", headers
    return json.loads(body.decode("utf-8"))


ACCOUNTS = [b"amber", b"basil", b"cedar"]
OFFICIAL = {b"amber", b"cedar"}


def until_equal(fetch, expected, what):
    """Fetches until it gives `expected` (which may be empty), and gives it."""
    web.wait_for(lambda: fetch() == expected, what)
    return expected


class ServerList(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Accounts made by the first edition (the second cannot open
        # registration), two of them official in the file.
        cls.directory = tempfile.mkdtemp(prefix="halvenport-e2e-web-")
        with h.Registry("halvenport1", directory=cls.directory) as registry:
            with h.new_operator() as operator:
                operator.send_frame(h.OPEN_REG)
                for user in ACCOUNTS:
                    h.new_server(user, b"pw").close()
            path = registry.path("qvra.dat")
        with sqlite3.connect(path) as db:
            for user in OFFICIAL:
                db.execute('UPDATE Servers SET Official = 1 WHERE "User" = ?', (user.decode(),))
        db.close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory, ignore_errors=True)

    def test_servers_json_is_the_list_tools_list_as_servers_come_and_go(self):
        expected_order = {"halvenport1": ["cedar", "amber", "basil"],
                          "halvenport": ["amber", "basil", "cedar"]}
        for name, order in expected_order.items():
            first = name == "halvenport1"
            with self.subTest(name), h.Registry(name, directory=self.directory):
                web.wait_serving()
                self.assertEqual(servers_json(), [])
                servers = [h.new_server(user, b"pw", aux=b"m" if first else None, create=False)
                           for user in ACCOUNTS]
                servers[0].send(h.frame(h.SET_SERVER_INFO, b"Caf\xe9 \x80\0tab\there\0\"q\" \\") +
                                h.frame(h.SET_PLAYER_COUNT, b"\xff"))
                servers[1].send(h.frame(h.SET_SERVER_INFO, b"Basil\0"))

                def settled():
                    listed = list_tool_json()
                    names = {server["name"] for server in listed}
                    players = {server["players"] for server in listed}
                    return listed if {"Basil", "Café €"} <= names and 255 in players else None

                expected = web.wait_for(settled, "the list tool to show the changes")
                got = until_equal(servers_json, expected, "servers.json to match %r" % expected)
                self.assertEqual([s["user"] for s in got], order)
                amber = next(s for s in got if s["user"] == "amber")
                self.assertEqual(amber["name"], "Café €")
                self.assertEqual(amber["description"], "tab\there\0\"q\" \\")
                self.assertTrue(amber["official"])
                keys = {"user", "address", "players", "name", "official", "description",
                        "update_url"} | ({"aux_byte"} if first else set())
                for server in got:
                    self.assertEqual(set(server), keys)

                # One leaves: gone from the JSON as from the list.
                servers[1].close()
                until_equal(lambda: [s["user"] for s in servers_json()],
                            [u for u in order if u != "basil"], "basil to leave")
                self.assertEqual(servers_json(), list_tool_json())
                for server in servers:
                    server.close()
                until_equal(servers_json, [], "an empty list")


class Metrics(unittest.TestCase):
    def metrics(self):
        status, headers, body = web.request("/metrics")
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/plain; version=0.0.4"), headers)
        return body.decode("utf-8")

    def test_counts_follow_the_registry_and_promtool_finds_no_fault(self):
        promtool = shutil.which("promtool")
        self.assertIsNotNone(promtool, "promtool (Debian package prometheus) is needed")
        with h.Registry("halvenport1"), h.new_operator() as operator:
            web.wait_serving()
            operator.send_frame(h.OPEN_REG)
            bob = h.new_server(b"bob")
            with h.Peer() as wrong:
                self.assertEqual(wrong.login(b"bob", b"nope"), h.REFUSED)
            with h.Peer() as client:
                self.assertEqual(len(client.list_all()), 1)

            def counted():
                samples = web.metric_samples(self.metrics())
                if samples.get("halvenport_lists_total") == 1 and samples.get(
                        'halvenport_drops_total{reason="refused"}') == 1:
                    return samples
                return None

            samples = web.wait_for(counted, "the list and the refusal to be counted")
            self.assertEqual(samples["halvenport_servers_online"], 1)
            self.assertEqual(samples['halvenport_connections{mode="server"}'], 1)
            self.assertEqual(samples['halvenport_connections{mode="operator"}'], 1)
            self.assertGreaterEqual(samples["halvenport_accesses_total"], 4)
            self.assertEqual(
                samples['halvenport_logins_total{request="create_account",result="accepted"}'], 1)
            self.assertEqual(
                samples['halvenport_logins_total{request="login",result="wrong_password"}'], 1)
            self.assertEqual(samples['halvenport_operator_logins_total{result="accepted"}'], 1)
            self.assertEqual(
                samples['halvenport_password_check_seconds_count{check="operator"}'], 1)
            self.assertEqual(samples['halvenport_password_check_seconds_count{check="login"}'], 1)
            self.assertGreater(samples['halvenport_password_check_seconds_sum{check="login"}'], 0)
            self.assertGreater(samples["halvenport_store_open_seconds"], 0)
            self.assertEqual(samples["halvenport_up"], 1)

            closed_before = samples['halvenport_drops_total{reason="peer_closed"}']
            bob.close()
            samples = web.wait_for(
                lambda: (lambda s: s if s["halvenport_servers_online"] == 0 else None)(
                    web.metric_samples(self.metrics())), "bob to leave")
            self.assertEqual(samples['halvenport_drops_total{reason="peer_closed"}'],
                             closed_before + 1)

            text = self.metrics()
            check = subprocess.run([promtool, "check", "metrics"], input=text.encode(),
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            self.assertEqual(check.returncode, 0, check.stdout.decode())
            self.assertEqual(check.stdout.decode().strip(), "", "promtool has no remark")


class HealthAndSafety(unittest.TestCase):
    def test_health_methods_and_the_connection_cap(self):
        with h.Registry("halvenport1"):
            web.wait_serving()
            status, _, body = web.request("/healthz")
            self.assertEqual((status, body), (200, b"ok\n"))
            status, headers, body = web.request("/servers.json", "HEAD")
            self.assertEqual((status, body), (200, b""))
            self.assertEqual(headers["content-length"], "3")
            for method in ("POST", "PUT", "DELETE"):
                status, headers, _ = web.request("/servers.json", method)
                self.assertEqual(status, 405, method)
                self.assertEqual(headers["allow"], "GET, HEAD")
            self.assertEqual(web.request("/nothing")[0], 404)
            status, headers, body = web.request("/")
            self.assertEqual(status, 200)
            self.assertIn("default-src 'none'", headers["content-security-policy"])
            self.assertIn(b"<table id=\"servers\">", body)

            # Idle HTTP peers take every HTTP connection; the registry's own
            # port is not affected, and the HTTP side turns the next away.
            idle = [socket.create_connection(("127.0.0.1", web.WEB_PORT)) for _ in range(32)]
            try:
                with h.new_operator() as operator:
                    operator.send_frame(h.OPEN_REG)
                    server = h.new_server(b"busy")
                    with h.Peer() as client:
                        self.assertEqual(len(client.list_all()), 1)
                    server.close()
                status = web.wait_for(lambda: web.request("/healthz")[0] == 503,
                                      "the 33rd HTTP connection to be turned away")
                self.assertTrue(status)
            finally:
                for connection in idle:
                    connection.close()
            web.wait_for(lambda: web.request("/healthz")[0] == 200, "room again")


class Settings(unittest.TestCase):
    def test_off_another_port_and_a_bad_value(self):
        registry = h.Registry("halvenport")
        append_ini(registry, "\n[Web]\nEnabled=no\n")
        with registry:
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", web.WEB_PORT), timeout=2).close()
            self.assertNotIn(b"status page", registry.stderr())

        registry = h.Registry("halvenport")
        append_ini(registry, "\n[Web]\nPort=5690\n[Log]\nLevel=debug\n")
        with registry:
            web.wait_serving(5690)
            self.assertEqual(web.request("/healthz", port=5690)[0], 200)
            self.assertIn(b"at http://127.0.0.1:5690/", registry.stderr())

        registry = h.Registry("halvenport")
        append_ini(registry, "\n[Web]\nPort=5679\nAddress=my.host\n")
        with registry:
            web.wait_serving()
            self.assertEqual(web.request("/healthz")[0], 200)
            stderr = registry.stderr()
            self.assertIn(b"[Web] Port is not usable (the registry's own port 5679)", stderr)
            self.assertIn(b"[Web] Address is not usable (a dotted IPv4 address)", stderr)


if __name__ == "__main__":
    unittest.main()
