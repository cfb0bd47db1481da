#!/usr/bin/env bash
# The test radio station: a private Icecast 2 on 127.0.0.1, fed by ffmpeg with generated tones.
#
#   scripts/start-radio-server.sh [FOLDER]         starts it; prints the base address
#   scripts/start-radio-server.sh --stop [FOLDER]  stops it and removes FOLDER
#
# FOLDER (default /tmp/velmo-radio-UID) holds the configuration, the logs, the process ids and
# the file `url` with the base address. Mounts, each a sine tone of its own pitch:
#   /tone.mp3  MP3 128 kbit/s, 44.1 kHz stereo, 440 Hz; ICY title "Velmo Test - Title N", N
#              counting up every 2 s
#   /tone.aac  AAC in ADTS, 44.1 kHz stereo, 660 Hz
#   /tone.ogg  Ogg Vorbis, 44.1 kHz stereo, 880 Hz
#   /tone.opus Ogg Opus 96 kbit/s, 48 kHz stereo, 330 Hz
#   /tone.oga  FLAC in Ogg, 44.1 kHz stereo, 550 Hz
# Installs nothing (scripts/install-deps.sh --test does).
set -euo pipefail

stop=0
if [[ "${1:-}" == "--stop" ]]; then
  stop=1
  shift
fi
dir="${1:-/tmp/velmo-radio-$(id -u)}"

# Ends the processes this script started, by the ids it recorded; never anything else.
stop_all() {
  local pids=() pid file
  for file in "$dir"/titles.pid "$dir"/feeder.pid "$dir"/icecast.pid; do
    [[ -f "$file" ]] || continue
    pid=$(cat "$file")
    rm -f "$file"
    [[ "$pid" =~ ^[0-9]+$ ]] && ((pid > 1)) && kill "$pid" 2>/dev/null && pids+=("$pid")
  done
  # Icecast takes about 2.5 s to wind down its threads.
  local alive
  for _ in $(seq 1 50); do
    alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    ((alive)) || return 0
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}

if ((stop)); then
  [[ -d "$dir" ]] || exit 0
  stop_all
  rm -rf "$dir"
  exit 0
fi

fail() {
  echo "start-radio-server: $1" >&2
  for log in "$dir"/log/{icecast.out,error.log,ffmpeg.out}; do
    [[ -s "$log" ]] || continue
    echo "--- $log" >&2
    tail -n 30 "$log" >&2
  done
  stop_all
  exit 1
}

