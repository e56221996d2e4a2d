#!/usr/bin/python3
"""The fake conference's knobs, each seen from a raw TCP client: silent servers, a drop at byte
N, control messages in the handshake block, forced header formats and wide chunk stream ids,
stalled reads that lose nothing.

    fake_knobs_selftest.py SOURCE_DIR     (exits 77, a skip, without the right to bind)
"""

import asyncio
import json
import os
import struct
import subprocess
import shutil
import sys
import tempfile

src = sys.argv[1]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(src, "tools"))
import fake_conference as fc  # noqa: E402
from loopback import loopback_host  # noqa: E402

host = loopback_host()


class Control:
    def __init__(self):
        import socket
        self.s = socket.create_connection((host, 1940))
        self.f = self.s.makefile("rw")

    def __call__(self, **cmd):
        self.f.write(json.dumps(cmd) + "\n")
        self.f.flush()
        return json.loads(self.f.readline())


async def connect(handshake=True):
    r, w = await asyncio.open_connection(host, 1935)
    if handshake:
        w.write(b"\x03" + bytes(1536))
    return r, w


async def read_all(r, timeout):
    data = b""
    try:
        while True:
            chunk = await asyncio.wait_for(r.read(65536), timeout)
            if not chunk:
                return data, True
            data += chunk
    except asyncio.TimeoutError:
        return data, False


async def main(ctl):
    # Silent after accept: nothing at all comes back.
    ctl(cmd="reset")
    ctl(cmd="set", silent="accept")
    r, w = await connect()
    data, _ = await read_all(r, 0.3)
    assert data == b"", data[:16]
    w.close()

    # Silent after the handshake: S0+S1+S2 and then nothing, even for a connect.
    ctl(cmd="set", silent="handshake")
    r, w = await connect()
    w.write(bytes(1536))
    w.write(b"".join(fc.ChunkWriter().chunks(3, fc.T_CMD, 0, 0,
                                             fc.invoke_body("connect", 1, [{"app": "a"}]))))
    data, _ = await read_all(r, 0.4)
    assert len(data) == 3073 and data[0] == 3, len(data)
    assert data[1 + 1536:1 + 1536 + 1536][8:] == bytes(1528), "S2 echoes C1"
    w.close()

    # Eager: Window Ack Size, Set Peer Bandwidth and Set Chunk Size in the handshake block.
    ctl(cmd="reset")
    ctl(cmd="set", eager=True, chunk_size=77)
    r, w = await connect()
    data, _ = await read_all(r, 0.3)  # C2 not sent yet
    assert len(data) > 3073, len(data)
    rest = asyncio.StreamReader()
    rest.feed_data(data[3073:])
    rest.feed_eof()
    rd = fc.ChunkReader(rest.readexactly)
    kinds = [(await rd.message())["type"] for _ in range(3)]
    assert kinds == [fc.T_WINDOW, fc.T_PEER_BW, fc.T_CHUNK_SIZE], kinds
    w.close()

    # A drop at byte N: exactly N bytes, then the end.
    ctl(cmd="reset")
    ctl(cmd="set", drop_at=2000)
    r, w = await connect()
    data, eof = await read_all(r, 2)
    assert len(data) == 2000 and eof, (len(data), eof)
    w.close()

    # Forced formats and chunk stream ids of 2 and 3 bytes, as written.
    ctl(cmd="reset")
    r, w = await connect()
    await r.readexactly(3073)
    w.write(bytes(1536))
    await asyncio.sleep(0.1)
    rep = ctl(cmd="send", messages=[
        {"kind": "raw", "hex": "aa"},
        {"kind": "notify", "name": "x", "values": [], "csid": 70, "fmt": 3},
        {"kind": "notify", "name": "y", "values": [], "csid": 400, "fmt": 2, "ts": 5},
        {"kind": "notify", "name": "z", "values": [], "csid": 9, "ts": 0x1000000}])
    assert rep["ok"], rep
    data, _ = await read_all(r, 0.3)
    x = fc.notify_body("x", [])
    y = fc.notify_body("y", [])
    z = fc.notify_body("z", [])
    want = (b"\xaa" + bytes([0xC0, 70 - 64]) + x +
            bytes([0x81, (400 - 64) & 0xFF, (400 - 64) >> 8]) + b"\x00\x00\x05" + y +
            b"\x09\xff\xff\xff" + len(z).to_bytes(3, "big") + b"\x12" + struct.pack("<I", 0) +
            struct.pack(">I", 0x1000000) + z)
    assert data == want, (data.hex(), want.hex())
    w.close()

    # Stalled reads: the client's messages all arrive, in order, once the fake reads again.
    ctl(cmd="reset")
    ctl(cmd="set", stall_reads_ms=500, rcvbuf=4096)
    r, w = await connect()
    await r.readexactly(3073)
    w.write(bytes(1536))
    cw = fc.ChunkWriter()
    big = "x" * 3000
    for i in range(200):
        w.write(b"".join(cw.chunks(3, fc.T_CMD, 0, 0, fc.invoke_body("note", i, [big]))))
    await w.drain()
    # The control call blocks: run it beside the loop, which still has bytes to write.
    got = await asyncio.get_event_loop().run_in_executor(None, lambda: ctl(
        cmd="wait", match={"ev": "message", "name": "note"}, count=200, timeout_ms=10000))
    assert got["ok"], (got.get("error"), len(got["events"]))
    assert [e["tid"] for e in got["events"]] == list(range(200))
    accept = ctl(cmd="log", match={"ev": "accept"})["events"][-1]
    assert got["events"][0]["t"] - accept["t"] >= 450  # nothing was read while stalled
    w.close()
    print("knobs: ok")


def run():
    tmp = tempfile.mkdtemp(prefix="mxtest-knobs-")
    fake = subprocess.Popen([sys.executable, os.path.join(src, "tools", "fake_conference.py"),
                             "--host", host, "--dir", tmp])
    try:
        import socket
        import time
        for _ in range(500):
            try:
                socket.create_connection((host, 1940)).close()
                break
            except OSError:
                time.sleep(0.02)
        asyncio.run(main(Control()))
    finally:
        fake.terminate()
        fake.wait()
        shutil.rmtree(tmp, ignore_errors=True)


run()
