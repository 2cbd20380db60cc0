#!/usr/bin/env python3
"""CPU of the agent while someone on the network floods its local server.

Starts the built vantle-agent headless in a temporary HOME, under a soft
descriptor limit of 1024 as a desktop session gives it, then keeps up to
--connections WebSocket connections open to it from 127.0.0.2 that never
authenticate: each upgrades and sends a byte of junk every 10 s, and one that
the agent closes is opened again at once. Meanwhile, once a second, a fresh
connection from 127.0.0.1 asks for an upgrade, as a phone would.

Measured over --seconds: the agent's CPU (user + system, % of one core), the
number of connection attempts, how many of the agent's connections stayed
open at the end, and how long the phone's upgrades took (median and worst;
a probe that got no answer within 2 s counts as failed).

With --scenario strangers: 16 addresses (127.0.0.2-17) keep 8 silent
connections each open, and 4 more (127.0.1.2-5) keep 8 connections each that
send their upgrade one byte a second; a connection the agent closes is opened
again at once. A phone paired before the flood connects once a second with
its device id and is timed from its connect to the session list of its
snapshot (a probe with no list within 5 s counts as failed). Reported: the
phone's times, the agent's CPU, and its resident memory before, at its peak
and at the end.

With --scenario storm: 200 addresses (127.0.10.2-101, 127.0.11.2-101) keep
one upgraded connection each and open it again the moment the agent closes
it. The paired phone is timed as in strangers, for up to 10 s: its way in
is reported as p50 and p99 and how many probes got in within the goal of 2 s.

With --scenario silent: a session under ptw (--ptw, by default beside the
agent) streams about 0.6 MB/s; a phone paired with the code asks for its
history, so its output goes to the phones; then 3 connections hand over the
phone's device id, as anyone who saw it may, and read nothing. The phone is
timed as in strangers; reported also: how many of those connections the agent
still holds at the end.

With --scenario young: 250 addresses (127.0.20.2 onwards) open upgraded
connections at a steady --rate a second (320 by default), each address
keeping its latest two, so that every stranger is closed before the agent's
2 s shelter ends (1.6 s after it opened). The paired phone is timed as in storm.

With --scenario neighbour (root: it runs in a network namespace of its own,
whose loopback carries 2001:db8:1:2::1, ::100 and ::200, all of one /64):
the host ::200 keeps 12 upgraded connections open and opens each again the
moment the agent closes it; the paired phone comes from ::100, another host
of the same /64, and is timed as in storm.

With --scenario pings: 64 connections from 8 addresses upgrade and send
125-byte pings without reading the pongs for --seconds; then they close.
Reported: the agent's resident memory before, at its peak and 3 s after.

Usage: bench/link/stranger_flood_bench.py [--agent build/bin/vantle-agent]
                                          [--scenario flood|strangers|storm|young|
                                                      neighbour|silent|pings]
                                          [--connections 1000] [--seconds 20]
                                          [--against OTHER-AGENT] [--rounds N]
With --against, the runs alternate between the two agents (the landed build's,
say) for --rounds rounds, and the phone's way in is summed up for each.
Only 127.0.0.0/8 is used (and, for neighbour, a namespace's own loopback);
everything ends by itself within the time given.
"""

import argparse
import base64
import glob
import json
import math
import os
import resource
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

UPGRADE = ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: {key}\r\n\r\n")
# A phone's way in is timed up to this long, so that a late one is measured
# too; the goal is 2 s.
PROBE_LIMIT = 10.0
WAY_IN_GOAL = 2.0
JUNK_FRAME = bytes([0x82, 0x81, 0, 0, 0, 0]) + b"x"  # one masked byte, binary


def upgrade_request():
    return UPGRADE.format(key=base64.b64encode(os.urandom(16)).decode()).encode()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_connections(pid):
    count = 0
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{name}").startswith("socket:"):
                count += 1
        except OSError:
            pass
    return count


