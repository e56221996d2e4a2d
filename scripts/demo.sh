#!/usr/bin/env bash
# The main job end to end: installs the dependencies, builds, makes the test recording R1 and
# plays it at four times the speed through the library's exported functions with vodplay,
# drawing every page at every step; then swfshot draws R1's first page stepping its title in.
#   OUT=DIR  where the recording and the playback's files go (default: build/demo)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g"
cmake --build build -j "${JOBS:-$(nproc)}" --target vodplay swfshot

out=${OUT:-build/demo}
mkdir -p "$out"
if [ ! -f "$out/recordings/R1/record.xml" ]; then
  rm -rf "$out/recordings"
  python3 tools/make_recordings.py "$out/recordings" R1
fi
rm -rf "$out/play"
build/examples/vodplay --speed 8 --png-every 25 --pages --out "$out/play" \
  "$out/recordings/R1/record.xml" > "$out/play.log"  # the page player logs on standard output
grep '^vodplay:' "$out/play.log" || true
rm -rf "$out/shot"
mkdir -p "$out/shot"
build/examples/swfshot/swfshot --xml "$out/play/pages/001-00000000.xml" --step 1 \
  --frames "$out/shot/frames" --size 640x480 --out "$out/shot/step1.png" \
  "$out/recordings/R1/doc1/1.swf" > "$out/shot.log"

echo
echo "recording:  $out/recordings/R1/record.xml"
echo "audio:      $out/play/audio.wav"
echo "pictures:   $out/play/frames/ ($(ls "$out/play/frames" | wc -l) PNG files)"
echo "pages:      $out/play/pages/ (page bytes, their animation XML, and each page drawn at each"
echo "            step as NNN-TIME-stepK.png)"
echo "swfshot:    $out/shot/step1.png (R1's first page at step 1), its frames in $out/shot/frames/"
echo "event log:  $out/play/events.jsonl"
echo "library log: $out/play/library.log"
