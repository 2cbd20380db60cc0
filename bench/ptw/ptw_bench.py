#!/usr/bin/env python3
"""Throughput and keystroke latency of ptw against script(1) and dtach.

Each wrapper runs inside a real pseudo-terminal that stands in for the user's
terminal; this script reads that terminal as fast as it can. Measured:
  - a large `cat` of a file (default 256 MiB) and a stream of many small
    writes: MiB/s, best of --repeat runs, and the ratios of ptw to the others;
    ptw both alone and with one client reading its socket;
  - the round trip of one keystroke echoed by the command: p50 and p99.

Usage: bench/ptw/ptw_bench.py [--ptw build/bin/ptw] [--size-mib 256]
                              [--small-writes 300000] [--keystrokes 2000]
Everything it writes lives in a temporary folder that is removed at the end.
Every run has a time limit (--run-limit seconds).
"""

import argparse
import fcntl
import glob
import os
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROWS, COLS = 50, 160


class RunFailed(Exception):
    pass


class Terminal:
    """A pseudo-terminal with one wrapper process on it as session leader."""

    def __init__(self, argv, env):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))

        def become_session_leader():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                     preexec_fn=become_session_leader, close_fds=True)
        os.close(slave)  # end of file once the wrapper and its command are gone
        self.seen = b""

    def wait_for(self, text, deadline):
        while text not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RunFailed(f"no {text!r} in time; got {self.seen[-200:]!r}")
            if select.select([self.master], [], [], left)[0]:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise RunFailed(f"ended before {text!r}: {self.seen[-200:]!r}")
                self.seen += chunk

    def write(self, data):
        os.write(self.master, data)

    def read_to_end(self, deadline):
        """Counts bytes until the terminal's other side closes."""
        total = 0
        master = self.master
        while True:
            if time.monotonic() > deadline:
                raise RunFailed("time limit")
            try:
                chunk = os.read(master, 1 << 16)
            except OSError:  # EIO: the slave side is closed
                return total
            if not chunk:
                return total
            total += len(chunk)

    def cpu_seconds(self):
        """Processor time of the wrapper process itself (not its children);
        still readable once it has exited and before it is reaped."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def close(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait()
        os.close(self.master)


class SocketReader:
    """One client of a ptw session that reads everything it is sent. A process
    of its own, so that it competes for the processor as a real client does."""

    CODE = (
        "import socket, sys\n"
        "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
        "s.connect(sys.argv[1])\n"
        "print('connected', flush=True)\n"
        "total = 0\n"
        "while True:\n"
        "    chunk = s.recv(1 << 16)\n"
        "    if not chunk:\n"
        "        break\n"
        "    total += len(chunk)\n"
        "print(total, flush=True)\n"
    )

    def __init__(self, path):
        self.proc = subprocess.Popen([sys.executable, "-c", self.CODE, path],
                                     stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "connected":
            raise RunFailed("client could not connect")

    def total(self, limit):
        try:
            out, _ = self.proc.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
            raise RunFailed("client did not finish")
        return int(out.strip() or 0)


class Bench:
    def __init__(self, args, tmp):
        self.args = args
        self.tmp = tmp
        self.home = os.path.join(tmp, "home")
        os.makedirs(self.home)
        self.env = dict(os.environ, HOME=self.home, TERM="xterm-256color")
        self.env.pop("VANTLE_PTW", None)
        self.sessions = os.path.join(self.home, ".vantle", "sessions")

    def wrapped(self, wrapper, command):
        if wrapper in ("ptw", "ptw+client"):
            return [self.args.ptw] + command
        if wrapper == "script":
            return ["script", "-q", "-e", "-c", shlex.join(command), "/dev/null"]
        if wrapper == "dtach":
            sock = os.path.join(self.tmp, "dtach.sock")
            if os.path.exists(sock):
                os.unlink(sock)
            return ["dtach", "-c", sock, "-E", "-z", "-r", "none"] + command
        return command  # "direct": the command alone, for reference

    def start(self, wrapper, command):
        """Starts the command under the wrapper and waits until it says ready."""
        term = Terminal(self.wrapped(wrapper, command), self.env)
        deadline = time.monotonic() + self.args.run_limit
        reader = None
        try:
            term.wait_for(b"ready", deadline)
            if wrapper == "ptw+client":
                manifests = glob.glob(os.path.join(self.sessions, "*.json"))
                if len(manifests) != 1:
                    raise RunFailed(f"expected one manifest, found {manifests}")
                reader = SocketReader(manifests[0][: -len(".json")] + ".sock")
        except Exception:
            term.close()
            raise
        return term, reader, deadline

    def throughput(self, wrapper, producer, expected):
        """MiB/s and the wrapper's processor seconds per GiB for one run of the
        producer (which waits for a line first)."""
        command = ["sh", "-c", "echo ready; read go; exec " + producer]
        term, reader, deadline = self.start(wrapper, command)
        try:
            began = time.monotonic()
            term.write(b"\r")
            total = term.read_to_end(deadline)
            elapsed = time.monotonic() - began
            cpu = term.cpu_seconds()
        finally:
            term.close()
        if total < expected:
            raise RunFailed(f"{wrapper}: {total} bytes, expected {expected}")
        dropped = False
        if reader:
            # ptw drops a client that falls too far behind; on a crowded
            # machine the reader can be starved that long.
            dropped = reader.total(30) < expected
        return expected / elapsed / (1 << 20), cpu * (1 << 30) / expected, dropped

    def latency(self, wrapper, count):
        """Round trips of single keystrokes echoed by the command, in µs."""
        warmup = 50
        # dd copies each byte at once and ends by itself (a daemonised dtach
        # master would otherwise keep the command alive).
        command = ["sh", "-c",
                   f"stty raw -echo; echo ready; exec dd bs=1 count={count + warmup} status=none"]
        term, _, deadline = self.start(wrapper, command)
        samples = []
        try:
            for i in range(count + warmup):
                key = bytes([ord("a") + i % 26])
                began = time.perf_counter()
                term.write(key)
                got = b""
                while key not in got:
                    if not select.select([term.master], [], [], max(0, deadline - time.monotonic()))[0]:
                        raise RunFailed(f"{wrapper}: keystroke not echoed in time")
                    got += os.read(term.master, 4096)
                if i >= warmup:
                    samples.append((time.perf_counter() - began) * 1e6)
            term.read_to_end(deadline)
        finally:
            term.close()
        samples.sort()
        return samples[len(samples) // 2], samples[min(len(samples) - 1, int(len(samples) * 0.99))]


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ptw", default=os.path.join(root, "build", "bin", "ptw"))
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--small-writes", type=int, default=300000)
    parser.add_argument("--keystrokes", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--run-limit", type=float, default=120.0)
    args = parser.parse_args()
    for tool in (args.ptw, shutil.which("script"), shutil.which("dtach")):
        if not tool or not os.access(tool, os.X_OK):
            sys.exit(f"missing: {tool or 'script/dtach'} (build ptw; install bsdutils and dtach)")
    args.ptw = os.path.abspath(args.ptw)

    wrappers = ["direct", "ptw", "ptw+client", "script", "dtach"]
    with tempfile.TemporaryDirectory(prefix="ptw-bench-") as tmp:
        bench = Bench(args, tmp)
        data = os.path.join(tmp, "data.txt")
        line = b"%s\n" % (b"0123456789abcdef" * 5)[:79]
        lines = args.size_mib * (1 << 20) // len(line)
        with open(data, "wb") as f:
            block = line * 1024
            for _ in range(lines // 1024):
                f.write(block)
            f.write(line * (lines % 1024))
        # One write per 8-byte line (awk flushes after each).
        small = ("awk 'BEGIN { for (i = 0; i < %d; i++) { printf \"%%07d\\n\", i; fflush() } }'"
                 % args.small_writes)
        # The command's terminal turns each line feed into CR LF.
        loads = [
            (f"cat {args.size_mib} MiB", f"cat {shlex.quote(data)}", lines * (len(line) + 1)),
            (f"{args.small_writes} small writes", small, args.small_writes * 9),
        ]

        print(f"throughput, MiB/s (best of {args.repeat}); terminal {ROWS}x{COLS}")
        print("cpu: processor time of the process on the terminal alone: for direct the "
              "command, for dtach its attaching client (its master runs apart)")
        print(f"{'':24}" + "".join(f"{w:>12}" for w in wrappers))
        results = {}
        for name, producer, expected in loads:
            # Rounds run every wrapper once each, so that the load of a busy
            # machine falls on all of them alike.
            runs = {w: [] for w in wrappers}
            for _ in range(args.repeat):
                for wrapper in wrappers:
                    runs[wrapper].append(bench.throughput(wrapper, producer, expected))
            row, cpu, marks = {}, {}, {}
            for wrapper in wrappers:
                kept = [run for run in runs[wrapper] if not run[2]] or runs[wrapper]
                row[wrapper] = max(rate for rate, _, _ in kept)
                cpu[wrapper] = min(seconds for _, seconds, _ in kept)
                drops = sum(1 for run in runs[wrapper] if run[2])
                marks[wrapper] = (f" ({drops} of {args.repeat} runs dropped the client)"
                                  if drops else "")
            results[name] = row
            print(f"{name:24}" + "".join(f"{row[w]:12.1f}" for w in wrappers)
                  + "".join(marks.values()), flush=True)
            print(f"{'  cpu s/GiB (least)':24}" + "".join(f"{cpu[w]:12.2f}" for w in wrappers),
                  flush=True)

        print("\nratios (>= 1.0: ptw is at least as fast)")
        for name, row in results.items():
            print(f"  {name}: " + ", ".join(
                f"{a}/{b} {row[a] / row[b]:.2f}"
                for a, b in [("ptw+client", "script"), ("ptw+client", "dtach"),
                             ("ptw", "script"), ("ptw", "dtach"), ("ptw+client", "ptw")]))

        print(f"\nkeystroke round trip, µs ({args.keystrokes} keys)")
        for wrapper in ["direct", "ptw", "script", "dtach"]:
            p50, p99 = bench.latency(wrapper, args.keystrokes)
            print(f"  {wrapper:12} p50 {p50:8.1f}   p99 {p99:8.1f}", flush=True)


if __name__ == "__main__":
    try:
        main()
    except RunFailed as failure:
        sys.exit(f"bench failed: {failure}")
