"""Runs the real registry programs for end-to-end tests, and speaks the
registry protocol as its peers do.

A `Registry` starts build/halvenport1 or build/halvenport in a fresh
temporary working directory (offscreen, with operator credentials written
by build/halvenport-credentials), waits until it listens on port 5679, and
stops it with SIGTERM, checking that it exits with status 0. Every wait has
a deadline: a test fails rather than hangs.

A `Peer` is one TCP connection with a frame reader. Frames are built here
byte by byte on purpose: the tests check the registry's bytes against an
independent reading of the protocol.
"""

import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

PORT = 5679
HOST = "127.0.0.1"

OPERATOR_USER = "OPS_ADMIN"
OPERATOR_PASSWORD = "OPS3CRET42"

REGISTRY_FULL = b"\x00\x02\x00\x04"
NAME_TAKEN = b"\x00\x01\x01"
ALREADY_ONLINE = b"\x00\x01\x02"
REFUSED = b"\x00\x01\x03"
OPERATOR_ACCEPTED = b"\x00\x01\x05"
LIST_END = b"\x00\x02\xff\x04"
PING = b"\x00\x02\xff\xff"
KEEP_ALIVE = b"\x00\x01\xff"

# Request codes.
CREATE_ACCOUNT, LOGIN, OPERATOR_LOGIN, LIST_SERVERS = 0, 1, 2, 3
KICK, MESSAGE, MESSAGE_ALL, NO_OPERATION, GRANT_GOD = 5, 6, 7, 8, 9
MARK_OFFICIAL, MARK_UNOFFICIAL, CLOSE_REG, OPEN_REG = 10, 11, 12, 13
CLEAR_OFFICIAL, DELETE_ALL = 14, 15
SET_SERVER_INFO, SET_PASSWORD, SET_PLAYER_COUNT, SET_AUX_BYTE = 5, 6, 7, 8

# Reply codes.
LOGIN_ACCEPTED, SERVER_MESSAGE, SERVER_ENTRY, ADD_GOD, SERVER_GONE = 0, 4, 4, 5, 6

DEFAULT_TIMEOUT = 5.0


def build_dir():
    path = os.environ.get("HALVENPORT_BUILD")
    if not path:
        here = os.path.dirname(os.path.abspath(__file__))
        path = os.path.join(here, "..", "..", "build")
    return os.path.abspath(path)


def program(name):
    return os.path.join(build_dir(), name)


def frame(code, payload=b""):
    body = bytes([code]) + payload
    return struct.pack(">H", len(body)) + body


def machine_address():
    """The address the registry records for a loopback peer: the first IPv4
    address of the machine's host name, or 255.255.255.255."""
    try:
        return socket.gethostbyname(socket.gethostname()).encode()
    except OSError:
        return b"255.255.255.255"


def server_entry(user, name=b"<untitled>", players=0, official=False, description=b"",
                 url=b"", aux=0, edition=1, address=None):
    """The ServerEntry message (code and payload) the registry should send."""
    address = machine_address() if address is None else address
    label = b"Official Server: " if official else b"Unofficial Server: "
    payload = (user + b"\0" + address + b"\0" + b"[%d] " % players + name + b"\0" + label +
               description + b"\0" + url)
    if edition == 1:
        payload += b"\0" + bytes([aux])
    return bytes([SERVER_ENTRY]) + payload


class Closed(Exception):
    """The registry closed the connection."""


