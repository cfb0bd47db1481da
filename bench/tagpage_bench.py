#!/usr/bin/env python3
"""The tag page in the real program: the `velmo` binary started under Xvfb with a stored main
list of 100,000 tracks, its page "TAG  - Info" reached and its list stepped through with the Down
key, all by xdotool.

Measured, each against a reference in the same run:
  - from just before xdotool sends Down to the page painted with the next row's fields and
    picture (the program's "tag painted <row>" milestone), for a file with an ID3v2.3 tag (title,
    artist, album, year, genre, comment) and a 1,000 x 1,000 JPEG front cover, against the same
    step onto a file with only an ID3v1 tag. The kinds alternate row by row, so that every step
    changes the picture; each cover is a picture of its own. The keys go to one xdotool that
    reads its commands from a pipe, timed from just before the command is written;
  - the RSS of one process stepping through 1,000 tracks with a different cover each, one at a
    time (each step waits for its row painted): after the first 100 and after all 1,000, against
    each other and against the RSS of the same process before the tag page was opened.

The measured tracks are named so that they come first in the list by title and by stored order;
the rest of the 100,000 records are hard links to a small tone. The program's milestones are
CLOCK_MONOTONIC nanoseconds, the clock of time.monotonic_ns(). Needs Xvfb, xdotool and ffmpeg
(with ffprobe), and a running sound server.
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import Display, Velmo, log, run  # noqa: E402
from player_bench import no_message, wait_shown  # noqa: E402

TRACKS = 100_000
COVER_SIDE = 1000
MEMORY_COVERS = 1000
MEMORY_FIRST = 100
# Steps taken before the timed ones: the first picture loads the image plugin.
WARMUP_STEPS = 4
# After a step is painted and before the next key: the worker's leftovers of one step are not
# timed in the next. A person pressing keys is slower still.
PAUSE_SECONDS = 0.05
# After a count of steps and before the RSS is read: freed memory is handed back.
RSS_SETTLE_SECONDS = 0.5
GOAL_MS = 50
# The tag page's place among the tabs of the main window (ui/mainform_layout.cpp).
TAG_PAGE_INDEX = 3
# The tag page's widgets that take the focus before its list is at most a handful.
MAX_TABS = 12
GENRE_ROCK = 17


def syncsafe(n):
    return bytes(((n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F))


def id3v23(title, artist, album, year, genre, comment, cover=None):
    """An ID3v2.3 tag as a tagger writes it: Latin-1 text frames, a comment in English, the
    picture as the front cover (type 3), and some padding."""

    def frame(name, body):
        return name + struct.pack(">I", len(body)) + b"\0\0" + body

    def text(name, value):
        return frame(name, b"\0" + value.encode("latin-1"))

    body = b"".join((text(b"TIT2", title), text(b"TPE1", artist), text(b"TALB", album),
                     text(b"TYER", year), text(b"TCON", genre),
                     frame(b"COMM", b"\0eng\0" + comment.encode("latin-1"))))
    if cover is not None:
        body += frame(b"APIC", b"\0image/jpeg\0\x03Front\0" + cover)
    body += bytes(1024)
    return b"ID3\x03\x00\x00" + syncsafe(len(body)) + body


def id3v1(title, artist, album, year, comment, genre):
    def field(value, size):
        raw = value.encode("latin-1")[:size]
        return raw + bytes(size - len(raw))

    # ID3v1.1: the comment's last two bytes hold a zero and the track number.
    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
            field(comment, 28) + b"\0\x01" + bytes((genre,)))


def make_tone(work):
    """A second of tone as a bare MP3 stream: no tag of the encoder's, the bench adds its own."""
    path = os.path.join(work, "tone.mp3")
    if not os.path.exists(path):
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "libmp3lame", "-b:a",
             "64k", "-map_metadata", "-1", "-id3v2_version", "0", "-write_id3v1", "0", "-f",
             "mp3", path + ".part"])
        os.rename(path + ".part", path)
    return path


def make_covers(work, count):
    """`count` different 1,000 x 1,000 JPEGs: frames of ffmpeg's test picture a second apart,
    each with its own counter and its own place of the moving gradient."""
    folder = os.path.join(work, "covers-%d" % count)
    done = os.path.join(folder, ".done")
    paths = [os.path.join(folder, "%05d.jpg" % (i + 1)) for i in range(count)]
    if os.path.exists(done):
        return paths
    log("making %d covers of %d x %d" % (count, COVER_SIDE, COVER_SIDE))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=%dx%d:rate=1" % (COVER_SIDE, COVER_SIDE), "-frames:v", str(count),
         "-q:v", "4", os.path.join(folder, "%05d.jpg")])
    if not all(os.path.exists(p) for p in paths):
        raise SystemExit("ffmpeg made fewer than %d covers" % count)
    open(done, "w").close()
    return paths