# Waits up to 10 s for the command $1 to succeed.
poll() {
  local end=$((SECONDS + 10))
  while ((SECONDS < end)); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

command -v icecast2 >/dev/null || { echo "start-radio-server: icecast2 is not installed" >&2; exit 1; }
if [[ -f "$dir/icecast.pid" ]] && kill -0 "$(cat "$dir/icecast.pid")" 2>/dev/null; then
  echo "start-radio-server: a station already runs from $dir" >&2
  exit 1
fi
mkdir -p "$dir/log"
chmod 700 "$dir"
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')

# Icecast refuses to run as root; it drops to an unprivileged user after binding, and from then on
# writes its logs as that user.
security=""
if (($(id -u) == 0)); then
  security="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
  chown -R nobody:nogroup "$dir"
fi

write_config() {
  cat >"$dir/icecast.xml" <<EOF
<icecast>
  <location>loopback</location>
  <admin>nobody@localhost</admin>
  <hostname>127.0.0.1</hostname>
  <limits>
    <clients>50</clients>
    <sources>5</sources>
    <source-timeout>10</source-timeout>
    <burst-on-connect>1</burst-on-connect>
  </limits>
  <authentication>
    <source-password>$password</source-password>
    <relay-password>$password</relay-password>
    <admin-user>admin</admin-user>
    <admin-password>$password</admin-password>
  </authentication>
  <listen-socket>
    <port>$1</port>
    <bind-address>127.0.0.1</bind-address>
  </listen-socket>
  <paths>
    <basedir>$dir</basedir>
    <logdir>$dir/log</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>3</loglevel>
  </logging>
  <security>
    <chroot>0</chroot>
    $security
  </security>
</icecast>
EOF
}

# A port that nothing answers on now; Icecast's own bind decides, and a lost race tries another.
answers_or_ended() {
  curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/status-json.xsl" \
    && base="http://127.0.0.1:$port" || ! kill -0 "$pid" 2>/dev/null
}
base=""
for _ in $(seq 1 5); do
  port=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
  write_config "$port"
  icecast2 -c "$dir/icecast.xml" </dev/null >"$dir/log/icecast.out" 2>&1 &
  echo $! >"$dir/icecast.pid"
  pid=$!
  poll answers_or_ended || fail "Icecast on port $port did not answer within 10 s"
  [[ -n "$base" ]] && break
  rm -f "$dir/icecast.pid"
done
[[ -n "$base" ]] || fail "Icecast did not start"

source_url="icecast://source:$password@127.0.0.1:$port"
# One ffmpeg feeds all mounts at the tones' real rate; it ends when Icecast closes its sources.
ffmpeg -nostdin -hide_banner -loglevel warning \
  -re -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -re -f lavfi -i "sine=frequency=660:sample_rate=44100" \
  -re -f lavfi -i "sine=frequency=880:sample_rate=44100" \
  -re -f lavfi -i "sine=frequency=330:sample_rate=48000" \
  -re -f lavfi -i "sine=frequency=550:sample_rate=44100" \
  -map 0:a -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 \
  -ice_name "Velmo Test MP3" -content_type audio/mpeg -f mp3 "$source_url/tone.mp3" \
  -map 1:a -ac 2 -ar 44100 -c:a aac -b:a 96k \
  -ice_name "Velmo Test AAC" -content_type audio/aac -f adts "$source_url/tone.aac" \
  -map 2:a -ac 2 -ar 44100 -c:a libvorbis -q:a 3 \
  -ice_name "Velmo Test Ogg" -content_type audio/ogg -f ogg "$source_url/tone.ogg" \
  -map 3:a -ac 2 -ar 48000 -c:a libopus -b:a 96k \
  -ice_name "Velmo Test Opus" -content_type audio/ogg -f ogg "$source_url/tone.opus" \
  -map 4:a -ac 2 -ar 44100 -c:a flac \
  -ice_name "Velmo Test FLAC" -content_type audio/ogg -f ogg "$source_url/tone.oga" \
  </dev/null >"$dir/log/ffmpeg.out" 2>&1 &
echo $! >"$dir/feeder.pid"

mounts_up() {
  local list
  kill -0 "$(cat "$dir/feeder.pid")" 2>/dev/null || fail "the feeder ended"
  list=$(curl -s --max-time 1 -u "admin:$password" "$base/admin/listmounts") || return 1
  for mount in /tone.mp3 /tone.aac /tone.ogg /tone.opus /tone.oga; do
    grep -q "mount=\"$mount\"" <<<"$list" || return 1
  done
}
poll mounts_up || fail "the feeder's mounts did not come up within 10 s"

# The MP3 mount's title changes every 2 s for as long as the station runs.
icecast_pid=$(cat "$dir/icecast.pid")
(
  n=0
  while kill -0 "$icecast_pid" 2>/dev/null; do
    n=$((n + 1))
    curl -s -o /dev/null --max-time 2 -u "admin:$password" -G \
      --data-urlencode "mount=/tone.mp3" --data-urlencode "mode=updinfo" \
      --data-urlencode "song=Velmo Test - Title $n" "$base/admin/metadata" || true
    sleep 2
  done
) </dev/null >/dev/null 2>&1 &
echo $! >"$dir/titles.pid"

echo "$base" >"$dir/url"
echo "$base"
