#!/usr/bin/env python3
"""Playing in the real program, one or more builds in one run: each `velmo` binary started under
Xvfb with a main list of one entry, played with F1, against `mpg123 -o pulse` on the same source.

Measured for each build given with --velmo LABEL=PATH, each against mpg123 in the same run:
  - from the play command to the first sound at the sound server's sink (the null sink's
    monitor, recorded at low latency) for an MP3 file, and for a station of the test Icecast;
    mpg123 from its start to its first sound;
  - whole-process CPU for --cpu-seconds while that file (320 kbit/s) plays, and while the
    station (128 kbit/s) plays; mpg123's CPU for the same seconds.

The runs go by turns, the builds in the order given and then mpg123 (A, B, ref, A, B, ref, ...),
so that a slow spell of the machine falls on all of them. Each run's figures are also taken as
ratios to that run's mpg123, and to that run's first build: the table gives the medians of those
ratios with their ranges.

The radio server is Icecast on 127.0.0.1 (scripts/start-radio-server.sh; its address comes in
VELMO_TEST_RADIO). Needs Xvfb, xdotool, ffmpeg, mpg123, parec and a running sound server.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import Display, Velmo, cpu_ns_of, log, run  # noqa: E402
from stream_bench import Monitor, data_with_entry, data_with_file, play_entry  # noqa: E402

REFERENCE = "mpg123"
# After the first sound and before the CPU is counted: the output's buffers fill and the window's
# first updates of the playing track are done.
SETTLE_SECONDS = 2
# The monitor dates a sound by the chunk it came in, as if the chunk's last sample had just been
# played; the null sink renders ahead of that, so a sound can be dated up to one chunk (512 bytes
# of 16-bit mono) before it was made. A file sounds within a chunk of its command, so its figure
# can come out that much below zero; anything earlier is a sound the command did not make.
CHUNK_NS = 256 * 1_000_000_000 // 44100


def make_file(work, seconds):
    """A 320 kbit/s tone with a little noise, loud from its first sample, long enough to play
    through the CPU window without reaching its end."""
    path = os.path.join(work, "play320-%ds.mp3" % seconds)
    if not os.path.exists(path):
        log("making %s" % path)
        part = path + ".part"
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "aevalsrc=0.3*sin(2*PI*440*t)+0.1*(random(0)-0.5)|"
             "0.3*sin(2*PI*554*t)+0.1*(random(1)-0.5):s=44100:d=%d" % seconds,
             "-c:a", "libmp3lame", "-b:a", "320k", "-f", "mp3", part])
        os.rename(part, path)
    return path


def still_sounding(monitor, what):
    """Whatever played must still be heard at the end of the CPU window: a player that stopped
    early would show a CPU figure that is too good."""
    monitor.arm()
    try:
        monitor.wait_sound(timeout=3)
    except SystemExit:
        raise SystemExit("%s fell silent during the CPU window" % what)


def cpu_window(pid, monitor, what, seconds):
    if not seconds:
        return None
    time.sleep(SETTLE_SECONDS)
    before = cpu_ns_of(pid)
    time.sleep(seconds)
    used = cpu_ns_of(pid) - before
    still_sounding(monitor, what)
    return used


def no_message(velmo, label):
    """A message box waits for a person: its run measures nothing worth having."""
    for _, mark, text in velmo.marks():
        if mark == "message":
            raise SystemExit("%s showed a message box: %s" % (label, text))


def wait_shown(velmo, label, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        no_message(velmo, label)
        if any(mark == "shown" for _, mark, _ in velmo.marks()):
            return
        if velmo.proc.poll() is not None:
            raise SystemExit("%s ended before showing its window" % label)
        time.sleep(0.01)
    raise SystemExit("%s did not show its window within %d s" % (label, timeout))


def velmo_plays(binary, display, monitor, data, cpu_seconds, label):
    """(ns from the play command to the first sound, CPU ns over the window) of one run."""
    monitor.wait_silence()
    velmo = Velmo(binary, display.name, data)
    try:
        wait_shown(velmo, label)
        monitor.arm()
        command = play_entry(velmo)
        first = monitor.wait_sound() - command
        if first < -CHUNK_NS:
            raise SystemExit("%s sounded before its play command" % label)
        used = cpu_window(velmo.proc.pid, monitor, label, cpu_seconds)
        if velmo.proc.poll() is not None:
            raise SystemExit("%s ended while playing" % label)
        no_message(velmo, label)
        return first, used
    finally:
        velmo.kill()


def mpg123_plays(source, monitor, cpu_seconds):
    """(ns from mpg123's start to its first sound, CPU ns over the window) of one run."""
    monitor.wait_silence()
    monitor.arm()
    started = time.monotonic_ns()
    ref = subprocess.Popen(["mpg123", "-q", "-o", "pulse", source],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        first = monitor.wait_sound() - started
        used = cpu_window(ref.pid, monitor, REFERENCE, cpu_seconds)
        if ref.poll() is not None:
            raise SystemExit("mpg123 ended while playing %s" % source)
        return first, used
    finally:
        ref.terminate()
        ref.wait()


def parse_builds(values):
    builds = []
    for value in values:
        label, sep, path = value.partition("=")
        if not sep:
            label, path = os.path.basename(value), value
        path = os.path.abspath(path)
        if not label or label == REFERENCE or label in (b[0] for b in builds):
            raise SystemExit("--velmo %s: each build needs a label of its own, other than %s" %
                             (value, REFERENCE))
        if not os.access(path, os.X_OK):
            raise SystemExit("--velmo %s: %s is not an executable file" % (value, path))
        # Without them the program starts with a message box; the build puts them beside it.
        if not os.path.exists(os.path.join(os.path.dirname(path), "english.lng")):
            raise SystemExit("--velmo %s: no english.lng beside %s; copy the language files of "
                             "its build (build/release/bin/*.lng) there" % (value, path))
        builds.append((label, path))
    return builds


def spread(values, scale=1.0, digits=1):
    """'median  (min..max)' of values divided by scale."""
    form = "%%.%df" % digits
    return ("%10s  (%s..%s)" % (form % (statistics.median(values) / scale),
                               form % (min(values) / scale), form % (max(values) / scale)))


def print_table(builds, sources, figures, runs, cpu_seconds):
    measures = [(key, "first", "Play to first sound, %s (ms)" % name)
                for key, name, _, _, _ in sources]
    if cpu_seconds:
        measures += [(key, "cpu", "CPU playing %s, %d s (ms)" % (name, cpu_seconds))
                     for key, _, name, _, _ in sources]
    labels = [label for label, _ in builds] + [REFERENCE]
    first_label = builds[0][0]
    print("%d runs by turns: %s, then %s; ratios are medians (and ranges) of each run's own "
          "ratios" % (runs, ", ".join("%s=%s" % b for b in builds), REFERENCE))
    print("%-91s %s" % ("%-44s %-14s %10s  (min..max)" % ("", "build", "median"),
                        "x mpg123  (min..max)"))
    for key, kind, title in measures:
        rows = figures[key]
        reference = rows[REFERENCE][kind]
        for n, label in enumerate(labels):
            values = rows[label][kind]
            line = "%-44s %-14s %s" % (title if n == 0 else "", label, spread(values, 1e6))
            if label != REFERENCE:
                ratios = [v / max(r, 1) for v, r in zip(values, reference)]
                line = "%-91s %s" % (line, spread(ratios, digits=2).strip())
            print(line)
        for label, _ in builds[1:]:
            pairs = list(zip(rows[label][kind], rows[first_label][kind]))
            ratios = [v / max(f, 1) for v, f in pairs]
            # Beside the ratio, which a figure of a few ms (the monitor's grain) makes jump.
            differences = [v - f for v, f in pairs]
            line = "%-44s %-14s %s" % ("", "%s/%s" % (label, first_label),
                                       spread(ratios, digits=2))
            print("%-91s %s" % (line, "difference, ms " + spread(differences, 1e6).strip()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--velmo", action="append", required=True, metavar="LABEL=PATH",
                        help="a build to measure; given again for each further build")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "velmo-player-bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cpu-seconds", type=int, default=10,
                        help="seconds of CPU counted while playing; 0 leaves the CPU out")
    parser.add_argument("--skip", default="", help="comma-separated: file,station")
    opts = parser.parse_args()
    skip = set(filter(None, opts.skip.split(",")))
    if skip - {"file", "station"}:
        raise SystemExit("--skip takes file,station")
    if opts.runs < 1:
        raise SystemExit("--runs must be at least 1")
    builds = parse_builds(opts.velmo)
    os.makedirs(opts.work, exist_ok=True)

    sources = []
    if "file" not in skip:
        seconds = opts.cpu_seconds + SETTLE_SECONDS + 30
        sources.append(("file", "MP3 file", "320 kbit/s file", make_file(opts.work, seconds),
                        data_with_file))
    if "station" not in skip:
        base = os.environ.get("VELMO_TEST_RADIO")
        if not base:
            raise SystemExit("VELMO_TEST_RADIO is not set: start scripts/start-radio-server.sh")
        sources.append(("station", "local Icecast", "128 kbit/s station",
                        base.rstrip("/") + "/tone.mp3", data_with_entry))

    # figures[source][label] = {"first": [...], "cpu": [...]}, one value a run, in run order.
    labels = [label for label, _ in builds] + [REFERENCE]
    figures = {key: {label: {"first": [], "cpu": []} for label in labels}
               for key, *_ in sources}
    display = Display()
    monitor = Monitor()
    try:
        for key, _, _, source, make_data in sources:
            for index in range(opts.runs):
                got = {}
                for label, binary in builds:
                    data = make_data(opts.work, "data", source)
                    got[label] = velmo_plays(binary, display, monitor, data, opts.cpu_seconds,
                                             label)
                got[REFERENCE] = mpg123_plays(source, monitor, opts.cpu_seconds)
                for label, (first, used) in got.items():
                    figures[key][label]["first"].append(first)
                    figures[key][label]["cpu"].append(used)
                log("%s, run %d of %d: %s" % (key, index + 1, opts.runs, ", ".join(
                    "%s %.1f ms" % (label, first / 1e6) +
                    ("" if used is None else " / CPU %.0f ms" % (used / 1e6))
                    for label, (first, used) in got.items())))
    finally:
        monitor.close()
        display.close()

    print_table(builds, sources, figures, opts.runs, opts.cpu_seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