def write_track(path, tag_head, tone, tag_tail=b""):
    with open(tone, "rb") as f:
        audio = f.read()
    with open(path + ".part", "wb") as f:
        f.write(tag_head + audio + tag_tail)
    os.rename(path + ".part", path)


def covered_tag(index, cover):
    return id3v23("Covered title %d" % index, "Bench Artist", "Bench Album", "2004", "(%d)" %
                  GENRE_ROCK, "Cover step %d" % index, cover)


def check_covered(path):
    """ffprobe reads the hand-built tag as any player would: the title, and the picture as an
    attached front cover of the right size. Otherwise the bench would time a file the program
    may fairly reject."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "format_tags=title:stream=codec_name,width,height:"
                          "stream_disposition=attached_pic", "-of", "compact", path],
                         check=True, capture_output=True, text=True).stdout
    if "Covered title" not in out or "width=%d|height=%d" % (COVER_SIDE, COVER_SIDE) not in out \
            or "attached_pic=1" not in out:
        raise SystemExit("ffprobe does not read the bench's tag of %s as meant:\n%s" % (path, out))


def make_steps(work, tone, covers, rows):
    """The timed tracks, `rows` of them: odd rows a file with an ID3v2.3 tag and a cover of its
    own, even rows a file with only an ID3v1 tag, in a folder with no picture beside them."""
    folder = os.path.join(work, "steps-%d" % rows)
    done = os.path.join(folder, ".done")
    names = ["0 Step %04d %s.mp3" % (r, "cover" if r % 2 else "v1") for r in range(rows)]
    if not os.path.exists(done):
        log("making %d tracks to step through" % rows)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for r, name in enumerate(names):
            path = os.path.join(folder, name)
            if r % 2:
                with open(covers[r // 2], "rb") as f:
                    write_track(path, covered_tag(r, f.read()), tone)
            else:
                write_track(path, b"", tone, id3v1("Plain title %d" % r, "Bench Artist",
                                                   "Bench Album", "2004", "Step %d" % r,
                                                   GENRE_ROCK))
        check_covered(os.path.join(folder, names[1]))
        open(done, "w").close()
    return [os.path.join(folder, name) for name in names]


def make_memory_tracks(work, tone, covers):
    folder = os.path.join(work, "memory-%d" % len(covers))
    done = os.path.join(folder, ".done")
    names = ["0 Cover %04d.mp3" % i for i in range(len(covers))]
    if not os.path.exists(done):
        log("making %d tracks with a cover each" % len(covers))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for i, (name, cover) in enumerate(zip(names, covers)):
            with open(cover, "rb") as f:
                write_track(os.path.join(folder, name), covered_tag(i, f.read()), tone)
        check_covered(os.path.join(folder, names[-1]))
        open(done, "w").close()
    return [os.path.join(folder, name) for name in names]


def make_fillers(work, tone, count):
    """`count` names of a small tone, a thousand to a folder, titled after every timed track."""
    root = os.path.join(work, "fill-%d" % count)
    done = os.path.join(root, ".done")
    paths = [os.path.join(root, "%03d" % (i // 1000), "Track %06d.mp3" % i) for i in range(count)]
    if os.path.exists(done):
        return paths
    log("making %d filler tracks" % count)
    shutil.rmtree(root, ignore_errors=True)
    for path in paths:
        folder = os.path.dirname(path)
        source = os.path.join(folder, "tone.mp3")
        # A copy a folder: a file takes no more than some 65,000 names.
        if not os.path.isdir(folder):
            os.makedirs(folder)
            shutil.copyfile(tone, source)
        os.link(source, path)
    open(done, "w").close()
    return paths


def data_with_list(work, name, paths):
    """A data folder whose stored main list holds `paths` in this order, each with its duration
    already known: no scan of 100,000 files runs beside the steps."""
    data = os.path.join(work, name)
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(os.path.join(data, "velmo"))
    parts = ["[%dPlayList]\nFileName=%s\nFileSize=%d\nTime=0:0:01\nOnlyName=%s\n" % (
        i, path, os.path.getsize(path), os.path.basename(path)) for i, path in enumerate(paths)]
    parts.append("[PlayList]\nCount=%d\n_TotalTime=%d\n" % (len(paths), 1000 * len(paths)))
    with open(os.path.join(data, "velmo", "MP3_PLAYER_PLAY_LIST.DAT"), "w") as f:
        f.write("".join(parts))
    return data


class Marks:
    """The milestone log read as it grows, each mark taken once."""

    def __init__(self, velmo, label):
        self.velmo, self.label = velmo, label
        self.offset = 0
        self.pending = []
        self.rest = ""

    def _read(self):
        try:
            with open(self.velmo.log) as f:
                f.seek(self.offset)
                text = f.read()
                self.offset = f.tell()
        except FileNotFoundError:
            return
        lines = (self.rest + text).split("\n")
        self.rest = lines.pop()
        for line in lines:
            ns, _, rest = line.partition(" ")
            if rest.startswith("message "):
                raise SystemExit("%s showed a message box: %s" % (self.label, rest))
            self.pending.append((int(ns), rest))

    def next(self, name, timeout):
        """The next mark `name` not taken yet, or None after `timeout` seconds. A name may hold
        spaces ("tag painted"): the value is what follows it."""
        deadline = time.monotonic() + timeout
        while True:
            self._read()
            for k, (ns, rest) in enumerate(self.pending):
                if rest == name or rest.startswith(name + " "):
                    del self.pending[:k + 1]
                    return ns, rest[len(name) + 1:]
            self.pending.clear()
            if self.velmo.proc.poll() is not None:
                raise SystemExit("%s ended waiting for %s" % (self.label, name))
            if time.monotonic() > deadline:
                return None
            time.sleep(0.002)


class Keys:
    """One xdotool kept running, reading its commands from a pipe line by line: a new xdotool
    for each key would add its own start, some ten milliseconds, to every step."""

    def __init__(self, velmo):
        self.proc = subprocess.Popen(["xdotool", "-"], stdin=subprocess.PIPE, text=True,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, DISPLAY=velmo.display))

    def press(self, key):
        """The moment just before the key's command went to xdotool."""
        if self.proc.poll() is not None:
            raise SystemExit("xdotool ended")
        start = time.monotonic_ns()
        self.proc.stdin.write("key --delay 0 %s\n" % key)
        self.proc.stdin.flush()
        return start

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def open_tag_page(velmo, keys, marks, label):
    """The tag page by Ctrl+Tab from the first page, then Tab until the list has the focus: a
    Down there paints the page. Returns the row of that first step."""
    velmo.keys("shift")  # finds and focuses the window
    for _ in range(TAG_PAGE_INDEX):
        velmo.xdotool("key", "ctrl+Tab")
    for tabs in range(MAX_TABS + 1):
        keys.press("Down")
        got = marks.next("tag painted", timeout=1)
        if got is not None:
            log("%s: the tag list took the focus after %d Tab key(s); first row %s" %
                (label, tabs, got[1]))
            return int(got[1])
        velmo.xdotool("key", "Tab")
    raise SystemExit("%s: no Down painted the tag page after Ctrl+Tab x%d and up to %d Tabs" %
                     (label, TAG_PAGE_INDEX, MAX_TABS))