class Peer:
    """One connection to the registry."""

    def __init__(self, host=HOST, timeout=DEFAULT_TIMEOUT):
        self.sock = socket.create_connection((host, PORT), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        self.closed = False

    @classmethod
    def from_socket(cls, sock):
        """Wraps an accepted connection (for stand-ins of the registry)."""
        peer = cls.__new__(cls)
        peer.sock, peer.buffer, peer.closed = sock, b"", False
        return peer

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def send(self, data):
        self.sock.sendall(data)

    def send_frame(self, code, payload=b""):
        self.send(frame(code, payload))

    def _fill(self, deadline):
        """Reads once; False when the deadline passed first."""
        if self.closed:
            raise Closed()
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([self.sock], [], [], left)
        if not ready:
            return False
        try:
            data = self.sock.recv(65536)
        except ConnectionResetError:
            data = b""
        if not data:
            self.closed = True
            raise Closed()
        self.buffer += data
        return True

    def recv_exact(self, count, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while len(self.buffer) < count:
            if not self._fill(deadline):
                raise TimeoutError("%d of %d bytes after %.1f s: %r" %
                                   (len(self.buffer), count, timeout, self.buffer))
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def recv_frame(self, timeout=DEFAULT_TIMEOUT):
        """The next message as (code, payload); frames of length 0 are
        skipped. Raises Closed or TimeoutError."""
        deadline = time.monotonic() + timeout
        while True:
            head = self.recv_exact(2, max(0.0, deadline - time.monotonic()))
            length = struct.unpack(">H", head)[0]
            if length == 0:
                continue
            body = self.recv_exact(length, max(0.0, deadline - time.monotonic()))
            return body[0], body[1:]

    def recv_message(self, timeout=DEFAULT_TIMEOUT):
        """The next message: code and payload, without the length."""
        code, payload = self.recv_frame(timeout)
        return bytes([code]) + payload

    def recv_whole_frame(self, timeout=DEFAULT_TIMEOUT):
        """The next frame as it came, length included."""
        return frame(*self.recv_frame(timeout))

    def expect_closed(self, timeout=DEFAULT_TIMEOUT):
        """Waits until the registry closes the connection; returns the bytes
        that came before the close."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                if not self._fill(deadline):
                    raise TimeoutError("connection still open after %.1f s" % timeout)
        except Closed:
            data, self.buffer = self.buffer, b""
            return data

    def stays_open(self, wait=0.3):
        """True when nothing arrives and the connection is not closed within
        `wait` seconds."""
        if self.buffer:
            return False
        ready, _, _ = select.select([self.sock], [], [], wait)
        return not ready

    # --- The usual conversations ---

    def operator_login(self, user=OPERATOR_USER, password=OPERATOR_PASSWORD):
        self.send_frame(OPERATOR_LOGIN, user.encode() + b"\0" + password.encode())
        reply = self.recv_exact(3)
        if reply != OPERATOR_ACCEPTED:
            raise AssertionError("operator login answered %r" % reply)
        return self

    def create_account(self, user, password=b"pw", aux=None):
        payload = user + b"\0" + password
        if aux is not None:
            payload += b"\0" + aux
        self.send_frame(CREATE_ACCOUNT, payload)
        return self.recv_whole_frame()

    def login(self, user, password=b"pw", aux=None):
        payload = user + b"\0" + password
        if aux is not None:
            payload += b"\0" + aux
        self.send_frame(LOGIN, payload)
        return self.recv_whole_frame()

    def list_page(self, start=1, timeout=DEFAULT_TIMEOUT):
        """One ListServers reply: (entries, next) where next is None after
        ListEnd or the slot of ListMore."""
        self.send_frame(LIST_SERVERS, bytes([start]))
        entries = []
        while True:
            code, payload = self.recv_frame(timeout)
            if code == SERVER_ENTRY:
                entries.append(bytes([code]) + payload)
            elif code == 255 and payload == b"\x04":
                return entries, None
            elif code == 255 and len(payload) == 2 and payload[0] == 3:
                return entries, payload[1]
            else:
                raise AssertionError("unexpected frame %d %r in a list" % (code, payload))

    def list_all(self):
        entries, start = self.list_page(1)
        while start is not None:
            more, start = self.list_page(start)
            entries += more
        return entries


def new_operator():
    return Peer().operator_login()


def new_server(user, password=b"pw", aux=None, create=True):
    """A game server connection, logged in; raises unless LoginAccepted."""
    peer = Peer()
    reply = (peer.create_account if create else peer.login)(user, password, aux)
    if reply[2:3] != bytes([LOGIN_ACCEPTED]):
        peer.close()
        raise AssertionError("%s of %r answered %r" %
                             ("CreateAccount" if create else "Login", user, reply))
    peer.accepted = reply[3:]
    return peer


def write_credentials(directory, user=OPERATOR_USER, password=OPERATOR_PASSWORD):
    """Runs halvenport-credentials there, reading from standard input."""
    result = subprocess.run([program("halvenport-credentials")], cwd=directory,
                            input=("%s\n%s\n%s\n" % (user, password, password)).encode(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    if result.returncode != 0:
        raise AssertionError("halvenport-credentials failed: %r" % result.stderr)


def _listening_inodes():
    """Inodes of IPv4 sockets listening on port 5679."""
    inodes = set()
    try:
        with open("/proc/net/tcp") as table:
            next(table)
            for line in table:
                fields = line.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state == "0A" and int(local.split(":")[1], 16) == PORT:
                    inodes.add(inode)
    except OSError:
        pass
    return inodes


def _socket_inodes(pid):
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        pass
    return inodes


def port_in_use():
    return bool(_listening_inodes())


def wait_port_free(timeout=70.0):
    """Waits until the registry could bind port 5679: nothing listens there,
    tested by binding it as the registry does, with SO_REUSEADDR (closing
    connections in TIME_WAIT do not stop the registry)."""
    deadline = time.monotonic() + timeout
    while True:
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("0.0.0.0", PORT))
            return
        except OSError:
            if time.monotonic() > deadline:
                raise AssertionError("port %d is still taken: %s" %
                                     (PORT, "a program listens on it" if port_in_use()
                                      else "by another socket"))
        finally:
            probe.close()
        time.sleep(0.05)


class Registry:
    """One run of a registry program in its own working directory.

    The directory outlives a stop, so that a test can start the program
    again on the same account file; it is removed by cleanup().
    """

    def __init__(self, name="halvenport1", directory=None, credentials=True, args=(), cwd=None,
                 env=None):
        self.name = name
        self.args = list(args)
        self.cwd = cwd
        self.extra_env = dict(env or {})
        self.owns_directory = directory is None
        self.directory = directory or tempfile.mkdtemp(prefix="halvenport-e2e-")
        if credentials and not os.path.exists(os.path.join(self.directory, "halvenport.ini")):
            write_credentials(self.directory)
        self.process = None
        self.stderr_file = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, exc_type, *exc):
        try:
            if self.process is not None and self.process.poll() is None:
                status = self.stop()
                if exc_type is None and status != 0:
                    raise AssertionError("%s exited with %d on SIGTERM" % (self.name, status))
        finally:
            self.cleanup()

    def cleanup(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        if self.stderr_file is not None:
            self.stderr_file.close()
            self.stderr_file = None
        if self.owns_directory:
            shutil.rmtree(self.directory, ignore_errors=True)

    def environment(self):
        env = dict(os.environ)
        env["QT_QPA_PLATFORM"] = "offscreen"
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("NOTIFY_SOCKET", None)
        env.pop("WATCHDOG_USEC", None)
        env.pop("WATCHDOG_PID", None)
        if self is not None:  # also called on the class, for programs run by hand
            env.update(self.extra_env)
        return env

    def launch(self):
        """Starts the program without waiting for it to listen."""
        if self.stderr_file is not None:
            self.stderr_file.close()
        self.stderr_file = open(os.path.join(self.directory, "stderr.txt"), "w+b")
        self.process = subprocess.Popen([program(self.name)] + self.args,
                                        cwd=self.cwd or self.directory,
                                        env=self.environment(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr_file)
        return self.process

    def start(self, timeout=20.0):
        wait_port_free()
        self.launch()
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise AssertionError("%s ended with %d before listening; stderr: %r" %
                                     (self.name, self.process.returncode, self.stderr()))
            if _listening_inodes() & _socket_inodes(self.process.pid):
                return self
            if time.monotonic() > deadline:
                self.process.kill()
                self.process.wait(10)
                raise AssertionError("%s did not listen on port %d within %.0f s" %
                                     (self.name, PORT, timeout))
            time.sleep(0.02)

    def stop(self, timeout=15.0):
        """SIGTERM, then the exit status; killed (and the test failed) when it
        does not end in time."""
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(10)
            raise AssertionError("%s did not end within %.0f s of SIGTERM" %
                                 (self.name, timeout))

    def restart(self):
        status = self.stop()
        if status != 0:
            raise AssertionError("%s exited with %d on SIGTERM" % (self.name, status))
        return self.start()

    def stderr(self):
        if self.stderr_file is None:
            return b""
        self.stderr_file.flush()
        with open(self.stderr_file.name, "rb") as text:
            return text.read()

    def path(self, name):
        return os.path.join(self.directory, name)

    def wait_for_output(self, text, timeout=DEFAULT_TIMEOUT, after=0):
        """Waits until standard error holds `text` (bytes) past offset
        `after`; gives the offset just past it."""
        deadline = time.monotonic() + timeout
        while True:
            output = self.stderr()
            found = output.find(text, after)
            if found >= 0:
                return found + len(text)
            if time.monotonic() > deadline:
                raise AssertionError("%r not written within %.1f s; stderr: %r" %
                                     (text, timeout, output))
            time.sleep(0.02)


def read_line(pipe, timeout=DEFAULT_TIMEOUT):
    """One line from a child's unbuffered pipe, within the timeout."""
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        ready, _, _ = select.select([pipe], [], [], max(0.0, left))
        if not ready:
            raise TimeoutError("no whole line within %.1f s: %r" % (timeout, line))
        byte = os.read(pipe.fileno(), 1)
        if not byte:
            break
        line += byte
    return line


def end_child(process):
    """Kills a child still running and closes its pipes."""
    if process.poll() is None:
        process.kill()
        process.wait(10)
    for pipe in (process.stdin, process.stdout, process.stderr):
        if pipe is not None:
            pipe.close()


def run_tool(name, args=(), stdin=b"", timeout=30, cwd=None):
    """Runs one of the command-line tools; gives the CompletedProcess."""
    return subprocess.run([program(name)] + list(args), input=stdin, cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def admin(args=(), commands=b"", user=OPERATOR_USER, password=OPERATOR_PASSWORD, timeout=30):
    """halvenport-admin with the credentials (and any commands) on stdin."""
    stdin = ("%s\n%s\n" % (user, password)).encode() + commands
    return run_tool("halvenport-admin", args, stdin, timeout)
