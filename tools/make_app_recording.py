#!/usr/bin/python3
"""Writes R7, the short recording the application layer plays, into OUTDIR/R7.

    make_app_recording.py OUTDIR

R7: 8 s FLV, 320x240 at 10 fps baseline H.264 whose frame n is one flat colour
naming n (frame_color below), to be shown at 640x480 (the index's video size), a 440 Hz tone without a pause (AAC), three pages
(a PNG picture page, then a JPEG and an uncompressed SWF page, both with
animation settings and steps; the PNG also as "1.png.1", the name a download
stores it under), numeric annotation commands of kinds 1 to 10 on
the PNG page and two on the SWF page, and chat texts in CDATA. "meta.json"
lists the pages, the colour code, the annotation and chat events and the
animation steps. Deterministic: bit-exact ffmpeg output.
"""

import json
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_recordings as mr  # noqa: E402

SECONDS = 8
FPS = 10
WIDTH, HEIGHT = 320, 240
START = "2016-05-01 09:00:00"
END = "2016-05-01 09:00:08"
STEP = 28  # colour levels between codes: far above H.264's error on flat frames


def frame_color(n):
    """The colour of frame n: three base-8 digits of n, one per channel."""
    return [16 + STEP * (n % 8), 16 + STEP * ((n // 8) % 8), 16 + STEP * ((n // 64) % 8)]


# (doc id, page id, title, content, start ms, stop ms, animated)
PAGES = [
    (201, 1, "Cover", "doc1/1.png", 0, 3000, False),
    (201, 2, "Photo", "doc1/2.jpg", 3000, 5500, True),
    (202, 1, "Movie", "doc2/1.swf", 5500, 8000, True),
]
DOCS = [(201, "Pictures", 1), (202, "Movies", 1)]
# (ms, step) of the document actions
STEPS = [(4000, 1), (6500, 1), (7000, 2)]


def make_video(path):
    code = (f"geq=r='16+{STEP}*mod(N,8)':g='16+{STEP}*mod(floor(N/8),8)'"
            f":b='16+{STEP}*mod(floor(N/64),8)'")
    mr.ffmpeg(["-f", "lavfi", "-i",
               f"nullsrc=size={WIDTH}x{HEIGHT}:rate={FPS}:duration={SECONDS},format=gbrp,{code}",
               "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=44100:duration={SECONDS}"]
              + ["-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p",
                 "-g", str(FPS), "-keyint_min", str(FPS),
                 "-x264-params", "scenecut=0:threads=1:sliced-threads=0"]
              + mr.AAC + mr.EXACT + ["-t", str(SECONDS), "-f", "flv", path])


def document_module():
    docs = []
    for doc_id, name, kind in DOCS:
        pages = [p for p in PAGES if p[0] == doc_id]
        body = [mr.el("page", [("id", pid), ("title", title), ("content", content),
                               ("height", 480), ("width", 640),
                               ("starttimestamp", mr.secs(start)),
                               ("stoptimestamp", mr.secs(stop)), ("speedup", "false"),
                               ("step", 2 if animated else 0)])
                for _, pid, title, content, start, stop, animated in pages]
        docs.append(mr.el("document", [("id", doc_id), ("name", name), ("type", kind),
                                       ("timestamp", mr.secs(pages[0][4]))],
                          "\n    " + "\n    ".join(body) + "\n  "))
    return mr.module("document", docs)


def cmd(cid, ms, pairs, body):
    return mr.anno_command(cid, ms, None, pairs, body)


def pts(*points, end=None):
    out = "".join(f"<p>{x},{y}</p>" for x, y in points)
    if end:
        out += f"<ep>{end[0]},{end[1]}</ep>"
    return out


# Kinds 1 to 10 on the picture page (the compositor draws them in), both colour suffixes.
PICTURE_ANNOS = [
    cmd(1, 500, [("type", 1)], pts((40, 40))),
    cmd(2, 700, [("type", 2), ("linesize", 4), ("color", "#FF0000,0")],
        pts((60, 300), (120, 320), (180, 300))),
    cmd(3, 900, [("type", 5), ("linesize", 3), ("color", "#00FF00,1")],
        pts((300, 60), end=(420, 140))),
    cmd(4, 1100, [("type", 6), ("linesize", 2), ("color", "#0000FF,0")],
        pts((100, 100), end=(260, 200))),
    cmd(5, 1300, [("type", 7), ("linesize", 2), ("style", 0), ("color", "#FF00FF,1")],
        pts((400, 300), end=(600, 420))),
    cmd(6, 1500, [("type", 8), ("linesize", 2), ("style", 1), ("color", "#00FFFF,0")],
        pts((400, 420), end=(600, 300))),
    cmd(7, 1700, [("type", 4), ("fontsize", 24), ("color", "#000000,0"),
                  ("text", "R7 text")], pts((300, 200), (600, 260))),
    cmd(8, 1900, [("type", 9), ("style", 2)], pts((500, 80))),
    cmd(9, 2100, [("type", 10), ("linesize", 2), ("color", "#FFFF00,1")],
        pts((20, 440), (80, 460))),
    cmd(10, 2300, [("type", 3), ("removed", 99)], ""),
]
# Two on the movie page (the document view's overlay draws them).
MOVIE_ANNOS = [
    cmd(11, 6000, [("type", 6), ("linesize", 3), ("color", "#FF0000,0")],
        pts((100, 100), end=(300, 250))),
    cmd(12, 6200, [("type", 7), ("linesize", 2), ("style", 0), ("color", "#0000FF,1")],
        pts((50, 400), end=(590, 400))),
]
CHATS = [
    (1000, "alice", 21, "hello <all> & welcome"),
    (2000, "bob", 22, "a < b"),
    (4000, "alice", 21, "]] not the end"),
]


def write_r7(out):
    os.makedirs(out)
    main = os.path.join(out, "main.flv")
    make_video(main)
    _, tags = mr.read_flv(main)
    keys = mr.checked_video_keys(main, tags)
    config = next(t for t in tags if t.is_avc_config())
    for _, _, _, content, *_ in PAGES:
        path = os.path.join(out, content)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if content.endswith(".swf"):
            mr.make_swf(path)
        elif content.endswith(".jpg"):
            mr.make_image(path, 640, 480, "jpg", "smptebars")
        else:
            # Served under the index's name, stored by a download with ".1" appended: both,
            # so that the folder plays as it is and as a site.
            mr.make_image(path, 640, 480, "png", "rgbtestsrc")
            shutil.copyfile(path, path + ".1")
    chats = [mr.el("chat", [("timestamp", mr.secs(ms))],
                   f'<ems type="chat" group="1" sender="{who}" senderId="{sid}">'
                   f"<![CDATA[{text.replace(']]', ']]]]><![CDATA[')}]]></ems>")
             for ms, who, sid, text in CHATS]
    actions = [(ms, step, mr.el("command", [("id", 100 + i), ("timestamp", mr.secs(ms)),
                                            ("frameIdx", step)]))
               for i, (ms, step) in enumerate(STEPS)]
    annos = PICTURE_ANNOS + MOVIE_ANNOS
    conf = [("duration", f"{SECONDS}.0"), ("novideo", "false"), ("starttime", START),
            ("endtime", END), ("videoheight", 2 * HEIGHT), ("videowidth", 2 * WIDTH),
            ("flv", "main.flv"), ("ver", 0), ("flvstarttimestamp", "0"), ("audiocodec", 10),
            ("continue", "true"), ("kbps", 256)]
    modules = [
        mr.module("animationsetting", [
            mr.el("docpage", [("docid", d), ("pageid", p)], mr.SLIDE)
            for d, p, *_, animated in PAGES if animated]),
        document_module(),
        mr.module("videokey", mr.key_entries(keys, config)),
        mr.module("document action", [element for *_, element in actions]),
        mr.module("chat", chats),
        mr.module("annotation", [element for *_, element in annos]),
    ]
    mr.write_text(os.path.join(out, "record.xml"), mr.index(conf, modules))
    events = (mr.annotation_events(annos)
              + [mr.chat_event(ms, c) for (ms, *_), c in zip(CHATS, chats)]
              + [{"kind": "animation", "ms": ms, "text": str(step)} for ms, step, _ in actions])
    return {
        "index": "record.xml", "duration_ms": SECONDS * 1000, "fps": FPS,
        "width": WIDTH, "height": HEIGHT, "display_width": 2 * WIDTH,
        "display_height": 2 * HEIGHT, "color_step": STEP,
        "pages": [{"doc": d, "page": p, "title": t, "content": c, "start_ms": s, "stop_ms": e,
                   "animated": a} for d, p, t, c, s, e, a in PAGES],
        "docs": [{"doc": d, "name": n} for d, n, _ in DOCS],
        "chats": [{"ms": ms, "sender": who, "text": text} for ms, who, _, text in CHATS],
        "picture_annotations": len(PICTURE_ANNOS), "movie_annotations": len(MOVIE_ANNOS),
        "events": sorted(events, key=lambda e: e["ms"]),
    }


def main():
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    folder = os.path.join(sys.argv[1], "R7")
    if os.path.exists(folder):
        shutil.rmtree(folder)
    meta = write_r7(folder)
    with open(os.path.join(folder, "meta.json"), "w") as f:
        json.dump(meta, f, indent=1, sort_keys=True)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