def step(keys, marks, row, label):
    """One Down onto `row`: ns from the key to its page painted."""
    start = keys.press("Down")
    got = marks.next("tag painted", timeout=30)
    if got is None:
        raise SystemExit("%s: Down onto row %d painted nothing within 30 s" % (label, row))
    if int(got[1]) != row:
        raise SystemExit("%s: Down painted row %s, not row %d" % (label, got[1], row))
    return got[0] - start


def latency_run(binary, display, data, rows, steps_per_kind, label):
    """ns of each timed step, by kind."""
    velmo = Velmo(binary, display.name, data, extra_env=private_dirs(data))
    keys = Keys(velmo)
    try:
        wait_shown(velmo, label, timeout=120)
        marks = Marks(velmo, label)
        row = open_tag_page(velmo, keys, marks, label)
        times = {"cover": [], "v1": []}
        warm = 0
        while min(len(v) for v in times.values()) < steps_per_kind:
            row += 1
            if row >= rows:
                raise SystemExit("%s: ran out of timed rows at %d" % (label, row))
            time.sleep(PAUSE_SECONDS)
            took = step(keys, marks, row, label)
            if warm < WARMUP_STEPS:
                warm += 1
                continue
            times["cover" if row % 2 else "v1"].append(took)
        no_message(velmo, label)
        return times
    finally:
        keys.close()
        velmo.kill()


def memory_run(binary, display, data, count, label):
    """The RSS in KiB before the tag page was opened, and {tracks painted: RSS}."""
    velmo = Velmo(binary, display.name, data, extra_env=private_dirs(data))
    keys = Keys(velmo)
    try:
        wait_shown(velmo, label, timeout=120)
        time.sleep(2 * RSS_SETTLE_SECONDS)
        before = velmo.rss_kib()
        marks = Marks(velmo, label)
        row = open_tag_page(velmo, keys, marks, label)
        painted = 1
        after = {}
        while painted < count:
            row += 1
            step(keys, marks, row, label)
            painted += 1
            if painted == MEMORY_FIRST:
                time.sleep(RSS_SETTLE_SECONDS)
                after[MEMORY_FIRST] = velmo.rss_kib()
        time.sleep(RSS_SETTLE_SECONDS)
        after[count] = velmo.rss_kib()
        no_message(velmo, label)
        return before, after
    finally:
        keys.close()
        velmo.kill()


