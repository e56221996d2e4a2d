#!/usr/bin/python3
"""Recordings for the local playback tests and benchmark, written into OUTDIR.

    make_playback_fixtures.py KIND OUTDIR [SOURCE]

KIND:
  gop150   10 s of 320x240 25 fps H.264 with one key frame every 150 frames, AAC;
           OUTDIR/indexed (with a videokey module) and OUTDIR/noindex (without)
  nosub    SOURCE (a copy of R1's folder) without its sub-FLV: the 12 s media gap is
           not filled by the second audio stream
  noindex  SOURCE without its videokey module
  aac2     SOURCE with its AAC configuration cut to the 2-byte AudioSpecificConfig
  monosub  SOURCE with a sub-FLV of mono 22050 Hz AAC (the main FLV is stereo 44100 Hz)
  hour     a one-hour recording: a 60 s FLV repeated sixty times with continuing times,
           a videokey module, a page every minute and a chat item every 10 s;
           noindex.xml is the same index without the videokey module
"""

import os
import re
import shutil
import struct
import subprocess
import sys

FFMPEG = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
EXACT = ["-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact", "-threads", "1"]


def read_flv(path):
    with open(path, "rb") as f:
        raw = f.read()
    head_len = struct.unpack(">I", raw[5:9])[0]
    tags, pos = [], head_len + 4
    while pos + 11 <= len(raw):
        kind = raw[pos]
        size = int.from_bytes(raw[pos + 1:pos + 4], "big")
        ts = int.from_bytes(raw[pos + 4:pos + 7], "big") | (raw[pos + 7] << 24)
        tags.append([kind, ts, raw[pos + 11:pos + 11 + size]])
        pos += 11 + size + 4
    return raw[:head_len + 4], tags


def write_flv(path, header, tags):
    """Writes the tags; returns (ts, pos, kind, data) of each."""
    out, placed = bytearray(header), []
    for kind, ts, data in tags:
        placed.append((ts, len(out), kind, data))
        out += bytes([kind]) + len(data).to_bytes(3, "big") + (ts & 0xFFFFFF).to_bytes(3, "big")
        out += bytes([(ts >> 24) & 0xFF]) + b"\0\0\0" + data + (11 + len(data)).to_bytes(4, "big")
    with open(path, "wb") as f:
        f.write(out)
    return placed


def secs(ms):
    return f"{ms / 1000:.3f}"


def videokeys(placed):
    out = []
    for ts, pos, kind, data in placed:
        if kind != 9 or (data[0] >> 4) != 1:
            continue
        config = 1 if data[1] == 0 else 0
        out.append(f'<videokey timestamp="{secs(ts)}" filepos="{pos}" isconfig="{config}"/>')
    return '<module name="videokey">\n' + "\n".join(out) + "\n</module>\n"


def index(conf, modules):
    attrs = "".join(f' {k}="{v}"' for k, v in conf)
    return '<?xml version="1.0" encoding="UTF-8"?>\n<conf' + attrs + ">\n" + "".join(modules) + "</conf>\n"


def av_flv(path, seconds, gop):
    subprocess.run(FFMPEG + [
        "-f", "lavfi", "-i", f"testsrc2=size=320x240:rate=25:duration={seconds}",
        "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=44100:duration={seconds}",
        "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-g", str(gop),
        "-keyint_min", str(gop), "-x264-params", "scenecut=0:threads=1:sliced-threads=0",
        "-c:a", "aac", "-ac", "2", "-b:a", "64k"] + EXACT + ["-t", str(seconds), "-f", "flv", path],
        check=True)


def conf_for(name, seconds):
    return [("duration", str(seconds)), ("novideo", "false"), ("videoheight", 240), ("videowidth", 320),
            ("flv", name), ("ver", 0), ("flvstarttimestamp", "0"), ("audiocodec", 10)]