def probe_upgrade(port):
    """Seconds until a phone's upgrade is answered, or None."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as phone:
            phone.sendall(upgrade_request())
            answer = b""
            while b"\r\n\r\n" not in answer:
                chunk = phone.recv(4096)
                if not chunk:
                    return None
                answer += chunk
            return time.monotonic() - start if answer.startswith(b"HTTP/1.1 101") else None
    except OSError:
        return None


def server_for(address):
    """Where a connection from `address` goes: 127.0.0.1, or an IPv6 source itself."""
    return address if ":" in address else "127.0.0.1"


def connect_from(address, port):
    """A non-blocking connection from `address` under way, or None."""
    sock = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
    sock.setblocking(False)
    sock.bind((address, 0))
    try:
        sock.connect((server_for(address), port))
    except BlockingIOError:
        pass
    except OSError:
        sock.close()
        return None
    return sock


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1])
    return -1


def reset_peak(pid):
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as clear:
            clear.write("5")
    except OSError:
        pass


def client_frame(payload, opcode=0x1):
    """One masked client frame (a zero mask: the bytes go as they are)."""
    if len(payload) < 126:
        head = bytes([0x80 | opcode, 0x80 | len(payload)])
    else:
        head = bytes([0x80 | opcode, 0x80 | 126]) + len(payload).to_bytes(2, "big")
    return head + bytes(4) + payload


def envelope(kind, payload):
    return json.dumps({"v": 1, "type": kind, "id": str(uuid.uuid4()).upper(), "ts": time.time(),
                       "payload": base64.b64encode(json.dumps(payload).encode()).decode()}).encode()


class Phone:
    """A phone that speaks just enough of the protocol to be timed: it sends
    its handshake and reads the types of the frames it is sent (the sealed
    ones show only as "enc")."""

    def __init__(self, port, device, limit, source=None):
        self.deadline = time.monotonic() + limit
        source = source or "127.0.0.1"
        self.sock = socket.create_connection((server_for(source), port), timeout=limit,
                                             source_address=(source, 0))
        self.buffer = b""
        self.sock.sendall(upgrade_request())
        while b"\r\n\r\n" not in self.buffer:
            self._read()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise OSError("upgrade refused")
        self.device = device

    def _read(self):
        self.sock.settimeout(max(0.01, self.deadline - time.monotonic()))
        chunk = self.sock.recv(65536)
        if not chunk:
            raise OSError("closed")
        self.buffer += chunk

    def handshake(self, code=None):
        payload = {"iOSDeviceID": self.device, "iOSName": "Bench Phone", "appVersion": "1.0",
                   "capabilities": ["enc"],
                   "clientPub": base64.b64encode(os.urandom(32)).decode()}
        if code:
            payload["pairingCode"] = code
        self.sock.sendall(client_frame(envelope("handshake", payload)))

    def next_type(self):
        while True:
            size, start = -1, 0
            if len(self.buffer) >= 2:
                size, start = self.buffer[1] & 0x7F, 2
                if size == 126:
                    size, start = (int.from_bytes(self.buffer[2:4], "big"), 4) \
                        if len(self.buffer) >= 4 else (-1, 0)
                elif size == 127:
                    size, start = (int.from_bytes(self.buffer[2:10], "big"), 10) \
                        if len(self.buffer) >= 10 else (-1, 0)
                if size >= 0 and len(self.buffer) >= start + size:
                    body, self.buffer = self.buffer[start:start + size], self.buffer[start + size:]
                    return json.loads(body).get("type") if body[:1] == b"{" else None
            self._read()

    def until_snapshot(self):
        """Key exchange, then the sealed pairing offer, then the session list."""
        while self.next_type() != "key_exchange":
            pass
        sealed = 0
        while sealed < 2:
            sealed += self.next_type() == "enc"

    def close(self):
        self.sock.close()


def pairing_code(home):
    for path in glob.glob(f"{home}/.local/share/*/pairing.json"):
        with open(path) as file:
            return json.load(file).get("code")
    return None


def time_phone(port, device, limit=5.0, source=None):
    start = time.monotonic()
    try:
        phone = Phone(port, device, limit, source)
        try:
            phone.handshake()
            phone.until_snapshot()
            return time.monotonic() - start
        finally:
            phone.close()
    except (OSError, ValueError):
        return None


def strangers(port, seconds, agent_pid, device):
    """Silent and slow strangers from 20 addresses; the phone timed once a second."""
    selector = selectors.DefaultSelector()
    socks = {}
    attempts = 0
    request = upgrade_request()
    slots = [(f"127.0.0.{2 + i // 8}", False) for i in range(128)] + \
            [(f"127.0.1.{2 + i // 8}", True) for i in range(32)]

    def connect(slot):
        nonlocal attempts
        attempts += 1
        sock = connect_from(slots[slot][0], port)
        if sock is None:
            return
        socks[sock] = {"slot": slot, "sent": 0, "next": time.monotonic() + 1}
        selector.register(sock, selectors.EVENT_READ)

    for slot in range(len(slots)):
        connect(slot)
    probes = []
    end = time.monotonic() + seconds
    next_probe = time.monotonic() + 1
    while time.monotonic() < end:
        for key, _ in selector.select(timeout=0.05):
            sock = key.fileobj
            try:
                if sock.recv(65536):
                    continue
            except OSError:
                pass
            slot = socks.pop(sock)["slot"]
            selector.unregister(sock)
            sock.close()
            connect(slot)
        now = time.monotonic()
        for sock, state in list(socks.items()):
            if slots[state["slot"]][1] and now >= state["next"] and state["sent"] < len(request):
                state["next"] = now + 1
                try:
                    sock.send(request[state["sent"]:state["sent"] + 1])
                    state["sent"] += 1
                except OSError:
                    pass
        if now >= next_probe:
            probes.append(time_phone(port, device))
            next_probe = time.monotonic() + 1
    for sock in socks:
        sock.close()
    return attempts, probes


def reconnecting(port, seconds, device, sources, phone_source=None):
    """One upgraded connection from each of `sources`, opened again the moment
    the agent closes it; the phone (from `phone_source`) timed once a second."""
    selector = selectors.DefaultSelector()
    socks = {}
    attempts = 0

    def connect(address):
        nonlocal attempts
        attempts += 1
        sock = connect_from(address, port)
        if sock is None:
            return
        socks[sock] = address
        selector.register(sock, selectors.EVENT_WRITE)

    for address in sources:
        connect(address)
    probes = []
    end = time.monotonic() + seconds
    next_probe = time.monotonic() + 1
    while time.monotonic() < end:
        for key, events in selector.select(timeout=0.02):
            sock = key.fileobj
            try:
                if events & selectors.EVENT_WRITE:
                    sock.send(upgrade_request())
                    selector.modify(sock, selectors.EVENT_READ)
                    continue
                if sock.recv(65536):
                    continue
            except OSError:
                pass
            address = socks.pop(sock)
            selector.unregister(sock)
            sock.close()
            connect(address)
        if time.monotonic() >= next_probe:
            probes.append(time_phone(port, device, PROBE_LIMIT, phone_source))
            next_probe = time.monotonic() + 1
    for sock in socks:
        sock.close()
    return attempts, probes


def storm(port, seconds, device):
    """One connection from each of 200 addresses, upgraded and opened again the
    moment the agent closes it; the phone timed once a second."""
    addresses = [f"127.0.{10 + i // 100}.{2 + i % 100}" for i in range(200)]
    return reconnecting(port, seconds, device, addresses)


def young(port, seconds, device, rate):
    """Upgraded connections from 250 addresses in turn at a steady `rate`, each
    address keeping its latest two; the phone timed once a second."""
    addresses = [f"127.0.{20 + i // 100}.{2 + i % 100}" for i in range(250)]
    kept = {address: [] for address in addresses}
    pending = []  # connections whose upgrade is yet to be sent
    opened = 0
    probes = []
    started = time.monotonic()
    end = started + seconds
    next_probe = started + 1
    while time.monotonic() < end:
        while opened < (time.monotonic() - started) * rate:
            address = addresses[opened % len(addresses)]
            opened += 1
            sock = connect_from(address, port)
            if sock is None:
                continue
            kept[address].append(sock)
            pending.append(sock)
            while len(kept[address]) > 2:
                kept[address].pop(0).close()
        for sock in list(pending):
            try:
                sock.send(upgrade_request())
                pending.remove(sock)
            except BlockingIOError:
                pass
            except OSError:
                pending.remove(sock)
        if time.monotonic() >= next_probe:
            probes.append(time_phone(port, device, PROBE_LIMIT))
            next_probe = time.monotonic() + 1
        time.sleep(0.002)
    for socks in kept.values():
        for sock in socks:
            sock.close()
    return opened, probes


NEIGHBOUR_NETWORK = ["2001:db8:1:2::1", "2001:db8:1:2::100", "2001:db8:1:2::200"]
NEIGHBOUR_PHONE = NEIGHBOUR_NETWORK[1]


def neighbour(port, seconds, device):
    """12 connections from one host of the phone's /64, each opened again the
    moment the agent closes it; the phone, from another host, timed once a second."""
    return reconnecting(port, seconds, device, [NEIGHBOUR_NETWORK[2]] * 12, NEIGHBOUR_PHONE)


def enter_neighbour_network(argv):
    """Runs this script again in a network namespace of its own whose loopback
    carries one /64 of three hosts; never returns."""
    commands = ["ip link set lo up"] + \
        [f"ip -6 addr add {address}/64 dev lo nodad" for address in NEIGHBOUR_NETWORK]
    inner = " && ".join(commands) + " && exec \"$0\" \"$@\""
    os.environ["VANTLE_BENCH_IN_NAMESPACE"] = "1"
    os.execvp("unshare", ["unshare", "-n", "sh", "-c", inner, sys.executable,
                          os.path.abspath(__file__)] + argv)


STREAMING_CLAUDE = """#!/usr/bin/python3
import os, time, tty
tty.setraw(0)
os.write(1, b"fake agent ready\\r\\n")
os.read(0, 16)
line = b"x" * 3000 + b"\\r\\n"
while True:
    for _ in range(20):
        os.write(1, line)
    time.sleep(0.1)
