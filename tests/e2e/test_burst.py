"""Admission under a burst, against the real halvenport1: every connection
is admitted while a slot is free, and each one past 255 is refused at once
with RegistryFull."""

import os
import sys
import time
import unittest

import harness as h

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools"))
import burst  # noqa: E402  (tools/burst.py, the same burst the benchmark makes)

# "Within a few seconds": TCP's first retry of a dropped connect comes after
# 1 s, its second after 3 s; a registry whose accept queue held them all
# answers in well under a second.
ADMITTED_WITHIN = 3.0


class Burst(unittest.TestCase):
    def test_255_admitted_at_once_and_the_next_45_refused(self):
        with h.Registry("halvenport1"):
            operator = h.new_operator()                        # slot 1
            operator.send_frame(h.OPEN_REG)
            server = h.new_server(b"burst")                     # slot 2
            admitted = []
            refused = []
            try:
                start, admitted = burst.burst(253, timeout=30)  # slots 3 to 255
                listing = (h.frame(h.SERVER_ENTRY, h.server_entry(b"burst")[1:]) + h.LIST_END)
                late = [p for p in admitted
                        if p.done_at is None or p.done_at - start > ADMITTED_WITHIN]
                self.assertEqual(late, [], "%d of 253 not answered within %.0f s" %
                                 (len(late), ADMITTED_WITHIN))
                for peer in admitted:
                    self.assertEqual((peer.error, peer.closed, peer.data),
                                     (None, False, listing))

                start, refused = burst.burst(45, request=None, timeout=30)
                for peer in refused:
                    self.assertIsNone(peer.error)
                    self.assertTrue(peer.closed)
                    self.assertEqual(peer.data, h.REGISTRY_FULL)
                    self.assertLess(peer.done_at - start, ADMITTED_WITHIN)

                # The table was full, not the queue: those admitted are still
                # served.
                time.sleep(0.1)
                self.assertTrue(operator.stays_open(0.05))
                self.assertTrue(server.stays_open(0.05))
                admitted[-1].sock.setblocking(True)
                client = h.Peer.from_socket(admitted[-1].sock)
                client.sock.settimeout(h.DEFAULT_TIMEOUT)
                self.assertEqual(client.list_page(1), ([h.server_entry(b"burst")], None))
            finally:
                for peer in admitted + refused:
                    peer.sock.close()
                operator.close()
                server.close()


if __name__ == "__main__":
    unittest.main()
