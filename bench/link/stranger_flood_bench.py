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

With --scenario pings: 64 connections from 8 addresses upgrade and send
125-byte pings without reading the pongs for --seconds; then they close.
Reported: the agent's resident memory before, at its peak and 3 s after.

Usage: bench/link/stranger_flood_bench.py [--agent build/bin/vantle-agent]
                                          [--scenario flood|strangers|pings]
                                          [--connections 1000] [--seconds 20]
Only 127.0.0.0/8 is used; everything ends by itself within the time given.
"""

import argparse
import base64
import glob
import json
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


def connect_from(address, port):
    """A non-blocking connection from `address` under way, or None."""
    sock = socket.socket()
    sock.setblocking(False)
    sock.bind((address, 0))
    try:
        sock.connect(("127.0.0.1", port))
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

    def __init__(self, port, device, limit):
        self.deadline = time.monotonic() + limit
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=limit)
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


def time_phone(port, device, limit=5.0):
    start = time.monotonic()
    try:
        phone = Phone(port, device, limit)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", default="build/bin/vantle-agent")
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--scenario", choices=["flood", "strangers", "pings"], default="flood")
    args = parser.parse_args()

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

    agent = subprocess.Popen([args.agent, "--headless", "--port", str(port)], env=env,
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
        if args.scenario == "strangers":
            phone = Phone(port, device, 10)
            phone.handshake(pairing_code(home))
            phone.until_snapshot()
            phone.close()
            quiet = sorted(t for t in (time_phone(port, device) for _ in range(5)) if t)
        rss_before = memory_kib(agent.pid, "VmRSS:")
        reset_peak(agent.pid)
        cpu_before = cpu_seconds(agent.pid)
        started = time.monotonic()
        if args.scenario == "strangers":
            attempts, probes = strangers(port, args.seconds, agent.pid, device)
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
        return
    answered = sorted(p for p in probes if p is not None)
    if args.scenario == "strangers":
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
        return
    print(f"connection attempts: {attempts}; agent sockets open at the end: {held}")
    if answered:
        print(f"phone upgrades answered: {len(answered)}/{len(probes)}; median "
              f"{answered[len(answered) // 2] * 1000:.1f} ms, worst {answered[-1] * 1000:.1f} ms")
    else:
        print(f"phone upgrades answered: 0/{len(probes)}")


if __name__ == "__main__":
    main()
