"""Speaks HTTP to the registry's read-only HTTP side (port 5680 by default),
with deadlines on every wait."""

import http.client
import socket
import time

WEB_PORT = 5680


def request(path, method="GET", port=WEB_PORT, timeout=5.0):
    """(status, headers as a dict with lower-case names, body bytes)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request(method, path)
        response = connection.getresponse()
        body = response.read()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, body
    finally:
        connection.close()


def wait_serving(port=WEB_PORT, timeout=10.0):
    """Waits until the HTTP side accepts connections."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1.0):
                return
        except OSError:
            if time.monotonic() > deadline:
                raise AssertionError("nothing serves HTTP on port %d" % port)
            time.sleep(0.02)


def wait_for(check, what, timeout=5.0):
    """Calls check() until it gives a true value, which is returned; fails
    with `what` after the timeout. The HTTP side shows a change within a
    tick or two, so the deadline only bounds a failure."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for %s" % what)
        time.sleep(0.02)


def metric_samples(text):
    """{series: value} of a Prometheus text, series as written."""
    samples = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        series, value = line.rsplit(" ", 1)
        samples[series] = float(value)
    return samples
