#!/usr/bin/env bash
# Fast checks before the build: no include of a header from a layer above the includer's own,
# and every C/C++ file as clang-format-14 formats it. Exits non-zero on the first kind that fails.
set -euo pipefail
cd "$(dirname "$0")/.."

python3 - <<'PY'
import os, re, sys
# Layers bottom to top; folders on one line sit side by side.
LAYERS = [["base"], ["media", "net"], ["playback", "pages", "tp"], ["live"], ["api"], ["app"]]
# Sub-folders of a folder, bottom to top. base's sub-folders use one another both ways
# (the log takes locks, the thread manager makes reactor threads), so base is one layer.
SUBORDER = {
    "net": ["socket", "proxy", "transport", "http", "tunnel"],
    "playback": ["chat", "index", "mirror", "reader", "hls", "engine"],
}
# Known upward includes, to be removed; entries are "includer -> included header".
ALLOWED = set()
rank = {f: i for i, row in enumerate(LAYERS) for f in row}
inc_re = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
bad = []
for root, _, files in os.walk("src"):
    for name in files:
        if not name.endswith((".h", ".hpp", ".c", ".cc", ".cpp")):
            continue
        path = os.path.join(root, name)
        parts = os.path.relpath(path, "src").split("/")
        if len(parts) < 2 or parts[0] not in rank:
            continue
        with open(path, errors="replace") as f:
            text = f.read()
        for inc in inc_re.findall(text):
            ip = inc.split("/")
            if ip[0] not in rank:
                continue
            why = None
            if rank[ip[0]] > rank[parts[0]]:
                why = f"{ip[0]} is a layer above {parts[0]}"
            elif ip[0] == parts[0] and parts[0] in SUBORDER and len(parts) > 2 and len(ip) > 2:
                order = SUBORDER[parts[0]]
                a, b = parts[1], ip[1]
                if a in order and b in order and order.index(b) > order.index(a):
                    why = f"{parts[0]}/{b} is above {parts[0]}/{a}"
            if why and f"{path} -> {inc}" not in ALLOWED:
                bad.append(f"{path}: includes \"{inc}\": {why}")
for line in bad:
    print(line)
if bad:
    print(f"check: {len(bad)} upward include(s)")
    sys.exit(1)
PY

mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
unformatted=$( (printf '%s\0' "${files[@]}" | xargs -0 -n 200 -P 4 clang-format-14 --dry-run --Werror 2>&1 || true) \
    | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
    echo "$unformatted" | sed 's/$/: not formatted (clang-format-14 -i)/'
    echo "check: files not formatted"
    exit 1
fi
echo "check: layering and format OK"
