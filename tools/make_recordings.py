#!/usr/bin/python3
"""Writes the synthetic test recordings into the folder given on the command line.

    make_recordings.py OUTDIR [NAME ...]

Recordings (each a folder under OUTDIR, with its index "record.xml" and a
"meta.json" that lists what the index promises, for the tests):
  R1      60 s FLV, 320x240 25 fps baseline H.264 + AAC, a 12 s media gap, a
          sub-FLV, a checked videokey module, every index module, an
          annotation file and a chat file; SWF and JPEG pages
  R1-pic  R1 with picture pages under hls/ (stored with ".1" appended)
  R2-v2, R2-v3, R2-v5
          three-part recording (the middle part audio-only with an audio index)
  R3      Speex audio, no video
  R4      HLS: 20 segments of 2 s, an audio-only playlist, the same media as
          main.flv, no chat file, a record id (chat comes from the history
          service; history.json)
  R5      an index that redirects with "normal" to real.xml
  R6      a recording from 2014 that names an HLS playlist (old: FLV reader)

Everything is deterministic: bit-exact ffmpeg output, fixed sources. The key
frame positions written into the videokey modules come from this script's own
FLV walk and are checked against "ffprobe -show_packets" before anything is
written. Times in the index are wall-clock texts; meta.json gives their epoch
as if they were UTC (the tests run with TZ=UTC).
"""

import calendar
import json
import os
import shutil
import struct
import subprocess
import sys
import time

FFMPEG = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
EXACT = ["-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
         "-threads", "1"]
XML_DECL = '<?xml version="1.0" encoding="UTF-8"?>\n'


def run(args, cwd=None):
    subprocess.run(args, cwd=cwd, check=True)


def ffmpeg(args, cwd=None):
    os.makedirs(os.path.dirname(args[-1]) or ".", exist_ok=True)
    run(FFMPEG + args, cwd=cwd)


# ---------------------------------------------------------------- media

def video_src(seconds, pattern="testsrc2"):
    return ["-f", "lavfi", "-i", f"{pattern}=size=320x240:rate=25:duration={seconds}"]


def audio_src(seconds, freq):
    return ["-f", "lavfi", "-i", f"sine=frequency={freq}:sample_rate=44100:duration={seconds}"]


H264 = ["-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-g", "50",
        "-keyint_min", "50", "-x264-params", "scenecut=0:threads=1:sliced-threads=0"]
AAC = ["-c:a", "aac", "-ac", "2", "-b:a", "64k"]


def make_av_flv(path, seconds, freq=440, pattern="testsrc2"):
    ffmpeg(video_src(seconds, pattern) + audio_src(seconds, freq) + H264 + AAC + EXACT
           + ["-t", str(seconds), "-f", "flv", path])


def make_audio_flv(path, seconds, freq):
    ffmpeg(audio_src(seconds, freq) + AAC + EXACT + ["-t", str(seconds), "-f", "flv", path])


def make_image(path, width, height, codec, pattern="testsrc"):
    fmt = ["-c:v", "mjpeg", "-f", "image2"] if codec == "jpg" else ["-c:v", "png", "-f", "image2"]
    ffmpeg(["-f", "lavfi", "-i", f"{pattern}=size={width}x{height}:rate=1", "-frames:v", "1"]
           + EXACT + fmt + [path])


def make_sample_page(path):
    # make_swf.py's typical converted page: the sprite "title" its animation file names, a
    # JPEG picture, shapes, text in two fonts and the converter's marker layer.
    subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                 "make_swf.py"), "--sample", path], check=True)


def make_swf(path):
    # ffmpeg's SWF muxer: FWS header, a DefineShape with a bitmap fill, one JPEG bitmap.
    ffmpeg(["-f", "lavfi", "-i", "testsrc=size=64x48:rate=1", "-frames:v", "1", "-c:v", "mjpeg"]
           + EXACT + ["-f", "swf", path])


# ---------------------------------------------------------------- FLV walk

