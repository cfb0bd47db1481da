#!/usr/bin/python3
"""Prints what a program shows, as the accessibility bus reports it to screen readers.

Usage: accessibletexts.py PID SECONDS
Waits up to SECONDS for the program with process id PID to appear on the bus, then prints one
line per accessible object of its windows: the role, the name, the text it holds (an edit's
contents) and 1 when it is showing else 0, separated by tabs (line breaks and tabs shown as \\n and \\t). Exits 1
when the program never appeared.
"""
import sys
import time

import pyatspi

MAX_OBJECTS = 5000
MAX_DEPTH = 40


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid and app.childCount > 0:
                return app
        except Exception:  # an application that left the bus while being asked
            continue
    return None


def flat(text):
    return text.replace("\n", "\\n").replace("\t", "\\t")


def walk(node, depth, lines):
    if node is None or depth > MAX_DEPTH or len(lines) >= MAX_OBJECTS:
        return
    try:
        name = node.name or ""
        role = node.getRoleName()
        count = node.childCount
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return
    text = ""
    if role == "text":
        try:
            text = node.queryText().getText(0, -1)
        except Exception:
            pass
    lines.append("\t".join((role, flat(name), flat(text), "1" if showing else "0")))
    for index in range(min(count, MAX_OBJECTS)):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        walk(child, depth + 1, lines)


def main():
    pid = int(sys.argv[1])
    deadline = time.monotonic() + float(sys.argv[2])
    while True:
        app = application(pid)
        if app is not None:
            lines = []
            walk(app, 0, lines)
            print("\n".join(lines))
            return 0
        if time.monotonic() > deadline:
            print("the program did not appear on the accessibility bus", file=sys.stderr)
            return 1
        time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(main())