def write_text(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def gop150(out):
    work = os.path.join(out, "work.flv")
    os.makedirs(out)
    av_flv(work, 10, 150)
    header, tags = read_flv(work)
    os.remove(work)
    for sub, with_keys in (("indexed", True), ("noindex", False)):
        folder = os.path.join(out, sub)
        os.makedirs(folder)
        placed = write_flv(os.path.join(folder, "main.flv"), header, tags)
        modules = [videokeys(placed)] if with_keys else []
        write_text(os.path.join(folder, "record.xml"), index(conf_for("main.flv", 10), modules))


def copy_recording(source, out):
    shutil.copytree(source, out, symlinks=False)
    return os.path.join(out, "record.xml")


def edit_index(path, edit):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    new = edit(text)
    if new == text:
        raise SystemExit(f"{path}: nothing changed")
    write_text(path, new)


def nosub(source, out):
    xml = copy_recording(source, out)
    edit_index(xml, lambda t: re.sub(r' subflv="[^"]*" subflvstarttimestamp="[^"]*"', "", t))


def noindex(source, out):
    xml = copy_recording(source, out)
    edit_index(xml, lambda t: re.sub(r'<module name="videokey">.*?</module>\n', "", t, flags=re.S))


def aac2(source, out):
    xml = copy_recording(source, out)
    header, tags = read_flv(os.path.join(out, "main.flv"))
    cut = None
    for tag in tags:
        if tag[0] == 8 and (tag[2][0] >> 4) == 10 and tag[2][1] == 0 and cut is None:
            cut = len(tag[2]) - 4
            tag[2] = tag[2][:4]   # audio byte, packet type, the 2-byte AudioSpecificConfig
    if cut is None:
        raise SystemExit("no AAC configuration")
    placed = write_flv(os.path.join(out, "main.flv"), header, tags)
    # Positions after the shortened tag move back: rewrite the key-frame module.
    edit_index(xml, lambda t: re.sub(r'<module name="videokey">.*?</module>\n', lambda m: videokeys(placed), t,
                                     flags=re.S))


def monosub(source, out):
    copy_recording(source, out)
    subprocess.run(FFMPEG + ["-f", "lavfi", "-i", "sine=frequency=880:sample_rate=22050:duration=30",
                             "-c:a", "aac", "-ac", "1", "-ar", "22050", "-b:a", "32k"] + EXACT
                   + ["-t", "30", "-f", "flv", os.path.join(out, "sub.flv")], check=True)


def hour(out):
    os.makedirs(out)
    work = os.path.join(out, "minute.flv")
    av_flv(work, 60, 50)
    header, tags = read_flv(work)
    os.remove(work)
    first = [t for t in tags if t[0] != 18]
    body = [t for t in first if not (t[0] == 9 and t[2][1] == 0) and not (t[0] == 8 and t[2][1] == 0)
            and not (t[0] == 9 and t[2][1] == 2)]
    all_tags = [t for t in first if not (t[0] == 9 and t[2][1] == 2)]
    for minute in range(1, 60):
        all_tags += [[k, ts + minute * 60000, d] for k, ts, d in body]
    placed = write_flv(os.path.join(out, "main.flv"), header, all_tags)
    pages = "".join(
        f'<page id="{m + 1}" title="Page {m + 1}" content="page.swf" height="480" width="640" '
        f'starttimestamp="{m * 60}" stoptimestamp="{m * 60 + 60}"/>' for m in range(60))
    document = ('<module name="document">\n<document id="1" name="Deck" type="1" timestamp="0">'
                + pages + "</document>\n</module>\n")
    chat = '<module name="chat">\n' + "".join(
        f'<chat timestamp="{s}"><ems type="chat" group="1" sender="a" senderId="1">'
        f"<![CDATA[line {s}]]></ems></chat>\n" for s in range(5, 3600, 10)) + "</module>\n"
    write_text(os.path.join(out, "page.swf"), "FWS placeholder")
    write_text(os.path.join(out, "record.xml"),
               index(conf_for("main.flv", 3600), [document, videokeys(placed), chat]))
    write_text(os.path.join(out, "noindex.xml"), index(conf_for("main.flv", 3600), [document, chat]))


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    kind, out = sys.argv[1], sys.argv[2]
    source = sys.argv[3] if len(sys.argv) > 3 else None
    if kind == "gop150":
        gop150(out)
    elif kind == "hour":
        hour(out)
    elif kind in ("nosub", "noindex", "aac2", "monosub") and source:
        {"nosub": nosub, "noindex": noindex, "aac2": aac2, "monosub": monosub}[kind](source, out)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