class Tag:
    def __init__(self, pos, kind, ts, data):
        self.pos, self.kind, self.ts, self.data = pos, kind, ts, data

    def is_video_key(self):
        # AVC packet type 1: a coded frame (0 is the configuration, 2 the end of sequence)
        return self.kind == 9 and (self.data[0] >> 4) == 1 and self.data[1] == 1

    def is_avc_end(self):
        return self.kind == 9 and self.data[1] == 2

    def is_avc_config(self):
        return self.kind == 9 and self.data[0] == 0x17 and self.data[1] == 0

    def is_aac_config(self):
        return self.kind == 8 and (self.data[0] >> 4) == 10 and self.data[1] == 0


def read_flv(path):
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:3] != b"FLV":
        raise SystemExit(f"{path}: not an FLV file")
    head_len = struct.unpack(">I", raw[5:9])[0]
    header = raw[:head_len + 4]
    tags, pos = [], head_len + 4
    while pos + 11 <= len(raw):
        kind = raw[pos]
        size = int.from_bytes(raw[pos + 1:pos + 4], "big")
        ts = int.from_bytes(raw[pos + 4:pos + 7], "big") | (raw[pos + 7] << 24)
        data = raw[pos + 11:pos + 11 + size]
        tags.append(Tag(pos, kind, ts, data))
        pos += 11 + size + 4
    return header, tags


def flv_bytes(header, tags, extra_block=b""):
    """An FLV from a header and tags; extra_block follows the 13-byte header (the
    non-plain form of three-part recordings of kind 3). Tag positions are updated."""
    out = bytearray(header + extra_block)
    for t in tags:
        t.pos = len(out)
        ts = t.ts & 0xFFFFFFFF
        out += bytes([t.kind]) + len(t.data).to_bytes(3, "big") + (ts & 0xFFFFFF).to_bytes(3, "big")
        out += bytes([ts >> 24]) + b"\0\0\0" + t.data + (11 + len(t.data)).to_bytes(4, "big")
    return bytes(out)


def write_flv(path, header, tags, extra_block=b""):
    with open(path, "wb") as f:
        f.write(flv_bytes(header, tags, extra_block))


