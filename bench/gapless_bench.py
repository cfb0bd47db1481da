#!/usr/bin/env python3
"""Gapless play and ReplayGain in the real program: the `velmo` binary started under Xvfb with a
main list holding one album, its first row played with F1 and the rest reached by automatic
advance, against `mpg123 -o pulse` playing the same files one after another in the same run.

The album is one continuous signal (a 441 Hz tone with band-limited noise, so that any stretch
of it has one place in the whole) cut at points that are not MP3 frame boundaries into tracks,
each encoded by ffmpeg's libmp3lame with its encoder-delay header and a ReplayGain track gain of
-6 dB in an ID3v2.3 TXXX frame. The players play to a null sink of the bench's own, so that
nothing else playing on the sound server is mixed in; its monitor is recorded for the whole
bench, each read dated on CLOCK_MONOTONIC as it arrives.

Measured for each run of velmo with ReplayGain on (the settings file's [ReplayGain] Mode, Album by
default), velmo with it off (Mode=0) and mpg123, by turns so that a slow spell falls on all:
  - at each join, the samples inserted (+) or lost (-): where the stretch just before the join and
    the stretch just after it are found in the recording, against where they lie in the album; a
    gapless player gives 0. Beside it, how well the recording around the join matches the album
    (normalized correlation; a click or a stretch of zeros that keeps the count shows here);
  - the samples inserted or lost inside the tracks, away from the joins: a dropout of the output
    shows here, and would not be a gap of the joins;
  - the level of the recording against the album, in dB: the gain that really applied;
  - whole-process CPU (utime+stime of /proc/PID/stat, exited threads included) over a fixed span
    of playing that starts SETTLE_SECONDS after the first sound and crosses the joins, and over
    the same span of an album of tracks of real length, which the position bar crosses slowly;
  - for velmo, from the moment a join's first sample reached the sink to the moment the window
    had painted the new playing row (the program's "row-marked" milestone; its "playing"
    milestone, when the engine reports the new file open, is given beside it).

Tying the two clocks: the program's milestones are CLOCK_MONOTONIC nanoseconds, the clock of
time.monotonic_ns(), on which every read of the monitor is dated as it arrives. A read arrives no
earlier than the sink rendered its last sample, so the promptest reads lie on a line
t(n) = a + b * n of the sample count n: the line is fitted through the promptest read of each
half second of the run and moved down to the promptest of all. Its slope is the sink's own rate,
which is not exactly 44100 on this clock (the null sink steps its clock by whole microseconds a
block: some 200 ppm, 5 ms over a run, too much to leave out). The null sink renders a block of
the monitor's latency at a time, ahead of its play-out, so a sample is dated to about one block,
printed as the median read; how far the promptest read of any half second lies above the line is
printed beside it.

Needs Xvfb, xdotool, ffmpeg, mpg123, pactl, parec, python3-numpy and a running sound server.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import Display, Velmo, log, run  # noqa: E402
from stream_bench import play_entry  # noqa: E402
from player_bench import no_message, wait_shown  # noqa: E402

RATE = 44100
LOUD = 300  # of 32767: well above the null sink's silence, far below the album's level
REFERENCE = "mpg123"
CONTROL = "mpg123 --no-gapless"
# After the first sound and before the CPU is counted: the window's first updates are done.
SETTLE_SECONDS = 2
# The album's tracks as shares of its length, chosen so that no cut falls on a frame boundary.
TRACK_SHARES = (0.26, 0.23, 0.28, 0.23)
FRAME = 1152
TRACK_GAIN_DB = -6.0
# Stretches of the album looked for in the recording, kept clear of a join by GUARD samples: an
# encoder smears each file's first and last frames a little.
WINDOW = 4096
GUARD = FRAME
# How far from the expected place a stretch is looked for: a gap larger than this is reported
# as not found.
SEARCH = RATE
MODES = {"off": 0, "track": 1, "album": 2}


def ticks_ns():
    return 1_000_000_000 // os.sysconf("SC_CLK_TCK")


def cpu_ns_of(pid):
    """utime + stime of the whole process: unlike the threads' own counters, this keeps the time
    of a thread that ended during the span (a decoder of a file that has played out)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * ticks_ns()


