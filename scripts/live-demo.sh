#!/usr/bin/env bash
# A live conference end to end: installs the dependencies, builds liveplay, starts the fake
# conference server on a loopback address, has ffmpeg publish a test stream into it and joins
# the conference through the library's exported functions with liveplay for a few seconds.
#   OUT=DIR      where the stream and the player's files go (default: build/live-demo)
#   HOST=ADDR    the loopback address of the fake (default: 127.0.0.77)
#   SECONDS_=N   how long liveplay plays (default: 8)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g"
cmake --build build -j "${JOBS:-$(nproc)}" --target liveplay

out=${OUT:-build/live-demo}
host=${HOST:-127.0.0.77}
play_s=${SECONDS_:-8}
mkdir -p "$out"
stream="$out/stream.flv"
if [ ! -f "$stream" ]; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=20 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t $((play_s + 6)) -c:v libx264 \
    -profile:v baseline -g 20 -pix_fmt yuv420p -c:a aac -ac 1 -f flv "$stream.tmp"
  mv "$stream.tmp" "$stream"
fi

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

mkdir -p "$out/fake"
python3 tools/fake_conference.py --host "$host" --dir "$out/fake" >"$out/fake.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/$host/1940") 2>/dev/null && break
  sleep 0.1
done

ffmpeg -hide_banner -loglevel error -re -i "$stream" -c copy -f flv -rtmp_playpath 1.flv \
  "rtmp://$host/demo" >"$out/publisher.log" 2>&1 &
pids+=($!)

rm -rf "$out/play"
build/examples/liveplay --alb "http://$host:8090" --conf demo --seconds "$play_s" \
  --out "$out/play"

echo
echo "stream:      $stream (published by ffmpeg into the fake at rtmp://$host/demo)"
echo "audio:       $out/play/audio.wav"
echo "pictures:    $out/play/frames/ ($(ls "$out/play/frames" | wc -l) PNG files)"
echo "event log:   $out/play/events.jsonl"
echo "library log: $out/play/library.log"