"""


class KeyedPhone(Phone):
    """A phone that pairs with the code, opens what it is sent and seals what
    it sends, as far as a history request needs."""

    def pair(self, code):
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric.x25519 import (X25519PrivateKey,
                                                                      X25519PublicKey)
        from cryptography.hazmat.primitives.kdf.hkdf import HKDF
        private = X25519PrivateKey.generate()
        public = private.public_key().public_bytes(serialization.Encoding.Raw,
                                                   serialization.PublicFormat.Raw)
        payload = {"iOSDeviceID": self.device, "iOSName": "Bench Phone", "appVersion": "1.0",
                   "capabilities": ["enc"], "pairingCode": code,
                   "clientPub": base64.b64encode(public).decode()}
        self.sock.sendall(client_frame(envelope("handshake", payload)))
        while True:
            message = self.next_message()
            if message and message.get("type") == "key_exchange":
                break
        exchange = json.loads(base64.b64decode(message["payload"]))
        shared = private.exchange(
            X25519PublicKey.from_public_bytes(base64.b64decode(exchange["serverPub"])))
        self.key = HKDF(hashes.SHA256(), 32, code.strip().upper().encode(),
                        b"vantle-session-key-v1").derive(shared)

    def next_message(self):
        """The next frame as an envelope, opened when sealed."""
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        while True:
            size, start = -1, 0
            if len(self.buffer) >= 2:
                size, start = self.buffer[1] & 0x7F, 2
                if size == 126:
                    size, start = (int.from_bytes(self.buffer[2:4], "big"), 4) \
                        if len(self.buffer) >= 4 else (-1, 0)
                elif size == 127:
                    size, start = (int.from_bytes(self.buffer[2:10], "big"), 10) \
                        if len(self.buffer) >= 10 else (-1, 0)
                if size >= 0 and len(self.buffer) >= start + size:
                    body, self.buffer = self.buffer[start:start + size], self.buffer[start + size:]
                    if body[:1] != b"{":
                        return None
                    message = json.loads(body)
                    if message.get("type") == "enc" and getattr(self, "key", None):
                        box = base64.b64decode(json.loads(base64.b64decode(message["payload"]))["ct"])
                        message = json.loads(AESGCM(self.key).decrypt(box[:12], box[12:], None))
                    return message
            self._read()

    def send_sealed(self, kind, payload):
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        nonce = os.urandom(12)
        box = nonce + AESGCM(self.key).encrypt(nonce, envelope(kind, payload), None)
        self.sock.sendall(client_frame(envelope("enc", {"ct": base64.b64encode(box).decode()})))


def client_frame_any(payload, opcode=0x1):
    if len(payload) < 65536:
        return client_frame(payload, opcode)
    return bytes([0x80 | opcode, 0x80 | 127]) + len(payload).to_bytes(8, "big") + bytes(4) + payload


def silent(port, seconds, agent_pid, home, ptw, code, env):
    """Three connections admitted by the phone's device id that read nothing,
    while a session streams about 0.6 MB/s to the phones."""
    import pty
    folder = tempfile.mkdtemp(prefix="session-", dir=home)
    script = os.path.join(folder, "claude")
    with open(script, "w") as file:
        file.write(STREAMING_CLAUDE)
    os.chmod(script, 0o700)
    child, master = pty.fork()
    if child == 0:
        os.chdir(folder)
        os.execve(ptw, [ptw, script], env)
    os.set_blocking(master, False)

    def drain_terminal():
        try:
            while os.read(master, 1 << 16):
                pass
        except OSError:
            pass

    device = str(uuid.uuid4()).upper()
    phone = KeyedPhone(port, device, 30)
    phone.pair(code)
    session = None
    while session is None:
        drain_terminal()
        message = phone.next_message()
        if message and message.get("type") == "session_list":
            for entry in json.loads(base64.b64decode(message["payload"]))["sessions"]:
                if os.path.realpath(entry.get("workingDirectory", "")) == os.path.realpath(folder):
                    session = entry["id"]
    phone.send_sealed("history_request", {"sessionID": session, "maxLines": 10})
    phone.sock.setblocking(False)
    handshake = client_frame_any(envelope("handshake", {
        "iOSDeviceID": device, "iOSName": "Replayed", "appVersion": "1.0",
        "capabilities": ["enc"], "clientPub": base64.b64encode(os.urandom(32)).decode()}))
    sockets_before = open_connections(agent_pid)
    readers = []
    for i in range(3):
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.bind((f"127.0.6.{2 + i}", 0))
        sock.connect(("127.0.0.1", port))
        sock.sendall(upgrade_request())
        time.sleep(0.05)
        sock.sendall(handshake)
        readers.append(sock)
    time.sleep(0.2)
    sockets_with_readers = open_connections(agent_pid)
    os.write(master, b"go\r")
    probes = []
    end = time.monotonic() + seconds
    next_probe = time.monotonic() + 1
    while time.monotonic() < end:
        drain_terminal()
        try:
            while phone.sock.recv(1 << 20):
                pass
        except OSError:
            pass
        if time.monotonic() >= next_probe:
            probes.append(time_phone(port, device, 2.0))
            next_probe = time.monotonic() + 1
        time.sleep(0.01)
    readers_left = max(0, open_connections(agent_pid) - sockets_before)
    for sock in readers:
        sock.close()
    phone.close()
    os.kill(child, signal.SIGKILL)
    os.waitpid(child, 0)
    os.close(master)
    return sockets_with_readers - sockets_before, readers_left, probes


def pings(port, seconds):
    frames = client_frame(b"p" * 125, 0x9) * 512
    socks = []
    for i in range(64):
        sock = socket.socket()
        sock.bind((f"127.0.0.{2 + i // 8}", 0))
        sock.connect(("127.0.0.1", port))
        sock.sendall(upgrade_request())
        sock.setblocking(False)
        socks.append(sock)
    end = time.monotonic() + seconds
    while time.monotonic() < end and socks:
        for sock in list(socks):
            try:
                sock.send(frames)
            except BlockingIOError:
                pass
            except OSError:
                socks.remove(sock)
                sock.close()
        time.sleep(0.01)
    closed_by_agent = 64 - len(socks)
    for sock in socks:
        sock.close()
    return closed_by_agent


def flood(port, connections, seconds, agent_pid):
    selector = selectors.DefaultSelector()
    open_socks = {}
    attempts = 0
    probes = []
    end = time.monotonic() + seconds
    next_probe = time.monotonic() + 1

    def connect_one():
        nonlocal attempts
        attempts += 1
        sock = connect_from("127.0.0.2", port)
        if sock is None:
            return
        open_socks[sock] = {"upgraded": False, "next_junk": time.monotonic() + 10}
        selector.register(sock, selectors.EVENT_WRITE)

    while time.monotonic() < end:
        while len(open_socks) < connections and time.monotonic() < end:
            connect_one()
        for key, events in selector.select(timeout=0.05):
            sock = key.fileobj
            state = open_socks.get(sock)
            if state is None:
                continue
            try:
                if events & selectors.EVENT_WRITE and not state["upgraded"]:
                    sock.send(upgrade_request())
                    state["upgraded"] = True
                    selector.modify(sock, selectors.EVENT_READ)
                elif events & selectors.EVENT_READ and not sock.recv(65536):
                    raise OSError("closed")
            except OSError:
                selector.unregister(sock)
                del open_socks[sock]
                sock.close()
        now = time.monotonic()
        for sock, state in list(open_socks.items()):
            if state["upgraded"] and now >= state["next_junk"]:
                state["next_junk"] = now + 10
                try:
                    sock.send(JUNK_FRAME)
                except OSError:
                    pass
        if now >= next_probe:
            next_probe = now + 1
            probes.append(probe_upgrade(port))
    held = open_connections(agent_pid)
    for sock in open_socks:
        sock.close()
    return attempts, held, probes


def percentile(probes, share):
    """The nearest-rank percentile of the probes' times; a probe that got no
    snapshot (None) ranks above every time."""
    ranked = sorted(probes, key=lambda t: math.inf if t is None else t)
    return ranked[max(0, math.ceil(share * len(ranked)) - 1)] if ranked else None


def way_in_summary(probes):
    def shown(t):
        return "none" if t is None else f"{t * 1000:.1f} ms"
    within = sum(1 for t in probes if t is not None and t <= WAY_IN_GOAL)
    return (f"p50 {shown(percentile(probes, 0.5))}, p99 {shown(percentile(probes, 0.99))}, "
            f"within {WAY_IN_GOAL:.0f} s {within}/{len(probes)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", default="build/bin/vantle-agent")
    # Another build's agent (the landed one, say): the runs alternate between
    # the two, so that the machine's load falls on both alike.
    parser.add_argument("--against", default=None)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--ptw", default=None)
    parser.add_argument("--scenario", choices=["flood", "strangers", "storm", "young", "neighbour",
                                               "silent", "pings"],
                        default="flood")
    parser.add_argument("--rate", type=int, default=320)
    args = parser.parse_args()
    if args.scenario == "neighbour" and not os.environ.get("VANTLE_BENCH_IN_NAMESPACE"):
        argv = [a for a in sys.argv[1:]]
        if "--agent" in argv:
            argv[argv.index("--agent") + 1] = os.path.abspath(args.agent)
        else:
            argv += ["--agent", os.path.abspath(args.agent)]
        if "--against" in argv:
            argv[argv.index("--against") + 1] = os.path.abspath(args.against)
        enter_neighbour_network(argv)

    agents = [args.agent] + ([args.against] if args.against else [])
    probes_of = {agent: [] for agent in agents}
    for round_ in range(args.rounds):
        # Each round starts with the other agent than the last.
        for agent in agents if round_ % 2 == 0 else list(reversed(agents)):
            if len(agents) > 1 or args.rounds > 1:
                print(f"== round {round_ + 1}: {agent}", flush=True)
            probes_of[agent] += run(args, agent) or []
    if len(agents) > 1 or args.rounds > 1:
        for agent in agents:
            if probes_of[agent]:
                print(f"{agent}: phone's way in over all rounds: {way_in_summary(probes_of[agent])}")


def run(args, agent_path):
    """One run against the agent at `agent_path`; prints its report and gives
    the phone's times (None for a probe that did not get in)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, args.connections * 2 + 256), hard))
    home = tempfile.mkdtemp(prefix="vantle-flood-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
               XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
               XDG_STATE_HOME=f"{home}/.local/state", QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    port = free_port()

    def desktop_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))

    agent = subprocess.Popen([agent_path, "--headless", "--port", str(port)], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=desktop_limit)
    try:
        deadline = time.monotonic() + 30
        while probe_upgrade(port) is None:
            if time.monotonic() > deadline or agent.poll() is not None:
                sys.exit("the agent did not start listening")
            time.sleep(0.2)
        time.sleep(2)  # let start-up settle
        device = str(uuid.uuid4()).upper()
        quiet = []
        source = NEIGHBOUR_PHONE if args.scenario == "neighbour" else None
        if args.scenario in ("strangers", "storm", "young", "neighbour"):
            phone = Phone(port, device, 10, source)
            phone.handshake(pairing_code(home))
            phone.until_snapshot()
            phone.close()
            quiet = sorted(t for t in (time_phone(port, device, 5.0, source) for _ in range(5))
                           if t)
        rss_before = memory_kib(agent.pid, "VmRSS:")
        reset_peak(agent.pid)
        cpu_before = cpu_seconds(agent.pid)
        started = time.monotonic()
        if args.scenario == "strangers":
            attempts, probes = strangers(port, args.seconds, agent.pid, device)
        elif args.scenario == "storm":
            attempts, probes = storm(port, args.seconds, device)
        elif args.scenario == "young":
            attempts, probes = young(port, args.seconds, device, args.rate)
        elif args.scenario == "neighbour":
            attempts, probes = neighbour(port, args.seconds, device)
        elif args.scenario == "silent":
            ptw = os.path.abspath(args.ptw or os.path.join(os.path.dirname(agent_path), "ptw"))
            admitted, readers_left, probes = silent(port, args.seconds, agent.pid, home, ptw,
                                                    pairing_code(home), env)
        elif args.scenario == "pings":
            closed_by_agent = pings(port, args.seconds)
        else:
            attempts, held, probes = flood(port, args.connections, args.seconds, agent.pid)
        elapsed = time.monotonic() - started
        cpu = (cpu_seconds(agent.pid) - cpu_before) / elapsed * 100
        rss_peak = memory_kib(agent.pid, "VmHWM:")
        time.sleep(3)
        rss_after = memory_kib(agent.pid, "VmRSS:")
    finally:
        agent.send_signal(signal.SIGTERM)
        try:
            agent.wait(20)
        except subprocess.TimeoutExpired:
            agent.kill()
            agent.wait()
        shutil.rmtree(home, ignore_errors=True)

    print(f"agent CPU during the flood: {cpu:.1f}% of one core over {elapsed:.1f} s")
    print(f"agent RSS: {rss_before / 1024:.1f} MiB before, {rss_peak / 1024:.1f} MiB peak, "
          f"{rss_after / 1024:.1f} MiB 3 s after")
    if args.scenario == "pings":
        print(f"strangers closed by the agent while sending: {closed_by_agent}/64")
        return None
    answered = sorted(p for p in probes if p is not None)
    if args.scenario == "silent":
        print(f"agent sockets of the non-reading connections: {admitted} at the start, "
              f"{readers_left} at the end")
    if args.scenario in ("strangers", "storm", "young", "neighbour", "silent"):
        if args.scenario != "silent":
            print(f"stranger connection attempts: {attempts}")
        if quiet:
            print(f"phone connect to snapshot without strangers: median "
                  f"{quiet[len(quiet) // 2] * 1000:.1f} ms")
        if answered:
            print(f"phone connect to snapshot under the strangers: {len(answered)}/{len(probes)}; "
                  f"median {answered[len(answered) // 2] * 1000:.1f} ms, "
                  f"worst {answered[-1] * 1000:.1f} ms")
        else:
            print(f"phone connect to snapshot under the strangers: 0/{len(probes)}")
        print(f"phone's way in under the strangers: {way_in_summary(probes)}", flush=True)
        return probes
    print(f"connection attempts: {attempts}; agent sockets open at the end: {held}")
    if answered:
        print(f"phone upgrades answered: {len(answered)}/{len(probes)}; median "
              f"{answered[len(answered) // 2] * 1000:.1f} ms, worst {answered[-1] * 1000:.1f} ms")
    else:
        print(f"phone upgrades answered: 0/{len(probes)}")
    return None


if __name__ == "__main__":
    main()