def private_dirs(data):
    """The run's cache and configuration kept in its data folder, away from the machine's."""
    return {"XDG_CACHE_HOME": os.path.join(data, "cache"),
            "XDG_CONFIG_HOME": os.path.join(data, "config")}


def spread_ms(values):
    values = [v / 1e6 for v in values]
    return "%.1f ms (%.1f..%.1f, n=%d)" % (statistics.median(values), min(values), max(values),
                                           len(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--velmo", required=True, help="the program to measure")
    parser.add_argument("--work",
                        default=os.path.join(tempfile.gettempdir(), "velmo-tagpage-bench"))
    parser.add_argument("--steps", type=int, default=25,
                        help="timed steps of each kind per run (at least 15)")
    parser.add_argument("--runs", type=int, default=1,
                        help="processes the steps are timed in, one after another")
    parser.add_argument("--skip", default="", help="comma list of: latency,memory")
    opts = parser.parse_args()
    if opts.steps < 15 or opts.runs < 1:
        raise SystemExit("--steps must be at least 15 and --runs at least 1")
    skip = set(filter(None, opts.skip.split(",")))
    binary = os.path.abspath(opts.velmo)
    if not os.access(binary, os.X_OK):
        raise SystemExit("%s is not an executable file" % binary)
    # Without them the program starts with a message box; the build puts them beside it.
    if not os.path.exists(os.path.join(os.path.dirname(binary), "english.lng")):
        raise SystemExit("no english.lng beside %s" % binary)
    os.makedirs(opts.work, exist_ok=True)
    tone = make_tone(opts.work)
    # The first step may land on row 0 or row 1, whichever the list's focus made current.
    rows = 2 + WARMUP_STEPS + 2 * opts.steps + 2
    covers = make_covers(opts.work, max(MEMORY_COVERS + 1, rows // 2 + 1))
    step_paths = make_steps(opts.work, tone, covers, rows)
    memory_paths = make_memory_tracks(opts.work, tone, covers[:MEMORY_COVERS + 1])
    fillers = make_fillers(opts.work, tone, TRACKS - min(rows, MEMORY_COVERS + 1))
    display = Display()
    try:
        if "latency" not in skip:
            data = data_with_list(opts.work, "latency", step_paths + fillers[:TRACKS - rows])
            times = {"cover": [], "v1": []}
            for index in range(opts.runs):
                got = latency_run(binary, display, data, rows, opts.steps, "run %d" % (index + 1))
                for kind in times:
                    times[kind] += got[kind]
                log("run %d of %d: cover %.1f ms, ID3v1 %.1f ms (medians)" % (
                    index + 1, opts.runs, statistics.median(got["cover"]) / 1e6,
                    statistics.median(got["v1"]) / 1e6))
            cover, plain = statistics.median(times["cover"]), statistics.median(times["v1"])
            print("Tag page, %d stored tracks, Down into the focused list to the page painted "
                  "(median, range, steps):" % TRACKS)
            print("  %-52s %s   goal < %d ms: %s" % (
                "ID3v2.3 + %d x %d JPEG front cover" % (COVER_SIDE, COVER_SIDE),
                spread_ms(times["cover"]), GOAL_MS, "met" if cover / 1e6 < GOAL_MS else "MISSED"))
            print("  %-52s %s" % ("ID3v1 only, no picture (reference)", spread_ms(times["v1"])))
            print("  %-52s %.2fx" % ("cover / ID3v1", cover / plain))
        if "memory" not in skip:
            data = data_with_list(opts.work, "memory",
                                  memory_paths + fillers[:TRACKS - len(memory_paths)])
            before, after = memory_run(binary, display, data, MEMORY_COVERS, "memory run")
            first, last = after[MEMORY_FIRST], after[MEMORY_COVERS]
            print("RSS stepping through %d tracks with a %d x %d cover each (one process):" % (
                MEMORY_COVERS, COVER_SIDE, COVER_SIDE))
            print("  %-52s %8d KiB" % ("before the tag page was opened", before))
            for count, rss in ((MEMORY_FIRST, first), (MEMORY_COVERS, last)):
                print("  %-52s %8d KiB  (+%d KiB, %.3fx of before)" % (
                    "after %d covers painted" % count, rss, rss - before, rss / before))
            print("  %-52s %+8d KiB  (%.3fx of after %d; %+.1f KiB a cover)" % (
                "growth from %d to %d covers" % (MEMORY_FIRST, MEMORY_COVERS), last - first,
                last / first, MEMORY_FIRST, (last - first) / (MEMORY_COVERS - MEMORY_FIRST)))
    finally:
        display.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
