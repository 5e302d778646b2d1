"""The registry spine against the real halvenport1: framing over TCP,
admission up to a full table, a start that fails on a taken port, and the
shutdown on SIGTERM."""

import socket
import unittest

import harness as h


class FramingOverTcp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.registry = h.Registry("halvenport1").start()

    @classmethod
    def tearDownClass(cls):
        try:
            status = cls.registry.stop()
            assert status == 0, "exit status %d on SIGTERM" % status
        finally:
            cls.registry.cleanup()

    def login_bytes(self):
        return h.frame(h.OPERATOR_LOGIN,
                       (h.OPERATOR_USER + "\0" + h.OPERATOR_PASSWORD).encode())

    def test_a_frame_split_across_sends_is_handled_once_complete(self):
        data = self.login_bytes()
        cuts = [
            [1],               # inside the length prefix
            [2],               # after the prefix
            [3, 7],            # inside the payload
            list(range(1, len(data))),  # byte by byte
        ]
        for points in cuts:
            with self.subTest(cuts=points), h.Peer() as peer:
                previous = 0
                for point in points:
                    peer.send(data[previous:point])
                    self.assertTrue(peer.stays_open(0.02))
                    previous = point
                peer.send(data[previous:])
                self.assertEqual(peer.recv_exact(3), h.OPERATOR_ACCEPTED)

    def test_keep_alive_and_empty_frames_keep_the_connection(self):
        with h.Peer() as peer:
            peer.send(h.KEEP_ALIVE + b"\x00\x00")
            self.assertTrue(peer.stays_open())
            # Two bytes alone stay pending; with the next bytes they are an
            # empty frame, and the login after them is handled.
            peer.send(b"\x00\x00" + h.KEEP_ALIVE + self.login_bytes())
            self.assertEqual(peer.recv_exact(3), h.OPERATOR_ACCEPTED)
            peer.send(h.KEEP_ALIVE)
            self.assertTrue(peer.stays_open())

    def test_frames_that_drop_the_connection(self):
        cases = {
            "length 512": b"\x02\x00" + b"\xff" * 512,
            "length prefix starting 0x02": b"\x02\x01\x03",
            "keep-alive with a payload": b"\x00\x02\xff\x00",
            "operator code from a new connection": h.frame(h.KICK, b"X"),
            "code 4 from a new connection": h.frame(4),
            "a later login is not handled": h.frame(200) + self.login_bytes(),
        }
        for name, data in cases.items():
            with self.subTest(name), h.Peer() as peer:
                peer.send(data)
                self.assertEqual(peer.expect_closed(), b"", "nothing is sent before the drop")

    def test_a_511_byte_frame_is_taken_and_the_next_one_handled(self):
        with h.new_operator() as operator, h.Peer() as server:
            operator.send_frame(h.OPEN_REG)
            reply = server.create_account(b"framer")
            self.assertEqual(reply[2:3], b"\x00")
            # Code 8 does nothing; its 510 bytes of payload make 511.
            operator.send(h.frame(h.NO_OPERATION, b"z" * 510) +
                          h.frame(h.MESSAGE_ALL, b"after"))
            self.assertEqual(server.recv_message(), b"\x04after")
            self.assertTrue(operator.stays_open())


class Admission(unittest.TestCase):
    def test_the_256th_connection_gets_registry_full_and_is_closed(self):
        with h.Registry("halvenport1"):
            peers = []
            try:
                for _ in range(255):
                    peers.append(h.Peer())
                with h.Peer(timeout=10) as refused:
                    self.assertEqual(refused.expect_closed(10), h.REGISTRY_FULL)
                # The admitted ones were told nothing and are still open.
                for index in (0, 127, 254):
                    self.assertTrue(peers[index].stays_open(0.05), "peer %d" % (index + 1))
                # A slot given back is taken by the next connection.
                peers.pop(100).close()
                operator = None
                for _ in range(50):
                    try:
                        operator = h.new_operator()
                        break
                    except (h.Closed, AssertionError):
                        pass  # the close may not be handled yet
                self.assertIsNotNone(operator, "the freed slot was not given out again")
                operator.close()
            finally:
                for peer in peers:
                    peer.close()


class StartAndStop(unittest.TestCase):
    def test_a_taken_port_ends_the_start_with_the_listen_failure(self):
        h.wait_port_free()
        blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # As the registry binds: earlier tests' closed connections may still
        # hold the port in TIME_WAIT.
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        registry = h.Registry("halvenport1")
        try:
            blocker.bind(("0.0.0.0", h.PORT))
            blocker.listen(1)
            process = registry.launch()
            status = process.wait(20)
            self.assertNotEqual(status, 0)
            self.assertIn(b"Unable to create listening socket!1", registry.stderr())
        finally:
            blocker.close()
            registry.cleanup()

    def test_sigterm_drops_every_connection_in_slot_order_and_exits_0(self):
        registry = h.Registry("halvenport1").start()
        try:
            first_operator = h.new_operator()                 # slot 1
            first_operator.send_frame(h.OPEN_REG)
            lower = h.new_server(b"lower")                     # slot 2
            second_operator = h.new_operator()                # slot 3
            higher = h.new_server(b"higher")                   # slot 4
            status = registry.stop()
            self.assertEqual(status, 0)
            # Slot 1 goes first: it hears of nobody. Slot 3 hears of the
            # server on slot 2 only; slot 4 is dropped after it.
            self.assertEqual(first_operator.expect_closed(), b"")
            self.assertEqual(second_operator.expect_closed(), h.frame(h.SERVER_GONE, b"lower"))
            self.assertEqual(lower.expect_closed(), b"")
            self.assertEqual(higher.expect_closed(), b"")
            for peer in (first_operator, lower, second_operator, higher):
                peer.close()
        finally:
            registry.cleanup()


if __name__ == "__main__":
    unittest.main()
