#!/usr/bin/env python3
# Vantle hook for Claude Code: turns one hook event (JSON on standard input)
# into one small event file in ~/.vantle/events for the Vantle agent to pick
# up. It never holds the agent up: no child processes, no network, nothing on
# standard output. A file it cannot write fails the hook (exit status 1), so
# that Claude Code shows the failure.
import json
import os
import re
import sys
import time
import uuid


def text(value, default=""):
    # Claude Code's input is not ours: any odd value becomes text.
    if value is None:
        return default
    if isinstance(value, str):
        return value
    return str(value)


def terminal_name():
    # The session scanners name a terminal "pts/N"; /dev/tty would only
    # name itself, so ask a standard stream first, then the process table.
    for fd in (2, 1, 0):
        try:
            if os.isatty(fd):
                name = os.ttyname(fd)
                return name[5:] if name.startswith("/dev/") else name
        except OSError:
            pass
    try:
        with open("/proc/self/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        tty_nr = int(fields[4])
    except (OSError, IndexError, ValueError):
        return ""
    major = (tty_nr >> 8) & 0xFFF
    minor = (tty_nr & 0xFF) | ((tty_nr >> 12) & 0xFFF00)
    if 136 <= major <= 143:
        return "pts/%d" % ((major - 136) * 256 + minor)
    if major == 4 and minor < 64:
        return "tty%d" % minor
    return ""


def first_chars(value, count):
    return text(value)[:count]


def tool_summary(tool, tool_input):
    if not isinstance(tool_input, dict):
        tool_input = {}
    if tool == "Bash":
        return first_chars(tool_input.get("command"), 120)
    if tool in ("Read", "Write", "Edit", "MultiEdit", "NotebookEdit"):
        if "file_path" in tool_input:
            return text(tool_input.get("file_path"))
        return text(tool_input.get("path"))
    if tool == "WebSearch":
        return first_chars(tool_input.get("query"), 80)
    if tool == "WebFetch":
        return first_chars(tool_input.get("url"), 80)
    return str(tool_input)[:80]


def ask_user_question(tool_input):
    questions = tool_input.get("questions") if isinstance(tool_input, dict) else None
    first = questions[0] if isinstance(questions, list) and questions else None
    if not isinstance(first, dict):
        first = {}
    question = text(first.get("question")) or "Claude has a question"
    options = []
    entries = first.get("options")
    for number, entry in enumerate(entries if isinstance(entries, list) else [], start=1):
        fallback = "Option %d" % number
        if isinstance(entry, dict):
            label = text(entry.get("label"), fallback) if "label" in entry else fallback
        else:
            label = text(entry, fallback)
        options.append({"label": label, "action": str(number)})
    return question, options


LIMIT_WORDS = ("usage limit", "rate limit", "quota")


def classify(data):
    event = text(data.get("hook_event_name"))
    tool = text(data.get("tool_name"))
    if event == "PreToolUse":
        tool_input = data.get("tool_input")
        if tool == "AskUserQuestion":
            question, options = ask_user_question(tool_input)
            return "waiting", question, options, None
        summary = tool_summary(tool, tool_input if tool_input is not None else {})
        question = "Allow %s: %s?" % (tool, summary) if summary else "Allow %s?" % tool
        options = [{"label": "Yes", "action": "approve"}, {"label": "No", "action": "dismiss"}]
        return "permission", question, options, None
    if event == "Notification":
        message = text(data.get("message"), "Claude needs your attention") \
            if "message" in data else "Claude needs your attention"
        lowered = message.lower()
        if any(word in lowered for word in LIMIT_WORDS):
            found = re.search(r"(\d+)\s*min", lowered)
            retry = int(found.group(1)) * 60 if found else None
            return "error", message, [], (message.strip()[:200], True, retry)
        return "waiting", message, [], None
    if event == "Stop":
        if text(data.get("stop_reason")) in ("error", "crash"):
            if "message" in data:
                reason = data.get("message")
                reason = None if reason is None else text(reason)
            else:
                reason = "Session stopped unexpectedly"
            return "error", None, [], (reason, False, None) if reason is not None else None
        return "completed", None, [], None
    if event == "UserPromptSubmit":
        return "running", None, [], None
    if event == "PreCompact":
        return "compacting", None, [], None
    return None


def read_input():
    try:
        if sys.stdin is None or sys.stdin.isatty():
            return {}
        raw = sys.stdin.buffer.read().decode("utf-8", "replace")
    except (OSError, ValueError):
        return {}
    if not raw.strip():
        return {}
    try:
        data = json.loads(raw)
    except ValueError:
        return {}
    return data if isinstance(data, dict) else {}


def write_event(record):
    base = os.path.join(os.path.expanduser("~"), ".vantle")
    folder = os.path.join(base, "events")
    # One by one: makedirs gives the parent the umask's mode, open to all.
    for private in (base, folder):
        try:
            os.mkdir(private, 0o700)
        except FileExistsError:
            pass
    final = os.path.join(folder, record["event_id"] + ".json")
    temporary = final + ".tmp"
    body = json.dumps(record, ensure_ascii=True, separators=(",", ":")).encode("ascii")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(body)
        os.rename(temporary, final)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def main():
    data = read_input()
    chosen = classify(data)
    if chosen is None:
        return 0
    event_type, question, options, error = chosen
    cwd = data.get("cwd")
    if not isinstance(cwd, str) or not cwd:
        try:
            cwd = os.getcwd()
        except OSError:
            cwd = ""
    record = {
        "event_id": str(uuid.uuid4()),
        "claude_session_id": text(data.get("session_id")),
        "cwd": cwd,
        "tty": terminal_name(),
        "event_type": event_type,
        "question": question,
        "options": options,
        "tool_name": text(data.get("tool_name")),
        "ts": time.time(),
    }
    if error is not None:
        record["error_reason"], record["error_recoverable"], record["error_retry_seconds"] = error
    try:
        write_event(record)
    except Exception as problem:
        sys.stderr.write("vantle-event: could not write the event file: %s\n" % problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
