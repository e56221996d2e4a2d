#!/usr/bin/python3
"""Remote-voice bodies for the speaker tests, one JSON object a line.

    make_voice.py OUT.jsonl [options]

Encodes a tone with ffmpeg (libspeex, 16000 Hz mono, three frames a packet, as a conference's
speakers send) and wraps each packet the way the conference relays it to a speaker's "webvoice"
play: 0xB6, an RTP header (version 3, extension bit, payload type 97, sequence number, timestamp
n x 960, SSRC), the extension word (channel id in the top 4 bits, encoded length, volume in the low
16 bits), the little-endian media time, the Speex packet. Each line: {"hex", "seq", "ts"} with ts
the media time in ms (60 a packet).

  --freq HZ          tone frequency (default 440)
  --seconds S        length of the tone (default 2)
  --channel N        channel id in the extension word (default 1)
  --ssrc N           (default 1001)
  --seq-start N      first sequence number, one up per packet (default 0)
  --seqs A,B,...     explicit sequence numbers for the first packets (5,6,6,8 or 65535,0)
  --count N          only the first N packets
  --volume N         low 16 bits of the extension word (default 5)
  --aac              AAC-style bodies instead (0xAF 0x01, RTP version 2, payload type 105, the
                     Speex bytes as payload): a Speex speaker must make no channel of them
  --truncate N       every body cut to N bytes
  --time-base MS     media time of the first packet (default 0)
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile


def speex_packets(freq, seconds):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "voice.flv")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        "sine=frequency=%g:sample_rate=16000" % freq, "-t", str(seconds), "-c:a",
                        "libspeex", "-frames_per_packet", "3", "-ar", "16000", "-ac", "1", "-f",
                        "flv", path], check=True)
        data = open(path, "rb").read()
    pos = struct.unpack(">I", data[5:9])[0] + 4
    out = []
    while pos + 11 <= len(data):
        kind = data[pos]
        size = int.from_bytes(data[pos + 1:pos + 4], "big")
        body = data[pos + 11:pos + 11 + size]
        if kind == 8 and len(body) > 1:
            out.append(body[1:])
        pos += 11 + size + 4
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--freq", type=float, default=440)
    ap.add_argument("--seconds", type=float, default=2)
    ap.add_argument("--channel", type=int, default=1)
    ap.add_argument("--ssrc", type=int, default=1001)
    ap.add_argument("--seq-start", type=int, default=0)
    ap.add_argument("--seqs", default="")
    ap.add_argument("--count", type=int, default=0)
    ap.add_argument("--volume", type=int, default=5)
    ap.add_argument("--aac", action="store_true")
    ap.add_argument("--truncate", type=int, default=0)
    ap.add_argument("--time-base", type=int, default=0)
    opt = ap.parse_args()

    packets = speex_packets(opt.freq, opt.seconds)
    explicit = [int(x) for x in opt.seqs.split(",") if x != ""]
    if opt.count:
        packets = packets[:opt.count]
    if explicit and len(packets) < len(explicit):
        sys.exit("fewer packets than sequence numbers")
    lines = []
    for n, payload in enumerate(packets):
        seq = explicit[n] if n < len(explicit) else (
            (explicit[-1] + n - len(explicit) + 1) if explicit else opt.seq_start + n) & 0xFFFF
        mtime = opt.time_base + n * 60
        ext = (opt.channel & 0x0F) << 28 | (len(payload) & 0xFFF) << 16 | (opt.volume & 0xFFFF)
        if opt.aac:
            rtp = struct.pack(">BBHII", 0x90, 105, seq, (n * 960) & 0xFFFFFFFF, opt.ssrc)
            body = b"\xaf\x01" + rtp + struct.pack(">I", ext) + payload
        else:
            rtp = struct.pack(">BBHII", 0xD0, 97, seq, (n * 960) & 0xFFFFFFFF, opt.ssrc)
            body = b"\xb6" + rtp + struct.pack(">I", ext) + struct.pack("<I", mtime) + payload
        if opt.truncate:
            body = body[:opt.truncate]
        lines.append(json.dumps({"hex": body.hex(), "seq": seq, "ts": mtime}))
    with open(opt.out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
