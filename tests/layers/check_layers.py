#!/usr/bin/env python3
"""The window knows nothing of the sound back ends: no source under ui/ reaches a header under
audio/, directly or through the headers it includes. Prints each chain that does, and fails.

  check_layers.py ROOT          checks the tree at ROOT
  check_layers.py --self-test   shows on small made trees that a chain is found and a clean
                                tree passes, so a check that cannot fail is not mistaken for one
                                that passed
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = (".h", ".cpp")


def includes_of(root, path, cache):
    if path not in cache:
        try:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            text = ""
        # Only the project's own headers, named from the root as the project names them.
        cache[path] = [p for p in INCLUDE.findall(text) if os.path.isfile(os.path.join(root, p))]
    return cache[path]


def chains_into(root, start, banned, cache):
    """Each shortest chain of includes from `start` to a file under `banned`."""
    found = []
    seen = {start}
    queue = [[start]]
    while queue:
        chain = queue.pop(0)
        for header in includes_of(root, chain[-1], cache):
            if header in seen:
                continue
            seen.add(header)
            if header.startswith(banned + "/"):
                found.append(chain + [header])
            else:
                queue.append(chain + [header])
    return found


def check(root, layer="ui", banned="audio"):
    cache = {}
    bad = []
    for name in sorted(os.listdir(os.path.join(root, layer))):
        if name.endswith(SOURCES):
            bad += chains_into(root, layer + "/" + name, banned, cache)
    return bad


def self_test():
    def tree(files):
        root = tempfile.mkdtemp(prefix="velmo-layers-")
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return root

    cases = [
        ("direct", {"ui/a.cpp": '#include "audio/out.h"\n', "audio/out.h": ""}, 1),
        ("through a header", {"ui/a.h": '#include "playback/p.h"\n',
                              "playback/p.h": '#include "audio/out.h"\n', "audio/out.h": ""}, 1),
        ("clean", {"ui/a.cpp": '#include "playback/p.h"\n#include <audio/system.h>\n',
                   "playback/p.h": '#include "model/m.h"\n', "model/m.h": "",
                   "audio/out.h": ""}, 0),
        ("include cycle", {"ui/a.h": '#include "ui/b.h"\n', "ui/b.h": '#include "ui/a.h"\n'}, 0),
    ]
    failed = 0
    for name, files, expected in cases:
        got = len(check(tree(files)))
        if got != expected:
            print("self-test %s: %d chains, expected %d" % (name, got, expected))
            failed += 1
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1]
    bad = check(root)
    for chain in bad:
        print("ui reaches audio: " + " -> ".join(chain))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
