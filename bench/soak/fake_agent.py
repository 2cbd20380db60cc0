#!/usr/bin/python3
# A fake Claude Code for the soak: numbered output lines, a transcript that
# grows, and state changes through the installed hook script. Every line,
# chat message and state change is noted, with the monotonic time, in a log that
# the soak reads to know what a phone must have seen, and so is how long each
# run of the hook script took.
#
#   claude <name> <lifetime seconds> <log>
import json
import os
import random
import subprocess
import sys
import time
import tty
import uuid

name, lifetime, log_path = sys.argv[1], float(sys.argv[2]), sys.argv[3]
tty.setraw(0)
log = open(log_path, "a", buffering=1)


def note(kind, value):
    log.write("%.3f %s %s\n" % (time.monotonic(), kind, value))


home = os.environ["HOME"]
cwd = os.getcwd()
hook = os.path.join(home, ".vantle", "bin", "vantle-event")
session_id = str(uuid.uuid4())
folder = os.path.join(home, ".claude", "projects", cwd.replace("/", "-").replace(".", "-"))
os.makedirs(folder, exist_ok=True)
transcript = os.path.join(folder, session_id + ".jsonl")
chats = 0


def chat():
    global chats
    chats += 1
    text = "chat %s %d" % (name, chats)
    role = "user" if chats % 2 else "assistant"
    content = text if role == "user" else [{"type": "text", "text": text}]
    record = {"type": role, "uuid": "%s-%d" % (name, chats), "cwd": cwd,
              "sessionId": session_id,
              "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
              "message": {"role": role, "content": content}}
    with open(transcript, "a") as f:
        f.write(json.dumps(record) + "\n")
    note("chat", text)


def change_state(state):
    # Noted first: the agent may apply the event before the hook returns, and
    # the soak must find the change when the phone hears of it.
    note("state", state)
    event = "UserPromptSubmit" if state == "running" else "Stop"
    data = {"hook_event_name": event, "session_id": session_id, "cwd": cwd}
    # The real agent waits for its hooks as well: how long this one held it up.
    began = time.monotonic()
    subprocess.run([hook], input=json.dumps(data).encode(), timeout=10)
    note("hook", "%.3f" % (time.monotonic() - began))


start = time.monotonic()
chat()
state = "running"
change_state(state)
# Like a real agent, it prints and writes its transcript only during a turn:
# an idle agent whose screen and transcript keep moving looks busy. A turn's
# transcript writes stop a while before it ends, as an agent's last words come
# well before it stops: a write shortly before the end reads as work for
# seconds after it. The last seconds are an idle quiet, so whatever it did has
# reached the phones when the session ends.
quiet = start + lifetime - 5
WRITES_STOP = 7
next_state = start + random.uniform(8, 12)
next_chat = start + random.uniform(1, 3)
line = 0
while time.monotonic() < start + lifetime:
    now = time.monotonic()
    if now >= quiet and state == "running":
        # Agents are quit between turns: the turn ends before the agent does.
        state = "idle"
        change_state(state)
    if now < quiet and now >= next_state:
        state = "idle" if state == "running" else "running"
        change_state(state)
        next_state = now + (random.uniform(8, 12) if state == "running" else random.uniform(2, 6))
    if state == "running":
        line += 1
        os.write(1, b"line %s %d\r\n" % (name.encode(), line))
        note("line", line)
        if now >= next_chat and now + WRITES_STOP < min(next_state, quiet):
            chat()
            next_chat = now + random.uniform(1, 3)
    time.sleep(0.2)
note("exit", line)
