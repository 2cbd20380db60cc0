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

Usage: bench/link/stranger_flood_bench.py [--agent build/src/launcher/vantle-agent]
                                          [--connections 1000] [--seconds 20]
Only 127.0.0.0/8 is used; everything ends by itself within the time given.
"""

import argparse
import base64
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


def flood(port, connections, seconds, agent_pid):
    selector = selectors.DefaultSelector()
    open_socks = {}
    attempts = 0
    probes = []
    end = time.monotonic() + seconds
    next_probe = time.monotonic() + 1

    def connect_one():
        nonlocal attempts
        sock = socket.socket()
        sock.setblocking(False)
        sock.bind(("127.0.0.2", 0))
        attempts += 1
        try:
            sock.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            sock.close()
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
    parser.add_argument("--agent", default="build/src/launcher/vantle-agent")
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=20)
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
        cpu_before = cpu_seconds(agent.pid)
        started = time.monotonic()
        attempts, held, probes = flood(port, args.connections, args.seconds, agent.pid)
        elapsed = time.monotonic() - started
        cpu = (cpu_seconds(agent.pid) - cpu_before) / elapsed * 100
    finally:
        agent.send_signal(signal.SIGTERM)
        try:
            agent.wait(20)
        except subprocess.TimeoutExpired:
            agent.kill()
            agent.wait()
        shutil.rmtree(home, ignore_errors=True)

    answered = sorted(p for p in probes if p is not None)
    print(f"agent CPU during the flood: {cpu:.1f}% of one core over {elapsed:.1f} s")
    print(f"connection attempts: {attempts}; agent sockets open at the end: {held}")
    if answered:
        print(f"phone upgrades answered: {len(answered)}/{len(probes)}; median "
              f"{answered[len(answered) // 2] * 1000:.1f} ms, worst {answered[-1] * 1000:.1f} ms")
    else:
        print(f"phone upgrades answered: 0/{len(probes)}")


if __name__ == "__main__":
    main()