class BenchSink:
    """A null sink of the bench's own, made the default of every program it starts: another
    program playing on the same sound server (a test, say) would be mixed into the recording."""

    def __init__(self):
        self.name = "velmo_bench_%d" % os.getpid()
        self.module = subprocess.run(
            ["pactl", "load-module", "module-null-sink", "sink_name=" + self.name,
             "rate=%d" % RATE, "channels=2"],
            check=True, capture_output=True, text=True).stdout.strip()
        os.environ["PULSE_SINK"] = self.name

    def close(self):
        os.environ.pop("PULSE_SINK", None)
        subprocess.run(["pactl", "unload-module", self.module], check=False)


class Recorder:
    """A null sink's monitor, mono, recorded for the bench's whole length."""

    def __init__(self, sink):
        self.proc = subprocess.Popen(
            ["parec", "-d", sink + ".monitor", "--latency-msec=5", "--format=s16le",
             "--rate=%d" % RATE, "--channels=1", "--raw"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        self.data = bytearray()
        # (CLOCK_MONOTONIC ns of a read's arrival, samples recorded once it was taken in)
        self.reads = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        time.sleep(0.5)  # the recorder's own start is not part of any figure

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 65536)
            now = time.monotonic_ns()
            if not chunk:
                return
            with self.lock:
                self.data += chunk
                self.reads.append((now, len(self.data) // 2))

    @property
    def total(self):
        with self.lock:
            return len(self.data) // 2

    def samples(self, start, end):
        with self.lock:
            return np.frombuffer(bytes(self.data[2 * start:2 * end]), dtype="<i2")

    def first_loud(self, start, timeout):
        """The index of the first sample at or after `start` that is not silence."""
        deadline = time.monotonic() + timeout
        looked = start
        while time.monotonic() < deadline:
            end = self.total
            if end > looked:
                loud = np.flatnonzero(np.abs(self.samples(looked, end).astype(np.int32)) > LOUD)
                if loud.size:
                    return looked + int(loud[0])
                looked = end
            time.sleep(0.005)
        return None

    def wait_until(self, index, timeout):
        deadline = time.monotonic() + timeout
        while self.total < index:
            if time.monotonic() > deadline:
                raise SystemExit("the monitor stopped recording")
            time.sleep(0.01)

    def wait_silence(self, seconds=1.0, timeout=30):
        """Until the last `seconds` recorded are silence."""
        need = int(seconds * RATE)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            end = self.total
            if end >= need and \
                    np.abs(self.samples(end - need, end).astype(np.int32)).max(initial=0) <= LOUD:
                return end
            time.sleep(0.05)
        raise SystemExit("the sink never fell silent")

    def sounding(self, seconds=0.3):
        end = self.total
        tail = self.samples(max(0, end - int(seconds * RATE)), end)
        return np.abs(tail.astype(np.int32)).max(initial=0) > LOUD

    def clock(self, start, end):
        """The dating of samples `start`..`end` from the run's reads: (a, b) so that sample n
        sounded at about a + b * n on CLOCK_MONOTONIC, the grain in ns (the median read), the
        sink's rate against that clock in ppm, and how far the promptest read of any half second
        lies from the line, in ns."""
        with self.lock:
            reads = np.array([(ns, n) for ns, n in self.reads if start < n <= end],
                             dtype=np.float64).reshape(-1, 2)
        if len(reads) < 20:
            raise SystemExit("too few monitor reads to date the recording")
        ns, n = reads[:, 0], reads[:, 1]
        # The promptest read of each half second; a line through them gives the sink's own rate,
        # which need not be exactly RATE on this clock (the null sink steps its clock by whole
        # microseconds a block).
        late = ns - n * 1e9 / RATE
        blocks = (n // (RATE // 2)).astype(np.int64)
        prompt = [np.flatnonzero(blocks == b)[np.argmin(late[blocks == b])]
                  for b in np.unique(blocks)]
        if len(prompt) >= 4:
            b, a = np.polyfit(n[prompt], ns[prompt], 1)
        else:
            b, a = 1e9 / RATE, 0.0
        a += np.min(ns - (a + b * n))
        wander = float(np.max(ns[prompt] - (a + b * n[prompt])))
        grain = float(np.median(np.diff(n))) * 1e9 / RATE
        return (a, b), grain, (1e9 / (b * RATE) - 1) * 1e6, wander

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class Album:
    """The tracks on disk and the signal they were cut from, as the recording should hold it."""

    def __init__(self, work, seconds):
        total = int(seconds * RATE)
        lengths = [int(total * share) for share in TRACK_SHARES]
        # Off every frame and half frame, and no two alike.
        lengths = [n - n % FRAME + 317 + 211 * i for i, n in enumerate(lengths)]
        self.lengths = lengths
        self.joins = list(np.cumsum(lengths)[:-1])
        self.signal = self._signal(sum(lengths))
        folder = os.path.join(work, "album-%s" % "-".join(map(str, lengths)))
        self.paths = [os.path.join(folder, "%02d Part %d.mp3" % (i + 1, i + 1))
                      for i in range(len(lengths))]
        if not all(os.path.exists(p) for p in self.paths):
            self._encode(folder)
        self._check_decodes()

    @property
    def seconds(self):
        return sum(self.lengths) / RATE

    @staticmethod
    def _signal(n):
        rng = np.random.default_rng(20240611)
        noise = rng.standard_normal(n)
        spectrum = np.fft.rfft(noise)
        # Below 5 kHz the encoder keeps the noise closely at 320 kbit/s, so the decoded album
        # matches the signal to far better than the matching needs.
        freqs = np.fft.rfftfreq(n, 1 / RATE)
        spectrum[(freqs < 100) | (freqs > 5000)] = 0
        noise = np.fft.irfft(spectrum, n)
        noise *= 0.08 / np.std(noise)
        tone = 0.2 * np.sin(2 * np.pi * 441 * np.arange(n) / RATE)
        return np.round((tone + noise) * 32767).astype(np.int16)

    def _encode(self, folder):
        log("making the album in %s" % folder)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        start = 0
        for i, (path, n) in enumerate(zip(self.paths, self.lengths)):
            wav = path[:-4] + ".wav"
            with wave.open(wav, "wb") as w:
                w.setnchannels(2)
                w.setsampwidth(2)
                w.setframerate(RATE)
                w.writeframes(np.repeat(self.signal[start:start + n], 2).astype("<i2").tobytes())
            run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "320k",
                 "-id3v2_version", "3", "-metadata", "title=Part %d" % (i + 1),
                 "-metadata", "album=Bench Album", "-metadata", "track=%d" % (i + 1),
                 "-metadata", "REPLAYGAIN_TRACK_GAIN=%.2f dB" % TRACK_GAIN_DB,
                 path + ".part.mp3"])
            os.rename(path + ".part.mp3", path)
            os.unlink(wav)
            start += n

    def _check_decodes(self):
        """Each file decodes (by ffmpeg, which honours the encoder's delay and padding) to its
        own part of the signal: otherwise the joins would measure the files, not the player."""
        for path, n in zip(self.paths, self.lengths):
            out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1",
                                  "-"], check=True, capture_output=True).stdout
            if len(out) // 2 != n:
                raise SystemExit("%s decodes to %d samples, not the %d it was made of: this "
                                 "ffmpeg does not write or read the encoder's delay and padding"
                                 % (path, len(out) // 2, n))


def data_with_album(work, name, paths, mode):
    """A data folder whose stored main list holds the album's tracks in order, and whose
    settings file plays at full volume with ReplayGain in `mode`."""
    data = os.path.join(work, name)
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(os.path.join(data, "velmo"))
    rows = "".join("[%dPlayList]\nFileName=%s\nFileSize=%d\nTime=\nOnlyName=%s\n" % (
        i, path, os.path.getsize(path), os.path.basename(path)) for i, path in enumerate(paths))
    with open(os.path.join(data, "velmo", "MP3_PLAYER_PLAY_LIST.DAT"), "w") as f:
        f.write(rows + "[PlayList]\nCount=%d\n_TotalTime=0\n" % len(paths))
    with open(os.path.join(data, "velmo", "MP3_PLAYER_SETTINGS.DAT"), "w") as f:
        f.write("[Volume]\nCurrVolume=100\n[ReplayGain]\nMode=%d\n" % mode)
    return data


class Take:
    """One run of one player: where its sound lies in the recording, and what it reported."""

    def __init__(self, label, start, end, cpu, marks=()):
        self.label, self.start, self.end, self.cpu, self.marks = label, start, end, cpu, marks


def cpu_span(pid, recorder, what, seconds):
    time.sleep(SETTLE_SECONDS)
    before = cpu_ns_of(pid)
    time.sleep(seconds)
    used = cpu_ns_of(pid) - before
    # A player that fell silent early would show a CPU figure that is too good.
    if not recorder.sounding():
        raise SystemExit("%s fell silent during the CPU span" % what)
    return used


def play_out(recorder, first, album, what):
    """Waits for the album's length from its first sound, then for silence: its end."""
    recorder.wait_until(first + int(album.seconds * RATE), album.seconds + 30)
    try:
        return recorder.wait_silence(1.0, timeout=20)
    except SystemExit:
        raise SystemExit("%s still sounded 20 s after the album's end" % what)


def velmo_take(binary, display, recorder, album, work, label, mode, cpu_seconds):
    recorder.wait_silence()
    data = data_with_album(work, "data-" + label.replace(" ", "-"), album.paths, mode)
    start = recorder.total
    velmo = Velmo(binary, display.name, data)
    try:
        wait_shown(velmo, label)
        play_entry(velmo)
        first = recorder.first_loud(start, timeout=20)
        if first is None:
            raise SystemExit("%s made no sound within 20 s of its play command" % label)
        used = cpu_span(velmo.proc.pid, recorder, label, cpu_seconds)
        end = play_out(recorder, first, album, label)
        if velmo.proc.poll() is not None:
            raise SystemExit("%s ended while playing" % label)
        no_message(velmo, label)
        return Take(label, start, end, used, velmo.marks())
    finally:
        velmo.kill()


def mpg123_take(recorder, album, cpu_seconds, label=REFERENCE, options=()):
    recorder.wait_silence()
    start = recorder.total
    ref = subprocess.Popen(["mpg123", "-q", "-o", "pulse", *options, *album.paths],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        first = recorder.first_loud(start, timeout=20)
        if first is None:
            raise SystemExit("%s made no sound within 20 s" % label)
        used = cpu_span(ref.pid, recorder, label, cpu_seconds)
        end = play_out(recorder, first, album, label)
        if ref.wait(timeout=10) != 0:
            raise SystemExit("%s failed on the album" % label)
        return Take(label, start, end, used)
    finally:
        if ref.poll() is None:
            ref.terminate()
        ref.wait()


def locate(recording, stretch, around, search):
    """(index, normalized correlation) of the best place of `stretch` in `recording` within
    `search` samples of `around`."""
    lo = max(0, around - search)
    hi = min(len(recording) - len(stretch), around + search)
    if hi < lo:
        return None, 0.0
    segment = recording[lo:hi + len(stretch)]
    size = 1 << int(np.ceil(np.log2(len(segment) + len(stretch))))
    corr = np.fft.irfft(np.fft.rfft(segment, size) * np.conj(np.fft.rfft(stretch, size)), size)
    corr = corr[:hi - lo + 1]
    # Each place's own energy, so that a loud place does not win over the matching one.
    energy = np.concatenate(([0.0], np.cumsum(segment * segment)))
    local = energy[len(stretch):] - energy[:-len(stretch)]
    norm = np.sqrt(np.maximum(local[:hi - lo + 1], 1e-9) * np.dot(stretch, stretch))
    score = corr / norm
    best = int(np.argmax(score))
    return lo + best, float(score[best])


class Joins:
    """What one take's recording says about the album's joins."""

    def __init__(self, take, recorder, album):
        rec = recorder.samples(take.start, take.end).astype(np.float64)
        src = album.signal.astype(np.float64)
        self.gaps, self.quality, self.heard_ns = [], [], []
        # Shifts between stretches of one track (the album's end included); None: not found.
        self.inside = []
        # Placed once by a stretch in the middle of the first track, then join by join.
        anchor = album.lengths[0] // 2
        at, score = locate(rec, src[anchor:anchor + WINDOW], len(rec) // 2, len(rec))
        if at is None or score < 0.9:
            raise SystemExit("%s: the album's first track is not in the recording (match %.2f)"
                             % (take.label, score))
        offset = at - anchor
        placed_src, placed_rec = [src[anchor:anchor + WINDOW]], [rec[at:at + WINDOW]]
        (a, b), self.grain_ns, self.rate_ppm, self.wander_ns = recorder.clock(take.start,
                                                                              take.end)
        for join in album.joins:
            before = join - GUARD - WINDOW
            at_before, q_before = locate(rec, src[before:join - GUARD], before + offset, SEARCH)
            self.inside.append(None if at_before is None or q_before < 0.9 else
                               at_before - before - offset)
            after = join + GUARD
            at_after, q_after = locate(rec, src[after:after + WINDOW],
                                       after + at_before - before, SEARCH)
            if at_before is None or at_after is None or min(q_before, q_after) < 0.9:
                self.gaps.append(None)
                self.quality.append(min(q_before, q_after))
                self.heard_ns.append(None)
                continue
            placed_src += [src[before:join - GUARD], src[after:after + WINDOW]]
            placed_rec += [rec[at_before:at_before + WINDOW], rec[at_after:at_after + WINDOW]]
            offset = at_after - after
            self.gaps.append(offset - (at_before - before))
            # The join itself, compared with the album placed by the stretch after it: a gap
            # shows as a poor match before the join, a click or zeros as a poor match across it.
            lo = join - WINDOW // 2
            straddle = rec[lo + offset:lo + offset + WINDOW]
            part = src[lo:lo + WINDOW]
            self.quality.append(0.0 if len(straddle) < WINDOW else float(
                np.dot(straddle, part) /
                np.sqrt(max(np.dot(straddle, straddle) * np.dot(part, part), 1e-9))))
            self.heard_ns.append(a + b * (take.start + join + offset))
        last = len(src) - GUARD - WINDOW
        at_last, q_last = locate(rec, src[last:last + WINDOW], last + offset, SEARCH)
        self.inside.append(None if at_last is None or q_last < 0.9 else at_last - last - offset)
        if at_last is not None:
            placed_src.append(src[last:last + WINDOW])
            placed_rec.append(rec[at_last:at_last + WINDOW])
        # The least-squares gain from the album to the recording over every stretch placed.
        album_part, heard = np.concatenate(placed_src), np.concatenate(placed_rec)
        self.level_db = 20 * np.log10(
            max(np.dot(album_part, heard) / np.dot(album_part, album_part), 1e-9))


def marked_after(take, joins, name):
    """ns from each join heard to the milestone `name` of the row it starts (None: no mark)."""
    marks = [(int(ns), value) for ns, mark, value in
             (m if len(m) == 3 else m + [""] for m in take.marks) if mark == name]
    if name == "row-marked":
        by_row = {}
        for ns, value in marks:
            by_row.setdefault(int(value), ns)
        found = [by_row.get(row) for row in range(1, len(joins.heard_ns) + 1)]
    else:
        # One per file opened, the first track's included.
        found = [ns for ns, _ in marks[1:]] + [None] * len(joins.heard_ns)
    return [None if heard is None or ns is None else ns - heard
            for heard, ns in zip(joins.heard_ns, found)]


def spread(values, scale=1.0, form="%.1f"):
    values = [v / scale for v in values if v is not None]
    if not values:
        return "-"
    return "%s (%s..%s)" % (form % statistics.median(values), form % min(values),
                            form % max(values))


def long_album(work, track_seconds, tracks=4):
    """An album of tracks as long as real ones, for the CPU only: the short album's tracks make
    the position bar move, and repaint, every tick of the window's timer, which a track of a few
    minutes does not."""
    folder = os.path.join(work, "long-album-%d" % track_seconds)
    paths = [os.path.join(folder, "%02d Track %d.mp3" % (i + 1, i + 1)) for i in range(tracks)]
    if all(os.path.exists(p) for p in paths):
        return paths
    log("making the long album in %s" % folder)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for i, path in enumerate(paths):
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "sine=frequency=%d:sample_rate=%d:duration=%d" % (330 + 55 * i, RATE, track_seconds),
             "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.05:sample_rate=%d:duration=%d"
             % (RATE, track_seconds), "-filter_complex", "amix=inputs=2,aformat=channel_layouts=stereo",
             "-c:a", "libmp3lame", "-b:a", "320k", "-id3v2_version", "3",
             "-metadata", "REPLAYGAIN_TRACK_GAIN=%.2f dB" % TRACK_GAIN_DB, path + ".part.mp3"])
        os.rename(path + ".part.mp3", path)
    return paths


def velmo_cpu_take(binary, display, recorder, paths, work, label, mode, cpu_seconds):
    recorder.wait_silence()
    data = data_with_album(work, "cpu-" + label.replace(" ", "-"), paths, mode)
    start = recorder.total
    velmo = Velmo(binary, display.name, data)
    try:
        wait_shown(velmo, label)
        play_entry(velmo)
        if recorder.first_loud(start, timeout=20) is None:
            raise SystemExit("%s made no sound within 20 s of its play command" % label)
        return cpu_span(velmo.proc.pid, recorder, label, cpu_seconds)
    finally:
        velmo.kill()


def mpg123_cpu_take(recorder, paths, cpu_seconds):
    recorder.wait_silence()
    start = recorder.total
    ref = subprocess.Popen(["mpg123", "-q", "-o", "pulse", *paths],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if recorder.first_loud(start, timeout=20) is None:
            raise SystemExit("%s made no sound within 20 s" % REFERENCE)
        return cpu_span(ref.pid, recorder, REFERENCE, cpu_seconds)
    finally:
        ref.terminate()
        ref.wait()


def print_table(labels, takes, joins, album, runs, cpu_seconds, on_mode, long_cpu,
                long_seconds):
    width = 20
    head = "%-46s" + " %-{0}s".format(width) * len(labels)
    print("%d runs by turns (%s); album of %d tracks, %.1f s, cut off frame boundaries, "
          "each tagged %.1f dB; ReplayGain on = Mode %d" % (
              runs, ", then ".join(labels), len(album.lengths), album.seconds, TRACK_GAIN_DB,
              on_mode))
    print(head % ("", *labels))
    for j in range(len(album.joins)):
        cells = [" ".join("?" if g is None else "%+d" % g for g in
                          (joins[t].gaps[j] for t in takes[label])) for label in labels]
        print(head % ("Join %d>%d, samples +in/-lost each run (goal 0)" % (j + 1, j + 2), *cells))
    cells = []
    for label in labels:
        worst = [q for t in takes[label] for q in joins[t].quality]
        cells.append("%.4f" % min(worst))
    print(head % ("Worst match across a join (1 = exact)", *cells))
    cells = []
    for label in labels:
        shifts = [v for t in takes[label] for v in joins[t].inside]
        cells.append("?" if None in shifts else " ".join(
            ",".join("%+d" % v for v in joins[t].inside if v) or "0" for t in takes[label]))
    print(head % ("Inside tracks, samples +in/-lost each run", *cells))
    print(head % ("Level against the album (dB)", *[
        spread([joins[t].level_db for t in takes[label]], form="%.1f") for label in labels]))
    on, off = labels[0], labels[1]
    for title, cpu in (("short tracks", {l: [t.cpu for t in takes[l]] for l in labels}),
                       ("%d s tracks" % long_seconds, long_cpu)):
        print(head % ("CPU playing %d s from %d s in, %s (ms)" % (
            cpu_seconds, SETTLE_SECONDS, title), *[
            spread(cpu[label], 1e6, "%.0f") if cpu.get(label) else "-" for label in labels]))
        for name, base, goal in ((off, off, "1.05"), (REFERENCE, REFERENCE, "1.2")):
            ratios = [a / max(b, 1) for a, b in zip(cpu[on], cpu[base])]
            print("%-46s %s   (goal <= %s; median of each run's own ratio)" % (
                "CPU %s / %s, %s" % (on, name, title), spread(ratios, form="%.2f"), goal))
    for label in labels[:2]:
        worst = [g for t in takes[label] for g in joins[t].gaps]
        ref = [g for t in takes[REFERENCE] for g in joins[t].gaps]
        if None in worst or None in ref:
            print("%-46s a join was not found" % ("Largest |gap| %s - %s" % (label, REFERENCE)))
            continue
        print("%-46s %d - %d samples" % ("Largest |gap|, %s - %s" % (label, REFERENCE),
                                        max(map(abs, worst)), max(map(abs, ref))))
    for mark, title in (("row-marked", "Join heard > row painted (ms, goal < 50)"),
                        ("playing", "Join heard > 'playing' mark (ms)")):
        cells = []
        for label in labels[:2]:
            values = [v for t in takes[label] for v in marked_after(t, joins[t], mark)]
            missing = sum(v is None for v in values)
            cells.append(spread(values, 1e6) + (" %d unmarked" % missing if missing else ""))
        print(head % (title, *cells, *["-"] * (len(labels) - 2)))
    every = [joins[t] for label in labels for t in takes[label]]
    print("Clock tie: a sample is dated to about one monitor read, median %.1f ms; the sink ran "
          "%+.0f ppm against CLOCK_MONOTONIC; the promptest reads lie within %.2f ms of the "
          "fitted line" % (statistics.median(j.grain_ns for j in every) / 1e6,
                           statistics.median(j.rate_ppm for j in every),
                           max(j.wander_ns for j in every) / 1e6))
    levels = {label: statistics.median(joins[t].level_db for t in takes[label])
              for label in labels[:2]}
    if abs(levels[on] - levels[off]) < 1.0:
        print("Note: ReplayGain off played at the level of on (%.1f dB): this build does not "
              "read [ReplayGain] Mode: both runs had the gain, and the CPU ratio between them "
              "shows nothing of its cost" % levels[off])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--velmo", required=True, help="the program to measure")
    parser.add_argument("--work",
                        default=os.path.join(tempfile.gettempdir(), "velmo-gapless-bench"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpu-seconds", type=int, default=20)
    parser.add_argument("--on-mode", choices=("track", "album"), default="album",
                        help="the ReplayGain mode of the runs with it on")
    parser.add_argument("--long-track-seconds", type=int, default=180,
                        help="the length of each track of the album the CPU is also measured on")
    parser.add_argument("--with-control", action="store_true",
                        help="also play the album by mpg123 with its gapless decoding off, each "
                        "file's encoder delay and padding heard: joins that must show a gap")
    opts = parser.parse_args()
    if opts.runs < 1 or opts.cpu_seconds < 1:
        raise SystemExit("--runs and --cpu-seconds must be at least 1")
    binary = os.path.abspath(opts.velmo)
    if not os.access(binary, os.X_OK):
        raise SystemExit("%s is not an executable file" % binary)
    # Without them the program starts with a message box; the build puts them beside it.
    if not os.path.exists(os.path.join(os.path.dirname(binary), "english.lng")):
        raise SystemExit("no english.lng beside %s" % binary)
    os.makedirs(opts.work, exist_ok=True)
    # The album outlasts the CPU span by a few seconds, which the span's end check needs.
    album = Album(opts.work, SETTLE_SECONDS + opts.cpu_seconds + 3)
    long_paths = long_album(opts.work, max(opts.long_track_seconds, SETTLE_SECONDS + opts.cpu_seconds + 3))
    on_mode = MODES[opts.on_mode]
    players = [("velmo RG on", on_mode), ("velmo RG off", MODES["off"]), (REFERENCE, None)]
    if opts.with_control:
        players.append((CONTROL, None))
    labels = [label for label, _ in players]
    takes = {label: [] for label in labels}
    long_cpu = {label: [] for label, mode in players if label != CONTROL}
    display = Display()
    sink = BenchSink()
    recorder = Recorder(sink.name)
    try:
        for index in range(opts.runs):
            for label, mode in players:
                if label == CONTROL:
                    take = mpg123_take(recorder, album, opts.cpu_seconds, CONTROL,
                                       ["--no-gapless"])
                elif mode is None:
                    take = mpg123_take(recorder, album, opts.cpu_seconds)
                else:
                    take = velmo_take(binary, display, recorder, album, opts.work, label, mode,
                                      opts.cpu_seconds)
                takes[label].append(take)
                if label == CONTROL:
                    continue
                if mode is None:
                    long_cpu[label].append(mpg123_cpu_take(recorder, long_paths, opts.cpu_seconds))
                else:
                    long_cpu[label].append(velmo_cpu_take(binary, display, recorder, long_paths,
                                                          opts.work, label, mode, opts.cpu_seconds))
            log("run %d of %d: %s" % (index + 1, opts.runs, ", ".join(
                "%s CPU %.0f ms" % (label, takes[label][-1].cpu / 1e6) for label in labels)))
    finally:
        recorder.close()
        sink.close()
        display.close()
    joins = {t: Joins(t, recorder, album) for label in labels for t in takes[label]}
    print_table(labels, takes, joins, album, opts.runs, opts.cpu_seconds, on_mode, long_cpu,
                max(opts.long_track_seconds, SETTLE_SECONDS + opts.cpu_seconds + 3))
    return 0


if __name__ == "__main__":
    sys.exit(main())