def ffprobe_video_keys(path):
    """(time ms, byte position) of every video key packet, as ffprobe sees them."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_packets",
                          "-show_entries", "packet=dts_time,pos,flags", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    keys = []
    for line in out.splitlines():
        dts, pos, flags = line.split(",")[:3]
        if "K" in flags:
            keys.append((round(float(dts) * 1000), int(pos)))
    return keys


def checked_video_keys(path, tags, pos_shift=0, ts_shift=0):
    """The key frames of tags (relative to their own file), checked against ffprobe of
    path. pos_shift/ts_shift say how tags differ from the file ffprobe reads."""
    mine = [(t.ts, t.pos) for t in tags if t.is_video_key()]
    probe = [(ms + ts_shift, pos + pos_shift) for ms, pos in ffprobe_video_keys(path)]
    if mine != probe:
        raise SystemExit(f"{path}: key frames differ from ffprobe:\n{mine}\n{probe}")
    return mine


# ---------------------------------------------------------------- index text

def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def secs(ms):
    """Seconds text that reads back as ms both ways the index reader converts:
    (u32)(double * 1000) and (u32)(float * 1000.0)."""
    for text in (f"{ms / 1000:.3f}", f"{ms / 1000 + 0.00004:.5f}"):
        v = float(text)
        if int(v * 1000) == ms and int(f32(v) * 1000.0) == ms:
            return text
    raise SystemExit(f"no exact seconds text for {ms} ms")


def attrs(pairs):
    return "".join(f' {k}="{v}"' for k, v in pairs)


def el(name, pairs, body=None):
    if body is None:
        return f"<{name}{attrs(pairs)}/>"
    return f"<{name}{attrs(pairs)}>{body}</{name}>"


def module(name, elements):
    return f'<module name="{name}">\n  ' + "\n  ".join(elements) + "\n</module>\n"


def index(conf_pairs, modules):
    return XML_DECL + f"<conf{attrs(conf_pairs)}>\n" + "".join(modules) + "</conf>\n"


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def epoch_utc(text):
    return calendar.timegm(time.strptime(text, "%Y-%m-%d %H:%M:%S"))


def key_entries(keys, config_tag=None, time_shift=0):
    """videokey elements: the AVC configuration first (isconfig 1), then the key frames."""
    out = []
    if config_tag is not None:
        out.append(el("videokey", [("timestamp", secs(config_tag.ts + time_shift)),
                                   ("filepos", config_tag.pos), ("isconfig", 1)]))
    for ms, pos in keys:
        out.append(el("videokey", [("timestamp", secs(ms + time_shift)), ("filepos", pos),
                                   ("isconfig", 0)]))
    return out


def chat_file(groups):
    """The chat file in the form the chat history download writes it (TinyXML's layout), and
    the chat events the index reader makes of it: one per group, at its whole second."""
    lines, events = ['<?xml version="1.0" encoding="utf-8" ?>', '<module name="chat">'], []
    for ts, msgs in groups:
        group = [f'<chat timestamp="{ts}">']
        for sender, sender_id, text in msgs:
            group.append(f'        <ems type="chat" group="1" sender="{sender}" '
                         f'senderId="{sender_id}">')
            group.append(f"            <![CDATA[{text}]]>")
            group.append("</ems>")
        group.append("    </chat>")
        lines.append("    " + "\n".join(group))
        events.append(chat_event(ts * 1000, "\n".join(group)))
    lines.append("</module>")
    return "\n".join(lines) + "\n", events


# ---------------------------------------------------------------- events the items make

ITEM_DECL = '<?xml version="1.0" encoding="UTF-8" ?>'


def chat_event(ms, element):
    return {"kind": "chat", "ms": ms, "text": f'<module name="chat">{element}</module>'}


def anno_command(cid, ms, flag, pairs, body):
    """(ms, flag, element) of one annotation command."""
    lead = [("id", cid), ("timestamp", secs(ms))] + ([("flag", flag)] if flag else [])
    return ms, flag, el("command", lead + pairs, body)


def annotation_events(commands):
    """The annotation events the index reader makes of one module or file of commands: a
    command without a flag is one event at its time; "begin" ... "end" make one event at the
    time of the command that ends the group, holding the first start tag without its flag and
    the paragraphs of every command; a group left open at the end is dropped."""
    head = ITEM_DECL + '<module name="annotation">'
    events, group = [], None
    for ms, flag, element in commands:
        if not flag:
            events.append({"kind": "annotation", "ms": ms, "text": head + element + "</module>"})
            continue
        paragraphs = element[element.index("<p>"):element.rindex("</p>") + 4]
        if flag == "begin":
            if group is not None:
                events.append({"kind": "annotation", "ms": ms,
                               "text": group + "</command></module>"})
            tag = element[:element.index(">") + 1]
            at = tag.index("flag")
            close = tag.index('"', tag.index('"', at) + 1)
            group = head + tag[:at] + tag[close + 1:] + paragraphs
        elif group is not None:
            group += paragraphs
            if flag == "end":
                events.append({"kind": "annotation", "ms": ms,
                               "text": group + "</command></module>"})
                group = None
    return events


SLIDE = ('<slide type="FadeIn"><animations><Effect><MovieClip>title</MovieClip>'
         '<Trigger>OnClick</Trigger><Type>Fly</Type><Direction>Left</Direction>'
         '<Speed>Fast</Speed><IsExit>false</IsExit></Effect></animations>'
         '<InvisibleWhenLoad><MovieClip>title</MovieClip></InvisibleWhenLoad></slide>')


# ---------------------------------------------------------------- R1

R1_START = "2015-03-01 10:00:00"
R1_END = "2015-03-01 10:01:00"
GAP_FROM_MS, GAP_TO_MS = 20000, 32000

# (doc id, page id, title, swf/jpg content, picture name, start ms, stop ms, step)
R1_PAGES = [
    (101, 1, "Welcome", "doc1/1.swf", "hls/101_1.png", 0, 15000, 2),
    (101, 2, "Agenda", "doc1/2.jpg", "hls/101_2.png", 15000, 30000, 0),
    (102, 1, "Results", "doc2/1.swf", "hls/102_1.png", 30000, 45000, 1),
    (102, 2, "Questions", "doc2/2.jpg", "hls/102_2.png", 45000, 55000, 0),
    (101, 1, "Welcome", "doc1/1.swf", "hls/101_1.png", 55000, 60000, 2),
]
R1_DOCS = [(101, "Slides A", 1), (102, "Slides B", 1)]


def r1_document_module(pages):
    docs = []
    # Documents appear at the first page they own; the return to doc 101 at 55 s
    # is a second "document" element for the same id.
    runs = []
    for p in pages:
        if not runs or runs[-1][0] != p[0]:
            runs.append((p[0], []))
        runs[-1][1].append(p)
    for doc_id, run_pages in runs:
        name, kind = next((n, k) for d, n, k in R1_DOCS if d == doc_id)
        body = []
        for d, pid, title, content, pic, start, stop, step in run_pages:
            body.append(el("page", [("id", pid), ("title", title),
                                    ("thumb", f"thumb/{d}_{pid}.jpg"), ("content", content),
                                    ("hls", pic), ("text", f"text/{d}_{pid}.txt"),
                                    ("height", 480), ("width", 640),
                                    ("starttimestamp", secs(start)),
                                    ("stoptimestamp", secs(stop)),
                                    ("speedup", "true" if pid == 1 else "false"),
                                    ("step", step), ("url", f"http://example.invalid/{d}/{pid}")]))
        docs.append(el("document", [("id", doc_id), ("name", name), ("type", kind),
                                    ("timestamp", secs(run_pages[0][5]))],
                       "\n    " + "\n    ".join(body) + "\n  "))
    return module("document", docs)


def write_r1(out, pictures):
    os.makedirs(out)
    work = os.path.join(out, ".work")
    os.makedirs(work)
    # Main FLV: 20 s of media, then nothing until 32 s, then 28 s more.
    make_av_flv(os.path.join(work, "a.flv"), 20)
    make_av_flv(os.path.join(work, "b.flv"), 28, freq=660, pattern="testsrc")
    header, a_tags = read_flv(os.path.join(work, "a.flv"))
    _, b_tags = read_flv(os.path.join(work, "b.flv"))
    tags = [t for t in a_tags if not t.is_avc_end()]
    for t in b_tags:
        if t.kind == 18 or t.is_avc_config() or t.is_aac_config():
            continue
        tags.append(Tag(0, t.kind, t.ts + GAP_TO_MS, t.data))
    main = os.path.join(out, "main.flv")
    write_flv(main, header, tags)
    keys = checked_video_keys(main, tags)
    config = next(t for t in tags if t.is_avc_config())
    make_audio_flv(os.path.join(out, "sub.flv"), 30, 880)

    for doc_id, pid, _, content, pic, *_ in R1_PAGES:
        path = os.path.join(out, content)
        if os.path.exists(path):
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if content == "doc1/1.swf":
            make_sample_page(path)
        elif content.endswith(".swf"):
            make_swf(path)
        else:
            make_image(path, 640, 480, "jpg", "smptebars")
        os.makedirs(os.path.join(out, "thumb"), exist_ok=True)
        make_image(os.path.join(out, f"thumb/{doc_id}_{pid}.jpg"), 80, 60, "jpg")
        write_text(os.path.join(out, f"text/{doc_id}_{pid}.txt"), f"page {doc_id}/{pid}\n")
        if pictures:
            os.makedirs(os.path.join(out, "hls"), exist_ok=True)
            # Picture pages lie on disk with ".1" appended.
            make_image(os.path.join(out, pic + ".1"), 640, 480, "png", "rgbtestsrc")
    os.makedirs(os.path.join(out, "photo"), exist_ok=True)
    make_image(os.path.join(out, "photo/p1.jpg"), 160, 120, "jpg", "smptebars")
    write_text(os.path.join(out, "live.txt"), "live text\n")

    conf = [("duration", "60.0"), ("novideo", "false"), ("starttime", R1_START),
            ("endtime", R1_END), ("videoheight", 240), ("videowidth", 320),
            ("mobilenormal", "mobile.xml"), ("flv", "main.flv"), ("ver", 0),
            ("flvstarttimestamp", "0"), ("audiocodec", 10), ("livetextfile", "live.txt"),
            ("annofile", "anno.xml"), ("chatfile", "chat.xml"), ("continue", "true"),
            ("subflv", "sub.flv"), ("subflvstarttimestamp", "2"), ("kbps", 512)]
    ann = "<p>{}</p>"
    actions = [(ms, step, el("command", [("id", cid), ("timestamp", secs(ms)), ("frameIdx", step)]))
               for cid, ms, step in [(3, 3000, 1), (4, 4000, 2)]]
    chat = el("chat", [("timestamp", secs(5000))],
              '<ems type="chat" group="1" sender="host" senderId="1">'
              "<![CDATA[welcome <all>]]></ems>")
    annotations = [
        anno_command(10, 1000, "begin", [("type", "pen"), ("page", 1)], ann.format("a1")),
        anno_command(11, 1500, "move", [], ann.format("a2")),
        anno_command(12, 2000, "end", [], ann.format("a3")),
        anno_command(13, 2500, None, [("type", "text")], "<text>plain</text>"),
    ]
    modules = [
        module("animationsetting", [
            el("docpage", [("docid", 101), ("pageid", 1)], SLIDE),
            el("docpage", [("docid", 102), ("pageid", 1)], SLIDE.replace("FadeIn", "Dissolve")),
        ]),
        r1_document_module(R1_PAGES),
        module("videokey", key_entries(keys, config)),
        module("as", [el("screen", [("width", 800), ("height", 600), ("fps", 5),
                                    ("timestamp", secs(40000)), ("stop", secs(44000))])]),
        module("photo", [el("photo", [("file", "photo/p1.jpg"), ("width", 160), ("height", 120),
                                      ("starttime", secs(6000)), ("stoptime", secs(9000))])]),
        module("lottery", [el("lottery", [("timestamp", secs(7000)), ("cmd", 1),
                                          ("info", "draw")])]),
        module("layout", [el("layout", [("timestamp", secs(8000)), ("type", 2)])]),
        module("recordpause", [el("pause", [("timestamp", secs(21000))])]),
        module("videoparam", [el("videoparam", [("timestamp", secs(33000)), ("width", 320),
                                                ("height", 240), ("fps", 25)])]),
        module("browser", [el("url", [("timestamp", secs(12000))],
                              "<![CDATA[http://example.invalid/shared?a=1&b=2]]>")]),
        module("vote", [el("command", [("id", 1), ("timestamp", secs(16000)), ("type", "start")],
                           "<question>Yes or no?</question>")]),
        module("survey", [el("command", [("id", 2), ("timestamp", secs(17000)),
                                         ("type", "publish")], "<title>Survey</title>")]),
        module("document action", [element for *_, element in actions]),
        module("chat", [chat]),
        module("annotation", [element for *_, element in annotations]),
    ]
    write_text(os.path.join(out, "record.xml"), index(conf, modules))

    anno_file = [
        anno_command(20, 16000, "begin", [("type", "rect"), ("page", 2)], ann.format("b1")),
        anno_command(21, 16500, "end", [], ann.format("b2")),
        anno_command(22, 18000, None, [("type", "erase")], "<erase/>"),
        anno_command(23, 35000, "begin", [("type", "pen"), ("page", 1)], ann.format("c1")),
    ]
    write_text(os.path.join(out, "anno.xml"),
               XML_DECL + module("annotation", [element for *_, element in anno_file]))
    chat_text, chat_events = chat_file([
        (10, [("alice", 11, "hello"), ("bob", 12, "a < b & c")]),
        (13, [("alice", 11, "bye")]),
    ])
    write_text(os.path.join(out, "chat.xml"), chat_text)
    # Each event carries its item's own time: a collision moves only the item's key.
    events = (annotation_events(annotations) + annotation_events(anno_file) + chat_events
              + [chat_event(5000, chat)]
              + [{"kind": "animation", "ms": ms, "text": str(step)} for ms, step, _ in actions])
    shutil.rmtree(work)
    meta = {
        "index": "record.xml", "duration_ms": 60000, "start": R1_START, "end": R1_END,
        "start_epoch_utc": epoch_utc(R1_START), "end_epoch_utc": epoch_utc(R1_END),
        "gap_ms": [GAP_FROM_MS, GAP_TO_MS],
        "avc_config": {"ms": config.ts, "pos": config.pos},
        "video_keys": [{"ms": ms, "pos": pos} for ms, pos in keys],
        "pages": [{"doc": d, "page": p, "title": t, "content": c, "picture": pic,
                   "start_ms": s, "stop_ms": e} for d, p, t, c, pic, s, e, _ in R1_PAGES],
        "pictures": pictures,
        "events": sorted(events, key=lambda e: e["ms"]),
    }
    return meta


# ---------------------------------------------------------------- R2

R2_START = "2015-03-02 09:00:00"
R2_END = "2015-03-02 09:00:45"
R2_PARTS = [("part1.flv", 0, 20000, True), ("part2.flv", 20000, 30000, False),
            ("part3.flv", 30000, 45000, True)]
EXTRA_BLOCK = b"\x05\x00" + b"MVX01"   # the 2-byte lead and 5 bytes of kind-3 parts


def write_r2(out, ver):
    os.makedirs(out)
    work = os.path.join(out, ".work")
    os.makedirs(work)
    records, meta_parts = [], []
    for name, start, stop, video in R2_PARTS:
        plain = os.path.join(work, name)
        seconds = (stop - start) // 1000
        if video:
            make_av_flv(plain, seconds, freq=300 + start // 100)
        else:
            make_audio_flv(plain, seconds, 500)
        header, tags = read_flv(plain)
        shift = start if ver == 5 else 0      # kind-5 parts carry recording times
        extra = EXTRA_BLOCK if ver == 3 else b""
        for t in tags:
            if t.kind != 18:
                t.ts += shift
        write_flv(os.path.join(out, name), header, tags, extra)
        if video:
            keys = checked_video_keys(plain, tags, pos_shift=len(extra), ts_shift=shift)
            config = next(t for t in tags if t.is_avc_config())
            # Index times are relative to the part, whatever times its tags carry.
            inner = "<videokeys>" + "".join(key_entries(keys, config, -shift)) + "</videokeys>"
            index_keys = [{"ms": ms - shift, "pos": pos} for ms, pos in keys]
        else:
            audio, next_ms = [], 0
            for t in tags:
                if t.kind == 8 and not t.is_aac_config() and t.ts - shift >= next_ms:
                    audio.append(t)
                    next_ms += 2000
            inner = "<audioindexs>" + "".join(
                el("audioindex", [("timestamp", secs(t.ts - shift)), ("filepos", t.pos)])
                for t in audio) + "</audioindexs>"
            index_keys = [{"ms": t.ts - shift, "pos": t.pos} for t in audio]
        records.append(el("multirecord", [("starttimestamp", secs(start)),
                                          ("stoptimestamp", secs(stop)),
                                          ("duration", secs(stop - start)),
                                          ("multimedia", name)], inner))
        meta_parts.append({"file": name, "start_ms": start, "stop_ms": stop, "video": video,
                           "size": os.path.getsize(os.path.join(out, name)),
                           "keys": index_keys})
    # A too-short element that makes no part.
    records.append(el("multirecord", [("starttimestamp", secs(45000)),
                                      ("stoptimestamp", secs(45500)), ("duration", "0.5"),
                                      ("multimedia", "part4.flv")], ""))
    make_swf(os.path.join(out, "doc/1.swf"))
    make_image(os.path.join(out, "doc/2.jpg"), 640, 480, "jpg", "smptebars")
    pages = [(1, "One", "doc/1.swf", 0, 25000), (2, "Two", "doc/2.jpg", 25000, 45000)]
    doc = el("document", [("id", 7), ("name", "Deck"), ("type", 2), ("timestamp", "0")],
             "".join(el("page", [("id", pid), ("title", title), ("content", content),
                                 ("hls", content), ("height", 480), ("width", 640),
                                 ("starttimestamp", secs(s)), ("stoptimestamp", secs(e))])
                     for pid, title, content, s, e in pages))
    conf = [("duration", "45"), ("novideo", "false"), ("starttime", R2_START),
            ("endtime", R2_END), ("videoheight", 240), ("videowidth", 320),
            ("flv", "part1.flv"), ("ver", ver), ("flvstarttimestamp", "3"),
            ("audiocodec", 10), ("annofile", "anno.xml")]
    write_text(os.path.join(out, "record.xml"),
               index(conf, [module("document", [doc]), module("multirecord", records)]))
    anno_file = [anno_command(1, 26000, None, [("type", "pen")], "<p>x</p>")]
    write_text(os.path.join(out, "anno.xml"),
               XML_DECL + module("annotation", [element for *_, element in anno_file]))
    shutil.rmtree(work)
    return {"index": "record.xml", "ver": ver, "duration_ms": 45000, "parts": meta_parts,
            "events": annotation_events(anno_file),
            "extra_block": len(EXTRA_BLOCK) if ver == 3 else 0,
            "pages": [{"doc": 7, "page": p, "title": t, "content": c, "start_ms": s,
                       "stop_ms": e} for p, t, c, s, e in pages]}


# ---------------------------------------------------------------- R3 .. R6

def write_r3(out):
    os.makedirs(out)
    ffmpeg(["-f", "lavfi", "-i", "sine=frequency=500:sample_rate=16000:duration=20",
            "-c:a", "libspeex", "-frames_per_packet", "3", "-ar", "16000", "-ac", "1"]
           + EXACT + ["-f", "flv", os.path.join(out, "speex.flv")])
    conf = [("duration", "20"), ("novideo", "true"), ("starttime", "2015-04-01 08:00:00"),
            ("flv", "speex.flv"), ("audiocodec", 11)]
    write_text(os.path.join(out, "record.xml"), index(conf, []))
    return {"index": "record.xml", "duration_ms": 20000, "audiocodec": 11}


R4_START = "2015-05-01 12:00:00"
R4_END = "2015-05-01 12:00:40"
R4_RECORD_ID = "rec-4&<x>"


def write_r4(out):
    os.makedirs(os.path.join(out, "hls"))
    os.makedirs(os.path.join(out, "hlsaudio"))
    hls = ["-f", "hls", "-hls_time", "2", "-hls_list_size", "0"]
    ffmpeg(video_src(40) + audio_src(40, 440) + H264 + AAC + EXACT
           + ["-force_key_frames", "expr:gte(t,n_forced*2)", "-t", "40"] + hls
           + ["-hls_segment_filename", os.path.join(out, "hls/%d.ts"),
              os.path.join(out, "hls/video.m3u8")])
    ffmpeg(audio_src(40, 440) + AAC + EXACT + ["-t", "40"] + hls
           + ["-hls_segment_filename", os.path.join(out, "hlsaudio/%d.ts"),
              os.path.join(out, "hlsaudio/audio.m3u8")])
    # The same media as one FLV, for the FLV reader that plays it when HLS cannot be used.
    make_av_flv(os.path.join(out, "main.flv"), 40)
    segments = sorted(n for n in os.listdir(os.path.join(out, "hls")) if n.endswith(".ts"))
    if len(segments) != 20:
        raise SystemExit(f"R4: {len(segments)} video segments, 20 expected")
    make_swf(os.path.join(out, "doc/1.swf"))
    make_image(os.path.join(out, "doc/1.png"), 640, 480, "png", "rgbtestsrc")
    make_image(os.path.join(out, "doc/2.png"), 640, 480, "png", "smptebars")
    doc = el("document", [("id", 9), ("name", "HLS deck"), ("type", 1), ("timestamp", "0")],
             el("page", [("id", 1), ("title", "First"), ("content", "doc/1.swf"),
                         ("hls", "doc/1.png"), ("height", 480), ("width", 640),
                         ("starttimestamp", "0"), ("stoptimestamp", "20")])
             + el("page", [("id", 2), ("title", "Second"), ("content", "doc/1.swf"),
                           ("hls", "doc/2.png"), ("height", 480), ("width", 640),
                           ("starttimestamp", "20"), ("stoptimestamp", "40")]))
    conf = [("duration", "40"), ("novideo", "false"), ("starttime", R4_START),
            ("endtime", R4_END), ("videoheight", 240), ("videowidth", 320), ("flv", "main.flv"),
            ("audiocodec", 10), ("annofile", "anno.xml"), ("hls", "hls/video.m3u8"),
            ("hlsaudioonly", "hlsaudio/audio.m3u8"), ("continue", "true"), ("kbps", 300)]
    write_text(os.path.join(out, "record.xml"), index(conf, [module("document", [doc])]))
    write_text(os.path.join(out, "anno.xml"), XML_DECL + module("annotation", [
        el("command", [("id", 1), ("timestamp", "3"), ("type", "pen")], "<p>h</p>")]))
    start = epoch_utc(R4_START)
    history = {
        "confid": R4_RECORD_ID, "userid": 1001, "siteid": 77,
        "messages": [
            {"time": start - 30, "sender": "early", "senderId": "9", "text": "before start"},
            {"time": start + 10, "sender": "alice", "senderId": "11", "text": "one"},
            {"time": start + 10, "sender": "bob", "senderId": "12", "text": "two"},
            {"time": start + 11, "sender": "alice", "senderId": "11", "text": "three"},
            {"time": start + 13, "sender": "carol", "senderId": "13", "text": "<b>four</b> & more"},
            {"time": start + 25, "sender": "bob", "senderId": "12", "text": "five"},
            {"time": start + 60, "sender": "late", "senderId": "9", "text": "after end"},
            {"time": start + 61, "sender": "late", "senderId": "9", "text": "after end 2"},
        ],
    }
    with open(os.path.join(out, "history.json"), "w") as f:
        json.dump(history, f, indent=1)
    return {"index": "record.xml", "duration_ms": 40000, "record_id": R4_RECORD_ID,
            "segments": len(segments), "start_epoch_utc": start,
            "end_epoch_utc": epoch_utc(R4_END),
            # The test fills in its two loopback ports; both serve this folder as "vod/R4/".
            "cdn_template": '[{"cdn":"http://127.0.0.1:PORT1/"},{"cdn":"http://127.0.0.1:PORT2/"}]',
            "path_below_cdn": "vod/R4/"}


def write_short(out, conf, seconds=10):
    os.makedirs(out)
    make_av_flv(os.path.join(out, "main.flv"), seconds)
    write_text(os.path.join(out, "record.xml"), index(conf, []))


def write_r5(out):
    # The first index only names the real one.
    write_short(out, [("mobilenormal", "mobile.xml"), ("normal", "real.xml"),
                      ("duration", "10"), ("flv", "ignored.flv")])
    write_text(os.path.join(out, "real.xml"),
               index([("duration", "10"), ("novideo", "false"), ("videoheight", 240),
                      ("videowidth", 320), ("flv", "main.flv"), ("audiocodec", 10)], []))
    return {"index": "record.xml", "redirect": "real.xml", "duration_ms": 10000}


def write_r6(out):
    write_short(out, [("duration", "10"), ("novideo", "false"),
                      ("starttime", "2014-12-31 10:00:00"), ("videoheight", 240),
                      ("videowidth", 320), ("flv", "main.flv"), ("audiocodec", 10),
                      ("hls", "hls/video.m3u8"), ("continue", "true")])
    return {"index": "record.xml", "duration_ms": 10000, "old": True}


MAKERS = {
    "R1": lambda o: write_r1(o, False),
    "R1-pic": lambda o: write_r1(o, True),
    "R2-v2": lambda o: write_r2(o, 2),
    "R2-v3": lambda o: write_r2(o, 3),
    "R2-v5": lambda o: write_r2(o, 5),
    "R3": write_r3,
    "R4": write_r4,
    "R5": write_r5,
    "R6": write_r6,
}


def main():
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    names = sys.argv[2:] or list(MAKERS)
    for n in names:
        if n not in MAKERS:
            print(f"unknown recording {n}", file=sys.stderr)
            return 2
    os.makedirs(out, exist_ok=True)
    for n in names:
        folder = os.path.join(out, n)
        if os.path.exists(folder):
            shutil.rmtree(folder)
        meta = MAKERS[n](folder)
        with open(os.path.join(folder, "meta.json"), "w") as f:
            json.dump(meta, f, indent=1, sort_keys=True)
            f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
