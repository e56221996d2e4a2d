#!/usr/bin/python3
"""The fake conference's two-way voice application, held to ffmpeg: two RTMP clients (this
script's own, on the fake's chunk code) publish make_voice.py bodies into "c1_webvoice" and play
"webvoice"; each receives the other's bodies byte for byte but for the channel id, and ffmpeg
decodes the fake's FLV of each speaker to the same PCM as the Speex stream ffmpeg made.

    fake_voice_selftest.py SOURCE_DIR     (exits 77, a skip, without the right to bind)
"""

import asyncio
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

src = sys.argv[1]
sys.path.insert(0, os.path.join(src, "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_conference as fc  # noqa: E402
from loopback import loopback_host  # noqa: E402

host = loopback_host()


class Client:
    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer
        self.out = fc.ChunkWriter()
        self.inp = fc.ChunkReader(reader.readexactly)

    def send(self, csid, mtype, stream, ts, body):
        self.writer.write(b"".join(self.out.chunks(csid, mtype, stream, ts, body)))

    async def until(self, pred):
        while True:
            m = await self.inp.message()
            if m["type"] == fc.T_CHUNK_SIZE:
                self.inp.chunk_size = struct.unpack(">I", m["body"][:4])[0]
            d = fc.decode_message(m["type"], m["body"])
            if pred(m, d):
                return m, d


async def speaker(lines):
    r, w = await asyncio.open_connection(host, 1935)
    w.write(b"\x03" + bytes(1536))
    await r.readexactly(3073)
    w.write(bytes(1536))
    c = Client(r, w)
    c.send(3, fc.T_CMD, 0, 0, fc.invoke_body("connect", 1, [{"app": "c1_webvoice"}]))
    await c.until(lambda m, d: d.get("name") == "_result")
    c.send(3, fc.T_CMD, 0, 0, fc.invoke_body("createStream", 2, [None]))
    _, d = await c.until(lambda m, d: d.get("name") == "_result")
    sid = d["values"][1]
    c.send(3, fc.T_CMD, sid, 0, fc.invoke_body("publish", 3, [None, "audio", "live"]))
    _, d = await c.until(lambda m, d: d.get("name") == "onStatus")
    assert d["values"][1]["code"] == "NetStream.Publish.Start", d
    assert d["values"][1]["details"] == "12345", d
    c.send(3, fc.T_CMD, sid, 0, fc.invoke_body("play", 4, [None, "webvoice", "live"]))
    await c.until(lambda m, d: d.get("name") == "onStatus")
    return c, sid, lines


async def main():
    tmp = tempfile.mkdtemp(prefix="mxtest-voice-")
    fake = subprocess.Popen([sys.executable, os.path.join(src, "tools", "fake_conference.py"),
                             "--host", host, "--dir", tmp])
    try:
        for _ in range(200):
            try:
                _, w = await asyncio.open_connection(host, 1940)
                w.close()
                break
            except OSError:
                await asyncio.sleep(0.02)
        tones = {}
        for name, freq in (("a", 440), ("b", 660)):
            path = os.path.join(tmp, name + ".jsonl")
            subprocess.run([sys.executable, os.path.join(src, "tools", "make_voice.py"), path,
                            "--freq", str(freq), "--seconds", "1", "--channel", "0"], check=True)
            tones[name] = [json.loads(x) for x in open(path)]
        a = await speaker(tones["a"])
        b = await speaker(tones["b"])
        for c, sid, lines in (a, b):
            for n, line in enumerate(lines):
                c.send(4, fc.T_AUDIO, sid, 12345 + 60 * n, bytes.fromhex(line["hex"]))
            await c.writer.drain()
        # A published first (channel 1) and hears B's bodies as channel 2, and the other way.
        for c, theirs, channel in ((a[0], b[2], 2), (b[0], a[2], 1)):
            for line in theirs:
                m, _ = await asyncio.wait_for(c.until(lambda m, d: m["type"] == fc.T_AUDIO), 5)
                want = bytearray.fromhex(line["hex"])
                want[13] = (want[13] & 0x0F) | channel << 4
                assert m["body"] == bytes(want), "relayed body differs"
        # The fake's FLV of speaker A decodes like the Speex stream ffmpeg made.
        ref = os.path.join(tmp, "ref.flv")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=16000", "-t", "1", "-c:a", "libspeex",
                        "-frames_per_packet", "3", "-ar", "16000", "-ac", "1", "-f", "flv", ref],
                       check=True)

        def pcm(path):
            return subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-c:a", "libspeex",
                                   "-i", path, "-f", "s16le", "-"], check=True,
                                  stdout=subprocess.PIPE).stdout
        got = pcm(os.path.join(tmp, "voice-1.flv"))
        want = pcm(ref)
        assert len(got) > 16000 and got == want, (len(got), len(want))
        print("voice relay and FLV: ok")
    finally:
        fake.terminate()
        fake.wait()
        shutil.rmtree(tmp, ignore_errors=True)


asyncio.run(main())
