#!/usr/bin/env bash
# Fast checks before the build: no include (quoted, angle-bracketed or relative) of a header from a
# layer above the includer's own or from a sub-folder above in its folder's order, every folder with
# sub-folders ordered, and every C/C++ file as clang-format-14 formats it. Exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/.."

python3 - <<'PY'
import os, re, sys
# Layers bottom to top; folders on one line sit side by side.
LAYERS = [["base"], ["media", "net"], ["playback", "pages", "tp"], ["live"], ["api"], ["app"]]
# Sub-folders of a folder, bottom to top: a sub-folder includes only those before it. Every
# folder with sub-folders is named here or in UNORDERED, and every sub-folder in its order.
# "." places the files directly in the folder; where it is missing they may use every sub-folder
# and be used by them (app/kit: its log is below the sub-folders, its app above the loop).
SUBORDER = {
    "media": [".", "codec"],
    "net": ["socket", "proxy", "transport", "http", "tunnel"],
    "playback": ["chat", "index", "mirror", "reader", "hls", "online", "engine"],
    "pages": ["kit", "."],
    "tp": ["pdu", "connection", "tcp", "udp", "."],
    "app": ["kit", "xml", "catalogue", "chat", "login", "anno", "overlay", "docview", "draw",
            "compose", "output", "history", "engine", "download", "player"],
    "app/kit": ["loop", "text", "store", "draw", "net", "view", "audio"],
}
# Folders whose sub-folders use one another both ways on purpose, with the reason.
UNORDERED = {
    "base": "the log takes locks and writes files, the thread manager makes reactors",
    "pages/kit": "a movie holds characters that draw through the renderer, which walks the movie",
    "live": "the wrapper in player/ makes the HTTP-FLV and HLS players and holds the speaker, "
            "which use what player/ shares (the player interface, conference messages, media "
            "decoding, pages)",
}
# Known upward includes, to be removed; entries are "includer -> included file" (under src/).
ALLOWED = set()
rank = {f: i for i, row in enumerate(LAYERS) for f in row}
inc_re = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
bad = []
for root, dirs, files in os.walk("src"):
    folder = os.path.relpath(root, "src")
    if "/" in folder or folder in rank:
        if dirs and folder not in SUBORDER and folder not in UNORDERED:
            bad.append(f"src/{folder}: has sub-folders but no order in scripts/check.sh")
        for d in dirs if folder in SUBORDER else []:
            if d not in SUBORDER[folder]:
                bad.append(f"src/{folder}/{d}: not in the order of src/{folder}")
    for name in files:
        if not name.endswith((".h", ".hpp", ".c", ".cc", ".cpp")):
            continue
        path = os.path.join(root, name)
        parts = os.path.relpath(path, "src").split("/")
        if len(parts) < 2 or parts[0] not in rank:
            continue
        with open(path, errors="replace") as f:
            text = f.read()
        for kind, inc in inc_re.findall(text):
            # Resolved as the compiler does: quotes try the includer's folder first, then the
            # root; angle brackets the root only (so <net/if.h> stays the system's).
            target = None
            if kind == '"':
                near = os.path.normpath(os.path.join(root, inc))
                if os.path.isfile(near):
                    target = near
            if target is None and os.path.isfile(os.path.join("src", inc)):
                target = os.path.normpath(os.path.join("src", inc))
            if target is None:
                continue
            ip = os.path.relpath(target, "src").split("/")
            if ip[0] not in rank:
                continue
            why = None
            if rank[ip[0]] > rank[parts[0]]:
                why = f"{ip[0]} is a layer above {parts[0]}"
            else:
                k = 0  # deepest folder holding both
                while k < min(len(parts), len(ip)) - 1 and parts[k] == ip[k]:
                    k += 1
                common = "/".join(parts[:k])
                if k and common in SUBORDER:
                    order = SUBORDER[common]
                    # A file directly in the common folder stands for ".".
                    a = parts[k] if k < len(parts) - 1 else "."
                    b = ip[k] if k < len(ip) - 1 else "."
                    if a in order and b in order and order.index(b) > order.index(a):
                        where = lambda x: f"{common} (its own files)" if x == "." else f"{common}/{x}"
                        why = f"{where(b)} is above {where(a)}"
            key = f"{path} -> {os.path.relpath(target, 'src')}"
            if why and key not in ALLOWED:
                shown = f'"{inc}"' if kind == '"' else f"<{inc}>"
                bad.append(f"{path}: includes {shown}: {why}")
for line in bad:
    print(line)
if bad:
    print(f"check: {len(bad)} layering fault(s)")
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
