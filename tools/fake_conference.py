#!/usr/bin/python3
"""A scriptable live conference server for tests: RTMP on HOST:1935 and a JSON-lines control port.

    fake_conference.py --host 127.0.0.N [--rtmp-port 1935] [--control-port 1940] [--dir D]

Its RTMP is written here from the protocol, apart from the client under test: real S1/S2 (S2
echoes C1), a chunk reader and writer with extended timestamps and 1-, 2- and 3-byte chunk stream
ids, AMF0 (and the AMF3 command form, type 17, whose body is AMF0 behind one zero byte). It
answers "connect", "createStream", "play", "publish" and relays each publisher to the players of
the same application and stream name: metadata and sequence headers first (cached), media from
the next key frame, timestamps the publisher's absolute ones, as nginx-rtmp does.

Control: one JSON object a line in, one JSON object a line out ({"ok": true, ...} or
{"ok": false, "error": "..."}). The protocol is described with the C++ helper in
tests/support/livepeers.h.
"""

import argparse
import asyncio
import hashlib
import json
import os
import socket
import struct
import sys
import time
import urllib.parse
from xml.sax.saxutils import escape as xml_escape

# ---------------------------------------------------------------------------------------------
# AMF0 values. JSON form: numbers, booleans, strings, null as themselves; an AMF object as a JSON
# object; {"$undefined": true}, {"$ecma": {...}}, {"$array": [...]}, {"$date": ms},
# {"$long": "text"} (long string), {"$raw": "hex"} (bytes written as they stand).


class AmfError(Exception):
    pass


def _num_json(v):
    if v == v and v not in (float("inf"), float("-inf")) and v == int(v) and abs(v) < 2**53:
        return int(v)
    return v


def amf_read(buf, pos):
    """Returns (json value, new pos); raises AmfError on bad input."""
    if pos >= len(buf):
        raise AmfError("value past the end")
    m = buf[pos]
    pos += 1

    def need(n):
        if pos + n > len(buf):
            raise AmfError("short value (marker %d)" % m)

    if m == 0:
        need(8)
        return _num_json(struct.unpack(">d", buf[pos:pos + 8])[0]), pos + 8
    if m == 1:
        need(1)
        return buf[pos] != 0, pos + 1
    if m == 2:
        s, pos = amf_read_str(buf, pos, 2)
        return s, pos
    if m == 12:
        s, pos = amf_read_str(buf, pos, 4)
        return {"$long": s}, pos
    if m == 3:
        obj, pos = amf_read_props(buf, pos)
        return obj, pos
    if m == 8:
        need(4)
        obj, pos = amf_read_props(buf, pos + 4)
        return {"$ecma": obj}, pos
    if m == 10:
        need(4)
        n = struct.unpack(">I", buf[pos:pos + 4])[0]
        pos += 4
        arr = []
        for _ in range(n):
            v, pos = amf_read(buf, pos)
            arr.append(v)
        return {"$array": arr}, pos
    if m == 11:
        need(10)
        return {"$date": _num_json(struct.unpack(">d", buf[pos:pos + 8])[0])}, pos + 10
    if m == 5:
        return None, pos
    if m == 6:
        return {"$undefined": True}, pos
    raise AmfError("unsupported marker %d" % m)


def amf_read_str(buf, pos, width):
    if pos + width > len(buf):
        raise AmfError("short string length")
    n = int.from_bytes(buf[pos:pos + width], "big")
    pos += width
    if pos + n > len(buf):
        raise AmfError("short string")
    return buf[pos:pos + n].decode("utf-8", "replace"), pos + n


def amf_read_props(buf, pos):
    obj = {}
    while True:
        if pos + 3 <= len(buf) and buf[pos:pos + 3] == b"\x00\x00\x09":
            return obj, pos + 3
        key, pos = amf_read_str(buf, pos, 2)
        v, pos = amf_read(buf, pos)
        obj[key] = v


def amf_str(s, long=False):
    b = s.encode("utf-8")
    if long or len(b) > 0xFFFF:
        return b"\x0c" + struct.pack(">I", len(b)) + b
    return b"\x02" + struct.pack(">H", len(b)) + b


def amf_key(k):
    b = k.encode("utf-8")
    return struct.pack(">H", len(b)) + b


def amf_write(v):
    if v is None:
        return b"\x05"
    if isinstance(v, bool):
        return b"\x01" + (b"\x01" if v else b"\x00")
    if isinstance(v, (int, float)):
        return b"\x00" + struct.pack(">d", float(v))
    if isinstance(v, str):
        return amf_str(v)
    if isinstance(v, list):
        return amf_write({"$array": v})
    if isinstance(v, dict):
        if "$undefined" in v:
            return b"\x06"
        if "$long" in v:
            return amf_str(v["$long"], long=True)
        if "$raw" in v:
            return bytes.fromhex(v["$raw"])
        if "$date" in v:
            return b"\x0b" + struct.pack(">d", float(v["$date"])) + b"\x00\x00"
        if "$array" in v:
            return b"\x0a" + struct.pack(">I", len(v["$array"])) + b"".join(
                amf_write(x) for x in v["$array"])
        if "$ecma" in v:
            props = v["$ecma"]
            return b"\x08" + struct.pack(">I", len(props)) + b"".join(
                amf_key(k) + amf_write(x) for k, x in props.items()) + b"\x00\x00\x09"
        return b"\x03" + b"".join(amf_key(k) + amf_write(x)
                                  for k, x in v.items()) + b"\x00\x00\x09"
    raise AmfError("cannot write %r" % (v,))


def amf_read_all(buf, pos):
    vals = []
    while pos < len(buf):
        v, pos = amf_read(buf, pos)
        vals.append(v)
    return vals


# ---------------------------------------------------------------------------------------------
# Messages

T_CHUNK_SIZE, T_ABORT, T_ACK, T_USER, T_WINDOW, T_PEER_BW = 1, 2, 3, 4, 5, 6
T_AUDIO, T_VIDEO, T_DATA3, T_CMD3, T_DATA, T_CMD = 8, 9, 15, 17, 18, 20
KIND_OF = {1: "chunk_size", 2: "abort", 3: "ack", 4: "user_control", 5: "window", 6: "peer_bw",
           8: "audio", 9: "video", 15: "notify", 17: "invoke", 18: "notify", 20: "invoke"}
TYPE_OF = {"chunk_size": 1, "ack": 3, "user_control": 4, "window": 5, "peer_bw": 6, "audio": 8,
           "video": 9, "notify": 18, "invoke": 20, "invoke3": 17}

MAX_MESSAGE = 32 << 20  # a body larger than this from a client is an error, not an allocation


def invoke_body(name, tid, values, amf3=False):
    return (b"\x00" if amf3 else b"") + amf_str(name) + amf_write(tid) + b"".join(
        amf_write(v) for v in values)


def notify_body(name, values):
    return amf_str(name) + b"".join(amf_write(v) for v in values)


def decode_message(mtype, body):
    """The JSON description of one received message body (raises AmfError on bad input)."""
    d = {"kind": KIND_OF.get(mtype, "type%d" % mtype)}
    if mtype in (T_CHUNK_SIZE, T_ACK, T_WINDOW) and len(body) >= 4:
        d["value"] = struct.unpack(">I", body[:4])[0]
    elif mtype == T_PEER_BW and len(body) >= 5:
        d["value"] = struct.unpack(">I", body[:4])[0]
        d["limit"] = body[4]
    elif mtype == T_USER and len(body) >= 2:
        d["event"] = struct.unpack(">H", body[:2])[0]
        d["args"] = [struct.unpack(">I", body[i:i + 4])[0] for i in range(2, len(body) - 3, 4)]
    elif mtype in (T_CMD, T_CMD3):
        pos = 1 if mtype == T_CMD3 else 0
        vals = amf_read_all(body, pos)
        if len(vals) < 2 or not isinstance(vals[0], str):
            raise AmfError("command without name and transaction id")
        d["name"], d["tid"], d["values"] = vals[0], vals[1], vals[2:]
    elif mtype in (T_DATA, T_DATA3):
        vals = amf_read_all(body, 1 if mtype == T_DATA3 else 0)
        if not vals or not isinstance(vals[0], str):
            raise AmfError("data message without name")
        d["name"], d["values"] = vals[0], vals[1:]
    elif mtype in (T_AUDIO, T_VIDEO):
        d["head"] = body[:16].hex()
        d["md5"] = hashlib.md5(body).hexdigest()
    else:
        d["head"] = body[:16].hex()
    return d


def is_seq_header(mtype, body):
    if mtype == T_VIDEO:
        return len(body) >= 2 and body[0] & 0x0F == 7 and body[1] == 0
    if mtype == T_AUDIO:
        return len(body) >= 2 and body[0] >> 4 == 10 and body[1] == 0
    return False


def is_key_frame(body):
    return len(body) >= 1 and body[0] >> 4 == 1


# ---------------------------------------------------------------------------------------------
# Chunk stream


def basic_header(fmt, csid):
    if csid < 2 or csid > 65599:
        raise ValueError("chunk stream id %d" % csid)
    if csid < 64:
        return bytes([fmt << 6 | csid])
    if csid < 320:
        return bytes([fmt << 6, csid - 64])
    return bytes([fmt << 6 | 1, (csid - 64) & 0xFF, (csid - 64) >> 8])


class ChunkWriter:
    """Chunks of outgoing messages; remembers the last header per chunk stream id."""

    def __init__(self):
        self.chunk_size = 128
        self.last = {}  # csid -> [abs ts, length, type, stream, delta]

    def chunks(self, csid, mtype, stream, ts, body, fmt=None):
        """Returns the list of chunks of one message. `fmt` forces a header format."""
        ts &= 0xFFFFFFFF
        prev = self.last.get(csid)
        if fmt is None:
            if prev is None or prev[3] != stream or ts < prev[0]:
                fmt = 0
            else:
                delta = ts - prev[0]
                if prev[1] != len(body) or prev[2] != mtype:
                    fmt = 1
                elif delta != prev[4]:
                    fmt = 2
                else:
                    fmt = 3
        base = prev[0] if prev else 0
        if fmt == 0:
            field, delta = ts, None  # no format 3 message straight after a format 0 one
        elif fmt in (1, 2):
            field = delta = (ts - base) & 0xFFFFFFFF
        else:
            field = (prev[4] if prev[4] is not None else prev[0]) if prev else 0
            delta = prev[4] if prev else 0
        ext = field >= 0xFFFFFF
        hdr = basic_header(fmt, csid)
        if fmt <= 2:
            hdr += (0xFFFFFF if ext else field).to_bytes(3, "big")
        if fmt <= 1:
            hdr += len(body).to_bytes(3, "big") + bytes([mtype])
        if fmt == 0:
            hdr += struct.pack("<I", stream)
        if ext:
            hdr += struct.pack(">I", field)
        self.last[csid] = [(base + field) & 0xFFFFFFFF if fmt else ts, len(body), mtype, stream,
                           delta]
        out = []
        step = max(1, self.chunk_size)
        pos = 0
        first = True
        while first or pos < len(body):
            piece = body[pos:pos + step]
            if first:
                out.append(hdr + piece)
            else:
                out.append(basic_header(3, csid) + (struct.pack(">I", field) if ext else b"") +
                           piece)
            first = False
            pos += step
        return out


class ChunkError(Exception):
    pass


class ChunkReader:
    """Reads whole messages from the client's chunk stream."""

    def __init__(self, read):
        self.read = read  # async read(n) -> bytes
        self.chunk_size = 128
        self.streams = {}  # csid -> dict

    async def message(self):
        """The next complete message: a dict with csid, fmt, field, ts, type, stream, body."""
        while True:
            b = (await self.read(1))[0]
            fmt, csid = b >> 6, b & 0x3F
            if csid == 0:
                csid = 64 + (await self.read(1))[0]
            elif csid == 1:
                x = await self.read(2)
                csid = 64 + x[0] + x[1] * 256
            st = self.streams.get(csid)
            if st is None:
                if fmt != 0:
                    raise ChunkError("format %d on unseen chunk stream %d" % (fmt, csid))
                st = self.streams[csid] = {"ts": 0, "delta": 0, "len": 0, "type": 0,
                                           "stream": 0, "ext": False, "body": None}
            continuing = st["body"] is not None
            if continuing and fmt != 3:
                raise ChunkError("format %d inside a message on chunk stream %d" % (fmt, csid))
            field = None
            if fmt <= 2:
                x = await self.read(3 if fmt == 2 else 7 if fmt == 1 else 11)
                field = int.from_bytes(x[0:3], "big")
                if fmt <= 1:
                    st["len"] = int.from_bytes(x[3:6], "big")
                    st["type"] = x[6]
                if fmt == 0:
                    st["stream"] = struct.unpack("<I", x[7:11])[0]
                st["ext"] = field == 0xFFFFFF
            if st["ext"]:
                ext = struct.unpack(">I", await self.read(4))[0]
                if field is not None:
                    field = ext
            if not continuing:
                if fmt == 0:
                    st["ts"] = field
                    st["delta"] = field
                elif fmt in (1, 2):
                    st["delta"] = field
                    st["ts"] = (st["ts"] + field) & 0xFFFFFFFF
                else:
                    st["ts"] = (st["ts"] + st["delta"]) & 0xFFFFFFFF
                if st["len"] > MAX_MESSAGE:
                    raise ChunkError("message of %d bytes" % st["len"])
                st["body"] = bytearray()
                st["first_fmt"] = fmt
                st["first_field"] = st["delta"] if field is None else field
            n = min(self.chunk_size, st["len"] - len(st["body"]))
            if n > 0:
                st["body"] += await self.read(n)
            if len(st["body"]) >= st["len"]:
                body = bytes(st["body"])
                st["body"] = None
                return {"csid": csid, "fmt": st["first_fmt"], "field": st["first_field"],
                        "ts": st["ts"], "type": st["type"], "stream": st["stream"], "body": body}


# ---------------------------------------------------------------------------------------------
# Bodies of the two-way voice application: an FLV-style first byte (two for AAC, five for video),
# an RTP header, for audio an extension word (encoded length << 16 | energy, the top 4 bits the
# channel id once relayed) and for RTP version 3 a little-endian media time, then the payload.

VOICE_APP = "_webvoice"


def rtp_at(body, pos):
    """The RTP header at pos: a dict and the position behind it (and its extension word)."""
    if len(body) < pos + 12:
        return None, pos
    b0, b1 = body[pos], body[pos + 1]
    cc = b0 & 0x0F
    r = {"v": b0 >> 6, "p": (b0 >> 5) & 1, "x": (b0 >> 4) & 1, "cc": cc, "m": b1 >> 7,
         "pt": b1 & 0x7F, "seq": struct.unpack(">H", body[pos + 2:pos + 4])[0],
         "ts": struct.unpack(">I", body[pos + 4:pos + 8])[0],
         "ssrc": struct.unpack(">I", body[pos + 8:pos + 12])[0]}
    pos += 12 + 4 * cc
    return r, pos


def parse_voice_body(mtype, body):
    d = {"ok": False}
    if mtype == T_AUDIO:
        if not body:
            return d
        pos = 2 if body[0] >> 4 == 10 else 1
        d["codec"] = body[0]
        r, pos = rtp_at(body, pos)
        if r is None:
            return d
        d.update(r)
        if r["x"]:
            if len(body) < pos + 4:
                return d
            w = struct.unpack(">I", body[pos:pos + 4])[0]
            d["ext"] = w
            d["channel"] = w >> 28
            d["length"] = (w >> 16) & 0xFFFF
            d["energy"] = w & 0xFFFF
            pos += 4
        if r["v"] == 3:
            if len(body) < pos + 4:
                return d
            d["mtime"] = struct.unpack("<I", body[pos:pos + 4])[0]
            pos += 4
        d["payload"] = len(body) - pos
        d["offset"] = pos
        d["ok"] = True
        return d
    if len(body) < 5:
        return d
    d["frame"] = body[0] >> 4
    d["avc"] = body[1]
    if body[1] == 0:
        d["kind"] = 0
        if len(body) < 13:
            return d
        w, h, fps, n = struct.unpack("<HHHH", body[5:13])
        d.update({"width": w, "height": h, "fps": fps, "length": n, "payload": len(body) - 13,
                  "offset": 13, "ok": len(body) >= 13 + n})
        return d
    d["kind"] = 1 if body[0] >> 4 == 1 else 2
    r, pos = rtp_at(body, 5)
    if r is None:
        return d
    d.update(r)
    d["payload"] = len(body) - pos
    d["offset"] = pos
    d["ok"] = True
    return d


def with_channel(body, channel):
    """The body with the top 4 bits of its extension word set to `channel` (as it stands when
    it has none)."""
    d = parse_voice_body(T_AUDIO, body)
    if not d.get("ok") or "ext" not in d:
        return body
    pos = d["offset"] - 4 - (4 if d["v"] == 3 else 0)
    out = bytearray(body)
    out[pos] = (out[pos] & 0x0F) | (channel & 0x0F) << 4
    return bytes(out)


class VoiceFlv:
    """What one speaker sent, as a plain FLV: the RTP wrapping removed, the video configuration
    made a standard AVC sequence header."""

    def __init__(self, path):
        self.path = path
        self.f = open(path, "wb")
        self.f.write(b"FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00")
        self.f.flush()

    def add(self, mtype, ts, body):
        d = parse_voice_body(mtype, body)
        if not d.get("ok"):
            return
        if mtype == T_AUDIO:
            if body[0] >> 4 != 11:
                return  # AAC bodies carry no configuration here: not kept
            data = bytes([body[0]]) + body[d["offset"]:]
        elif d["kind"] == 0:
            data = b"\x17\x00\x00\x00\x00" + body[13:13 + d["length"]]
        else:
            data = bytes([body[0], 1, 0, 0, 0]) + body[d["offset"]:]
        ts &= 0xFFFFFFFF
        tag = bytes([mtype]) + len(data).to_bytes(3, "big") + (ts & 0xFFFFFF).to_bytes(
            3, "big") + bytes([ts >> 24]) + b"\x00\x00\x00" + data
        self.f.write(tag + struct.pack(">I", len(tag)))
        self.f.flush()


# ---------------------------------------------------------------------------------------------
# The server

DEFAULT_KNOBS = {
    "chunk_size": 4096,        # announced with Set Chunk Size after the handshake (None: none)
    "window": 5000000,         # Window Acknowledgement Size sent after the handshake
    "eager": False,            # control messages go out with S0+S1+S2 in one block
    "silent": "",              # "accept": never answer; "handshake": nothing after S0-S2
    "connect_reply": "_result",  # "_result", "_error" or "none"
    "connect_code": "NetConnection.Connect.Success",
    "play_code": "NetStream.Play.Start",
    "publish_code": "NetStream.Publish.Start",
    "publish_details": "",
    "create_stream": True,     # answer createStream
    "interleave": False,       # messages of one batch go out chunk by chunk, round robin
    "batch_ms": 0,             # relayed media held this long and sent as one batch
    "split_at": 0,             # each outgoing message written in two parts cut at this byte
    "split_pause_ms": 20,
    "write_piece": 0,          # every write cut into pieces of this many bytes
    "drop_at": 0,              # close once this many bytes were sent to the client
    "drop_recv_at": 0,         # close once this many bytes were received from it
    "stall_reads_ms": 0,       # each new connection reads nothing for this long after connect
    "rcvbuf": 0,               # SO_RCVBUF of new connections
    "audio_csid": 6, "video_csid": 7, "data_csid": 5, "cmd_csid": 3,
    "relay": True,
    "join_result": 0,          # "onJoinResult" value sent after a connect is accepted (None: none)
    "join_delay_ms": 0,        # its delay after the connect's "_result"
    "join_twice": False,       # sent a second time, join_delay_ms after the first
    "voice_publish_code": "NetStream.Publish.Start",  # the "{conf}_webvoice" application
    "voice_details": "12345",  # details of its Publish.Start: the speaker's media time base
    # The WebSocket side (HOST:80, "/morvex_websocket").
    "ws_ok": "alone",          # "alone", "inside" (in other text, with the join result), "none", "never"
    "ws_join": {"result": "0", "sessionid": "s1", "userid": "5",
                "streamurl": "/live/{conf}/record.xml"},  # the JoinResult attributes; None: never
    "ws_join_delay_ms": 0,
    "ws_after_join": [],       # texts sent right after the join result
}


class Conn:
    def __init__(self, server, cid, reader, writer):
        self.server, self.id = server, cid
        self.reader, self.writer = reader, writer
        self.out = ChunkWriter()
        self.queue = asyncio.Queue()
        self.sent = 0
        self.received = 0
        self.closed = False
        self.app = ""
        self.app_base = ""
        self.next_stream = 1
        self.plays = {}      # stream id -> name
        self.publishes = {}  # stream id -> name
        self.stall_until = 0.0
        self.knobs = dict(server.knobs)

    # -- output
    def enqueue(self, blob, split=True):
        if not self.closed:
            self.queue.put_nowait((blob, split))

    def send_messages(self, msgs, interleave=None):
        """msgs: list of (csid, type, stream, ts, body, fmt)."""
        if interleave is None:
            interleave = self.knobs["interleave"]
        per = [self.out.chunks(*m) for m in msgs]
        if not interleave or len(per) < 2:
            for chunks in per:
                self.enqueue(b"".join(chunks))
            return
        # Round robin over messages of different chunk streams; one stream's messages stay in order.
        lanes = {}
        for m, chunks in zip(msgs, per):
            lanes.setdefault(m[0], []).append(list(chunks))
        blob = b""
        while lanes:
            for csid in list(lanes):
                lane = lanes[csid]
                blob += lane[0].pop(0)
                if not lane[0]:
                    lane.pop(0)
                if not lane:
                    del lanes[csid]
        self.enqueue(blob, split=False)

    def send(self, mtype, body, stream=0, ts=0, csid=None, fmt=None):
        if csid is None:
            csid = 2 if mtype in (1, 2, 3, 4, 5, 6) else self.knobs["cmd_csid"]
        self.send_messages([(csid, mtype, stream, ts, body, fmt)])

    def invoke(self, name, tid, values, stream=0, csid=None):
        self.send(T_CMD, invoke_body(name, tid, values), stream, 0, csid)

    def status(self, stream, code, level="status", description="", details=None):
        info = {"level": level, "code": code, "description": description or code}
        if details is not None:
            info["details"] = details
        self.invoke("onStatus", 0, [None, info], stream)

    async def writer_task(self):
        try:
            while True:
                blob, split = await self.queue.get()
                if blob is None:
                    break
                k = self.knobs
                pieces = [blob]
                if split and k["split_at"] and len(blob) > k["split_at"]:
                    pieces = [blob[:k["split_at"]], blob[k["split_at"]:]]
                if k["write_piece"]:
                    pieces = [p[i:i + k["write_piece"]] for p in pieces
                              for i in range(0, len(p), k["write_piece"])]
                for i, p in enumerate(pieces):
                    if k["drop_at"] and self.sent + len(p) >= k["drop_at"]:
                        p = p[:max(0, k["drop_at"] - self.sent)]
                        self.writer.write(p)
                        self.sent += len(p)
                        await self.writer.drain()
                        self.server.log(self, "drop", at=self.sent, why="drop_at")
                        self.close()
                        return
                    self.writer.write(p)
                    self.sent += len(p)
                    await self.writer.drain()
                    if i + 1 < len(pieces) and (len(pieces) == 2 or k["write_piece"]):
                        await asyncio.sleep(k["split_pause_ms"] / 1000.0)
        except (ConnectionError, OSError):
            self.close()

    def close(self):
        if self.closed:
            return
        self.closed = True
        self.queue.put_nowait((None, False))
        try:
            self.writer.close()
        except Exception:
            pass

    # -- input
    async def read(self, n):
        while True:
            wait = self.stall_until - time.monotonic()
            if wait <= 0:
                break
            await asyncio.sleep(wait)
        data = await self.reader.readexactly(n)
        self.received += n
        lim = self.knobs["drop_recv_at"]
        if lim and self.received >= lim:
            self.server.log(self, "drop", at=self.received, why="drop_recv_at")
            self.close()
            raise ConnectionError("dropped")
        return data


class Server:
    def __init__(self, opt):
        self.opt = opt
        self.knobs = dict(DEFAULT_KNOBS)
        self.start = time.monotonic()
        self.events = []
        self.seq = 0
        self.waiters = []   # (match, future)
        self.triggers = []  # [match, commands, once]
        self.conns = {}
        self.next_id = 1
        self.listener = None
        self.publishers = {}  # (app, name) -> {"conn", "meta", "aseq", "vseq", "video"}
        self.players = {}     # (app, name) -> list of [conn, stream, started]
        self.pending = {}     # conn id -> list of messages held for a batch
        self.alb_replies = []  # balancer replies still to give, in order
        self.alb_default = {"result": "succeeded", "connectsvr": opt.host + ":1935"}

    # -- event log
    def log(self, conn, ev, **fields):
        self.seq += 1
        e = {"seq": self.seq, "t": round((time.monotonic() - self.start) * 1000, 3),
             "conn": conn.id if conn else 0, "ev": ev}
        e.update(fields)
        self.events.append(e)
        for match, count, got, fut in self.waiters:
            if not fut.done() and matches(e, match):
                got.append(e)
                if len(got) >= count:
                    fut.set_result(got)
        for trig in list(self.triggers):
            if matches(e, trig[0]):
                if trig[2]:
                    self.triggers.remove(trig)
                for cmd in trig[1]:
                    asyncio.get_event_loop().create_task(self.run_trigger(cmd, e))
        return e

    async def run_trigger(self, cmd, e):
        cmd = dict(cmd)
        if cmd.get("conn", "event") == "event":
            cmd["conn"] = e["conn"]
        await self.command(cmd)

    # -- RTMP
    async def listen(self, on):
        if on and self.listener is None:
            self.listener = await asyncio.start_server(self.accept, self.opt.host,
                                                       self.opt.rtmp_port, reuse_address=True)
            self.apply_rcvbuf()
        elif not on and self.listener is not None:
            self.listener.close()
            await self.listener.wait_closed()
            self.listener = None

    def apply_rcvbuf(self):
        # On the listening socket, so accepted ones start with it: shrinking the buffer of an
        # established connection can leave its window shut for good.
        for sock in self.listener.sockets if self.listener and self.knobs["rcvbuf"] else []:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.knobs["rcvbuf"])

    async def accept(self, reader, writer):
        c = Conn(self, self.next_id, reader, writer)
        self.next_id += 1
        self.conns[c.id] = c
        sock = writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if c.knobs["stall_reads_ms"]:
            c.stall_until = time.monotonic() + c.knobs["stall_reads_ms"] / 1000.0
        self.log(c, "accept", peer=list(writer.get_extra_info("peername") or []))
        wt = asyncio.get_event_loop().create_task(c.writer_task())
        why = "eof"
        try:
            await self.session(c)
        except asyncio.IncompleteReadError:
            why = "eof"
        except (ConnectionError, OSError) as ex:
            why = str(ex) or "reset"
        except ChunkError as ex:
            why = "chunk error: %s" % ex
            self.log(c, "error", what=str(ex))
        except Exception as ex:  # a fault of the fake itself is logged, never hidden
            why = "fake error: %r" % ex
            self.log(c, "error", what=repr(ex))
        self.drop_roles(c)
        c.close()
        try:
            await asyncio.wait_for(wt, 2)
        except Exception:
            pass
        self.log(c, "close", why=why)
        self.conns.pop(c.id, None)

    async def session(self, c):
        k = c.knobs
        if k["silent"] == "accept":
            while True:
                data = await c.reader.read(65536)
                if not data:
                    return
                self.log(c, "bytes", len=len(data))
        c0c1 = await c.read(1537)
        c1 = c0c1[1:]
        s1 = struct.pack(">II", int(time.monotonic() * 1000) & 0xFFFFFFFF, 0) + os.urandom(1528)
        s2 = c1[0:4] + struct.pack(">I", int(time.monotonic() * 1000) & 0xFFFFFFFF) + c1[8:]
        self.log(c, "handshake", c0=c0c1[0], c1_head=c1[:16].hex(),
                 c1_nonzero=sum(1 for x in c1[8:] if x))
        blob = b"\x03" + s1 + s2
        if k["eager"] and not k["silent"]:
            blob += self.greeting(c)
        c.enqueue(blob, split=True)
        c2 = await c.read(1536)
        self.log(c, "c2", echo=c2 == s1, nonzero=sum(1 for x in c2 if x))
        rd = ChunkReader(c.read)
        while True:
            m = await rd.message()
            try:
                d = decode_message(m["type"], m["body"])
            except AmfError as ex:
                d = {"kind": KIND_OF.get(m["type"], "type%d" % m["type"]), "bad": str(ex),
                     "head": m["body"][:32].hex()}
            if m["type"] in (T_AUDIO, T_VIDEO) and c.app_base.endswith(VOICE_APP):
                d["voice"] = parse_voice_body(m["type"], m["body"])
            e = self.log(c, "message", csid=m["csid"], fmt=m["fmt"], field=m["field"],
                         ts=m["ts"], type=m["type"], stream=m["stream"], len=len(m["body"]), **d)
            if m["type"] == T_CHUNK_SIZE and "value" in d:
                v = d["value"] & 0x7FFFFFFF
                if v:
                    rd.chunk_size = min(v, 0xFFFFFF)
            if k["silent"]:
                continue
            self.handle(c, m, e)

    def greeting(self, c):
        """Window, peer bandwidth and chunk size messages, returned as bytes."""
        k = c.knobs
        out = b""
        if k["window"]:
            out += b"".join(c.out.chunks(2, T_WINDOW, 0, 0, struct.pack(">I", k["window"])))
            out += b"".join(c.out.chunks(2, T_PEER_BW, 0, 0, struct.pack(">IB", k["window"], 2)))
        if k["chunk_size"] is not None:
            v = int(k["chunk_size"]) & 0xFFFFFFFF
            out += b"".join(c.out.chunks(2, T_CHUNK_SIZE, 0, 0, struct.pack(">I", v)))
            # Applied as a correct client would read it: 0 and top-bit values change nothing.
            if v and not v & 0x80000000:
                c.out.chunk_size = min(v, 0xFFFFFF)
        c.greeted = True
        return out

    def handle(self, c, m, e):
        k = c.knobs
        t = m["type"]
        if c.app_base.endswith(VOICE_APP) and self.voice_handle(c, m, e):
            return
        if t in (T_CMD, T_CMD3) and "name" in e:
            name, tid, vals = e["name"], e["tid"], e["values"]
            if name == "connect":
                obj = vals[0] if vals and isinstance(vals[0], dict) else {}
                c.app = str(obj.get("app", ""))
                c.app_base = c.app.split("?")[0]
                if not getattr(c, "greeted", False):
                    c.enqueue(self.greeting(c))
                if k["connect_reply"] == "none":
                    return
                ok = k["connect_reply"] == "_result"
                info = {"level": "status" if ok else "error", "code": k["connect_code"],
                        "description": "Connection succeeded." if ok else "Connection refused.",
                        "objectEncoding": 0}
                c.invoke(k["connect_reply"], tid, [{"fmsVer": "FMS/3,0,1,123",
                                                     "capabilities": 31}, info])
                if ok and k["join_result"] is not None:
                    self.join_result(c, k["join_result"], k["join_delay_ms"],
                                     2 if k["join_twice"] else 1)
            elif name == "createStream":
                if k["create_stream"]:
                    sid = c.next_stream
                    c.next_stream += 1
                    c.invoke("_result", tid, [None, sid])
            elif name == "play":
                self.on_play(c, m["stream"], vals[1] if len(vals) > 1 else "")
            elif name == "publish":
                self.on_publish(c, m["stream"], vals[1] if len(vals) > 1 else "")
            elif name in ("deleteStream", "closeStream", "FCUnpublish"):
                sid = m["stream"]
                if name == "deleteStream" and len(vals) > 1 and isinstance(vals[1], (int, float)):
                    sid = int(vals[1])
                self.end_publish(c, sid)
        elif t in (T_DATA, T_DATA3) and "name" in e:
            pub = self.pub_of(c, m["stream"])
            if pub is None:
                return
            vals = e["values"]
            if e["name"] == "@setDataFrame" and vals and vals[0] == "onMetaData":
                body = notify_body("onMetaData", vals[1:])
                pub["meta"] = body
            else:
                body = m["body"] if t == T_DATA else m["body"][1:]
            self.relay(pub, T_DATA, m["ts"], body)
        elif t in (T_AUDIO, T_VIDEO):
            pub = self.pub_of(c, m["stream"])
            if pub is None:
                # Publishers may send on another stream of their connection: take the one it has.
                pub = self.pub_of(c, None)
                if pub is None:
                    return
            body = m["body"]
            if is_seq_header(t, body):
                pub["vseq" if t == T_VIDEO else "aseq"] = (m["ts"], body)
            if t == T_VIDEO:
                pub["video"] = True
            self.relay(pub, t, m["ts"], body)

    # -- the two-way voice application "{conf}_webvoice"
    def voice_handle(self, c, m, e):
        """Publish, play and media of a voice connection; False for what the rest handles."""
        k = c.knobs
        t = m["type"]
        if t in (T_CMD, T_CMD3) and e.get("name") == "publish":
            vals = e["values"]
            name = vals[1] if len(vals) > 1 else ""
            code = k["voice_publish_code"]
            ok = code == "NetStream.Publish.Start" and name in ("audio", "video", "av")
            if not ok and code == "NetStream.Publish.Start":
                code = "NetStream.Publish.BadName"
            c.status(m["stream"], code, "status" if ok else "error", "",
                     k["voice_details"] if ok else None)
            if ok:
                c.publishes[m["stream"]] = name
                if not getattr(c, "channel", None):
                    used = {x.channel for x in self.conns.values()
                            if getattr(x, "channel", None) and x.app_base == c.app_base}
                    c.channel = next((i for i in range(1, 16) if i not in used), 15)
                    c.flv = VoiceFlv(os.path.join(self.opt.dir or ".", "voice-%d.flv" % c.id))
            return True
        if t in (T_CMD, T_CMD3) and e.get("name") == "play":
            vals = e["values"]
            name = vals[1] if len(vals) > 1 else ""
            c.plays[m["stream"]] = name
            c.send(T_USER, struct.pack(">HI", 0, m["stream"]))
            code = k["play_code"]
            c.status(m["stream"], code, "status" if code.endswith(".Start") else "error")
            return True
        if t in (T_AUDIO, T_VIDEO):
            if not c.publishes:
                return True
            flv = getattr(c, "flv", None)
            if flv:
                flv.add(t, m["ts"], m["body"])
            if t == T_AUDIO:
                body = with_channel(m["body"], c.channel)
                for o in list(self.conns.values()):
                    if o is c or o.closed or o.app_base != c.app_base:
                        continue
                    for stream, name in o.plays.items():
                        if name == "webvoice":
                            o.send(T_AUDIO, body, stream, m["ts"], o.knobs["audio_csid"])
            return True
        return False

    def join_result(self, c, result, delay_ms, times):
        def fire():
            c.invoke("onJoinResult", 0, [None, result])
            self.log(c, "sent", name="onJoinResult", value=result)
            if times > 1:
                loop.call_later(delay_ms / 1000.0, self.join_result, c, result, 0, times - 1)
        loop = asyncio.get_event_loop()
        if delay_ms:
            loop.call_later(delay_ms / 1000.0, fire)
        else:
            fire()

    # -- balancer: GET /albcmd/ping?... answered with a PingResult element
    async def balancer(self, reader, writer):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
            writer.close()
            return
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split(" ")
        target = parts[1] if len(parts) > 1 else ""
        path, _, query = target.partition("?")
        fields = {}
        for kv in query.split("&") if query else []:
            key, _, val = kv.partition("=")
            fields[urllib.parse.unquote(key)] = urllib.parse.unquote(val)
        self.log(None, "alb", path=path, query=query, fields=fields, keys=list(fields))
        r = self.alb_replies.pop(0) if self.alb_replies else self.alb_default
        try:
            if r.get("delay_ms"):
                await asyncio.sleep(r["delay_ms"] / 1000.0)
            if r.get("close"):
                return
            if "body" in r:
                body = r["body"].encode()
            else:
                attrs = "".join(' %s="%s"' % (a, xml_escape(str(r[a]), {'"': "&quot;"}))
                                for a in ("result", "reason", "idcid", "connectsvr", "topsvr",
                                          "forcehttp") if a in r)
                body = ('<?xml version="1.0" encoding="utf-8"?>\n<PingResult%s/>\n' %
                        attrs).encode()
            status = r.get("status", 200)
            writer.write(("HTTP/1.1 %d %s\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n"
                          "Connection: close\r\n\r\n" % (status, "OK" if status == 200 else "Error",
                                                          len(body))).encode() + body)
            await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()

    async def play_voice(self, c, bodies, interval_ms, ts):
        """Remote-voice bodies (make_voice.py's lines) to c's "webvoice" play, paced."""
        stream = next((s for s, n in c.plays.items() if n == "webvoice"), next(iter(c.plays), 0))
        start = time.monotonic()
        for i, b in enumerate(bodies):
            if c.closed:
                return
            c.send(T_AUDIO, bytes.fromhex(b["hex"]), stream, ts + b.get("ts", i * interval_ms),
                   c.knobs["audio_csid"])
            if interval_ms:
                delay = start + (i + 1) * interval_ms / 1000.0 - time.monotonic()
                if delay > 0:
                    await asyncio.sleep(delay)
        self.log(c, "voice_done", count=len(bodies))

    def pub_of(self, c, stream):
        for key, pub in self.publishers.items():
            if pub["conn"] is c and (stream is None or pub["stream"] == stream):
                return pub
        return None

    def on_play(self, c, stream, name):
        k = c.knobs
        c.plays[stream] = name
        c.send(T_USER, struct.pack(">HI", 0, stream))
        code = k["play_code"]
        c.status(stream, code, "status" if code.endswith(".Start") else "error",
                 "Start live" if code.endswith(".Start") else "")
        if not code.endswith(".Start"):
            return
        c.send(T_DATA, notify_body("|RtmpSampleAccess", [True, True]), stream, 0,
               k["data_csid"])
        entry = [c, stream, False]
        self.players.setdefault((c.app_base, name), []).append(entry)
        pub = self.publishers.get((c.app_base, name))
        if pub:
            self.prime(entry, pub)

    def prime(self, entry, pub):
        c, stream, _ = entry
        k = c.knobs
        msgs = []
        if pub.get("meta"):
            msgs.append((k["data_csid"], T_DATA, stream, 0, pub["meta"], None))
        if pub.get("aseq"):
            msgs.append((k["audio_csid"], T_AUDIO, stream, pub["aseq"][0], pub["aseq"][1], None))
        if pub.get("vseq"):
            msgs.append((k["video_csid"], T_VIDEO, stream, pub["vseq"][0], pub["vseq"][1], None))
        if msgs:
            c.send_messages(msgs)

    def on_publish(self, c, stream, name):
        k = c.knobs
        code = k["publish_code"]
        ok = code == "NetStream.Publish.Start"
        key = (c.app_base, name)
        if ok and key in self.publishers and self.publishers[key]["conn"] is not c:
            code, ok = "NetStream.Publish.BadName", False
        c.status(stream, code, "status" if ok else "error", "", k["publish_details"] or None)
        if ok:
            c.publishes[stream] = name
            self.publishers[key] = {"conn": c, "stream": stream, "name": name, "video": False}
            for entry in self.players.get(key, []):
                entry[2] = False

    def end_publish(self, c, stream):
        name = c.publishes.pop(stream, None)
        if name is None:
            return
        key = (c.app_base, name)
        if self.publishers.get(key, {}).get("conn") is c:
            del self.publishers[key]
        for pc, pstream, _ in self.players.get(key, []):
            # Media still held for a batch goes before the end of the stream.
            self.flush(pc)
            pc.status(pstream, "NetStream.Play.UnpublishNotify", "status", "stream is unpublished")
            pc.send(T_USER, struct.pack(">HI", 1, pstream))

    def drop_roles(self, c):
        for stream in list(c.publishes):
            self.end_publish(c, stream)
        for key in list(self.players):
            self.players[key] = [p for p in self.players[key] if p[0] is not c]

    def relay(self, pub, mtype, ts, body):
        if not self.knobs["relay"]:
            return
        key = (pub["conn"].app_base, pub["name"])
        seq = is_seq_header(mtype, body)
        for entry in self.players.get(key, []):
            c, stream, started = entry
            if c.closed:
                continue
            k = c.knobs
            if mtype == T_DATA or seq:
                pass  # metadata and sequence headers reach every player at once
            elif not started:
                if mtype == T_VIDEO and is_key_frame(body):
                    entry[2] = True
                elif mtype == T_AUDIO and not pub["video"] and not pub.get("vseq"):
                    entry[2] = True
                else:
                    continue
            csid = {T_DATA: k["data_csid"], T_AUDIO: k["audio_csid"]}.get(mtype, k["video_csid"])
            msg = (csid, mtype, stream, ts, body, None)
            if k["batch_ms"]:
                held = self.pending.setdefault(c.id, [])
                held.append(msg)
                if len(held) == 1:
                    asyncio.get_event_loop().call_later(k["batch_ms"] / 1000.0, self.flush, c)
            else:
                c.send_messages([msg])

    def flush(self, c):
        msgs = self.pending.pop(c.id, [])
        if msgs:
            c.send_messages(msgs)

    # -- control
    def pick(self, spec):
        """Connections named by a control command's "conn"."""
        if spec in (None, "last"):
            live = [c for c in self.conns.values() if not c.closed]
            return live[-1:] if live else []
        if spec == "all":
            return [c for c in self.conns.values() if not c.closed]
        if spec == "players":
            return [c for c in self.conns.values() if c.plays and not c.closed]
        if spec == "publishers":
            return [c for c in self.conns.values() if c.publishes and not c.closed]
        c = self.conns.get(int(spec))
        return [c] if c and not c.closed else []

    def build(self, c, m):
        """One control-command message to (csid, type, stream, ts, body, fmt)."""
        kind = m.get("kind", "invoke")
        stream = m.get("stream")
        if stream is None:
            stream = next(iter(c.plays), 0) if kind in ("notify", "audio", "video") else 0
        if kind == "raw":
            return None
        if kind in ("invoke", "invoke3"):
            body = invoke_body(m["name"], m.get("tid", 0), m.get("values", []), kind == "invoke3")
        elif kind == "notify":
            body = notify_body(m["name"], m.get("values", []))
        elif "hex" in m:
            body = bytes.fromhex(m["hex"])
        elif kind in ("chunk_size", "ack", "window"):
            body = struct.pack(">I", m.get("value", 0) & 0xFFFFFFFF)
        elif kind == "peer_bw":
            body = struct.pack(">IB", m.get("value", 0), m.get("limit", 2))
        elif kind == "user_control":
            body = struct.pack(">H", m.get("event", 0)) + b"".join(
                struct.pack(">I", a) for a in m.get("args", []))
        else:
            body = b""
        mtype = m.get("type", TYPE_OF.get(kind, 0))
        k = c.knobs
        csid = m.get("csid")
        if csid is None:
            csid = {8: k["audio_csid"], 9: k["video_csid"], 18: k["data_csid"]}.get(
                mtype, 2 if mtype < 7 else k["cmd_csid"])
        return (csid, mtype, stream, m.get("ts", 0), body, m.get("fmt"))

    async def command(self, cmd):
        op = cmd.get("cmd")
        if isinstance(op, str) and op.startswith("ws_"):
            return await self.ws.command(cmd)
        if op == "set":
            knobs = {k: v for k, v in cmd.items() if k not in ("cmd", "conn")}
            unknown = [k for k in knobs if k not in DEFAULT_KNOBS and k != "listen"]
            if unknown:
                return {"ok": False, "error": "unknown knob %s" % ",".join(unknown)}
            if "listen" in knobs:
                await self.listen(bool(knobs.pop("listen")))
            if "conn" in cmd:
                for c in self.pick(cmd["conn"]):
                    c.knobs.update(knobs)
            else:
                self.knobs.update(knobs)
                for c in self.conns.values():
                    c.knobs.update(knobs)
                if "rcvbuf" in knobs:
                    self.apply_rcvbuf()
            return {"ok": True}
        if op == "alb":
            if "replies" in cmd:
                self.alb_replies = list(cmd["replies"])
            if "default" in cmd:
                self.alb_default = dict(cmd["default"])
            return {"ok": True}
        if op == "reset":
            if self.knobs["rcvbuf"]:
                await self.listen(False)  # a new listening socket: the kernel's own buffer
            self.knobs = dict(DEFAULT_KNOBS)
            self.alb_replies = []
            self.alb_default = {"result": "succeeded", "connectsvr": self.opt.host + ":1935"}
            self.triggers = []
            await self.listen(True)
            return {"ok": True}
        if op == "log":
            since = cmd.get("since", 0)
            match = cmd.get("match", {})
            return {"ok": True, "next": self.seq + 1,
                    "events": [e for e in self.events if e["seq"] >= since and matches(e, match)]}
        if op == "wait":
            since = cmd.get("since", 0)
            match = cmd.get("match", {})
            count = cmd.get("count", 1)
            got = [e for e in self.events if e["seq"] >= since and matches(e, match)]
            if len(got) >= count:
                return {"ok": True, "events": got}
            fut = asyncio.get_event_loop().create_future()
            w = (match, count, got, fut)
            self.waiters.append(w)
            try:
                got = await asyncio.wait_for(fut, cmd.get("timeout_ms", 5000) / 1000.0)
                return {"ok": True, "events": got}
            except asyncio.TimeoutError:
                return {"ok": False, "error": "timeout", "events": got}
            finally:
                self.waiters.remove(w)
        if op == "clear":
            self.events = []
            return {"ok": True}
        if op == "conns":
            return {"ok": True, "conns": [
                {"conn": c.id, "app": c.app, "plays": list(c.plays.items()),
                 "publishes": list(c.publishes.items()), "sent": c.sent,
                 "received": c.received, "channel": getattr(c, "channel", 0),
                 "flv": c.flv.path if getattr(c, "flv", None) else ""}
                for c in self.conns.values() if not c.closed]}
        if op == "voice":
            cs = self.pick(cmd.get("conn"))
            if not cs:
                return {"ok": False, "error": "no such connection"}
            with open(cmd["file"]) as f:
                bodies = [json.loads(line) for line in f if line.strip()]
            for c in cs:
                asyncio.get_event_loop().create_task(
                    self.play_voice(c, bodies, cmd.get("interval_ms", 60), cmd.get("ts", 0)))
            return {"ok": True, "count": len(bodies), "conns": [c.id for c in cs]}
        if op == "send":
            cs = self.pick(cmd.get("conn"))
            if not cs:
                return {"ok": False, "error": "no such connection"}
            for c in cs:
                msgs = []
                for m in cmd.get("messages", []):
                    if m.get("kind") == "raw":
                        if msgs:
                            c.send_messages(msgs, cmd.get("interleave"))
                            msgs = []
                        c.enqueue(bytes.fromhex(m["hex"]), split=False)
                    else:
                        msgs.append(self.build(c, m))
                if msgs:
                    c.send_messages(msgs, cmd.get("interleave"))
                if "chunk_size" in cmd:
                    c.out.chunk_size = cmd["chunk_size"]
            return {"ok": True, "conns": [c.id for c in cs]}
        if op == "drop":
            cs = self.pick(cmd.get("conn"))
            for c in cs:
                self.log(c, "drop", why="command")
                c.close()
            return {"ok": True, "conns": [c.id for c in cs]}
        if op == "stall":
            cs = self.pick(cmd.get("conn"))
            for c in cs:
                c.stall_until = time.monotonic() + cmd.get("ms", 1000) / 1000.0
            return {"ok": True, "conns": [c.id for c in cs]}
        if op == "on":
            self.triggers.append([cmd.get("match", {}), cmd.get("do", []),
                                  cmd.get("once", True)])
            return {"ok": True}
        if op == "quit":
            asyncio.get_event_loop().call_later(0.05, sys.exit, 0)
            return {"ok": True}
        return {"ok": False, "error": "unknown command %r" % op}

    async def control(self, reader, writer):
        while True:
            line = await reader.readline()
            if not line:
                break
            try:
                reply = await self.command(json.loads(line))
            except Exception as ex:
                reply = {"ok": False, "error": repr(ex)}
            writer.write((json.dumps(reply) + "\n").encode())
            await writer.drain()
        writer.close()


class WsSide:
    """The control channel: WebSocket texts on HOST:80, path "/morvex_websocket". Each open
    connection gets an id from the server's counter; every text received is logged as "ws_text"
    {"text"}, "open/" also as "ws_open" {"conf", "fields", "keys"}, "play/" as "ws_play",
    "send/" as "ws_cmd" {"data" (as received), "decoded" (percent-decoded)}."""

    def __init__(self, server):
        self.srv = server
        self.conns = {}      # id -> websocket
        self.watchers = []   # segment watchers (asyncio tasks)
        self.listener = None

    async def listen(self, on, port):
        import websockets
        if on and self.listener is None:
            self.listener = await websockets.serve(self.handler, self.srv.opt.host, port,
                                                   ping_interval=None, max_size=None)
        elif not on and self.listener is not None:
            self.listener.close()
            await self.listener.wait_closed()
            self.listener = None

    async def handler(self, ws, path=None):
        srv = self.srv
        path = path or getattr(ws, "path", "")
        cid = srv.next_id
        srv.next_id += 1
        self.conns[cid] = ws
        ws.knobs = dict(srv.knobs)
        srv.log(None, "ws_accept", ws=cid, path=path)
        why = "eof"
        try:
            if path != "/morvex_websocket":
                why = "bad path"
                await ws.close(1008, "bad path")
                return
            async for text in ws:
                if isinstance(text, bytes):
                    srv.log(None, "ws_binary", ws=cid, len=len(text))
                    continue
                srv.log(None, "ws_text", ws=cid, text=text)
                await self.on_text(cid, ws, text)
        except Exception as ex:  # closed by the peer or by a command
            why = type(ex).__name__
        finally:
            self.conns.pop(cid, None)
            srv.log(None, "ws_close", ws=cid, why=why)

    def join_text(self, ws, conf):
        j = ws.knobs["ws_join"]
        attrs = "".join(' %s="%s"' % (k, xml_escape(str(v).replace("{conf}", conf),
                                                     {'"': "&quot;"}))
                        for k, v in j.items())
        return '<module name="open"><JoinResult%s/></module>' % attrs

    async def on_text(self, cid, ws, text):
        srv = self.srv
        cmd, _, rest = text.partition("/")
        target, _, query = rest.partition("?")
        if cmd == "open":
            fields, keys = {}, []
            for kv in query.split("&") if query else []:
                k, _, v = kv.partition("=")
                k = urllib.parse.unquote_plus(k)
                fields[k] = urllib.parse.unquote_plus(v)
                keys.append(k)
            srv.log(None, "ws_open", ws=cid, conf=urllib.parse.unquote(target), fields=fields,
                    keys=keys, query=query)
            k = ws.knobs
            join = self.join_text(ws, urllib.parse.unquote(target)) if k["ws_join"] else None
            if k["ws_ok"] == "alone":
                await ws.send("websocketok")
            elif k["ws_ok"] == "inside":
                await ws.send("<x>websocketok</x>" + (join or ""))
            elif k["ws_ok"] == "none":
                await ws.send("<hello/>")
            if join is None or k["ws_ok"] in ("none", "never", "inside"):
                return
            if k["ws_join_delay_ms"]:
                await asyncio.sleep(k["ws_join_delay_ms"] / 1000.0)
            await ws.send(join)
            srv.log(None, "ws_sent", ws=cid, what="join")
            for t in k["ws_after_join"]:
                await ws.send(t)
        elif cmd == "play":
            srv.log(None, "ws_play", ws=cid, conf=target, query=query)
        elif cmd == "send":
            data = query.partition("&data=")[2]
            srv.log(None, "ws_cmd", ws=cid, conf=target, data=data,
                    decoded=urllib.parse.unquote_plus(data))

    def pick(self, spec):
        if spec in (None, "last"):
            return list(self.conns.items())[-1:]
        if spec == "all":
            return list(self.conns.items())
        return [(int(spec), self.conns[int(spec)])] if int(spec) in self.conns else []

    async def watch(self, cmd):
        """Announces each line of an ffmpeg segment list (csv: name,start,end) as a "record" of
        "recordfiles", with the file's size; "end" flushes the list and marks the last one
        "close"."""
        csv, folder = cmd["csv"], cmd["dir"]
        url = cmd.get("url", "")
        done = 0
        state = {"end": False}
        cmd["_state"] = state
        last = None
        while True:
            lines = []
            try:
                with open(csv) as f:
                    lines = [ln.strip() for ln in f if ln.strip()]
            except OSError:
                pass
            ending = state["end"]
            fresh = lines[done:]
            done = len(lines)
            for i, ln in enumerate(fresh):
                parts = ln.split(",")
                name = parts[0]
                dur = int(round((float(parts[2]) - float(parts[1])) * 1000)) if len(parts) > 2 else 0
                size = os.path.getsize(os.path.join(folder, name))
                status = "close" if ending and i == len(fresh) - 1 else ""
                last = (name, dur, size)
                await self.announce(cmd, url, [(name, dur, size, status)])
            if ending:
                if not fresh and last:
                    await self.announce(cmd, url, [(last[0], last[1], last[2], "close")])
                return
            await asyncio.sleep(cmd.get("poll_ms", 50) / 1000.0)

    async def announce(self, cmd, url, records):
        recs = "".join('<record name="%s" duration="%d" newstream="0" status="%s" filesize="%d"/>'
                       % (xml_escape(n), d, st, sz) for n, d, sz, st in records)
        text = ('<module name="recordfiles"><recordfiles totaltime="0" segduration="2000" '
                'url="%s" backurl="">%s</recordfiles></module>' % (xml_escape(url), recs))
        for cid, ws in self.pick(cmd.get("conn", "last")):
            try:
                await ws.send(text)
            except Exception:
                pass
        self.srv.log(None, "ws_records", names=[r[0] for r in records],
                     status=[r[3] for r in records])

    async def command(self, cmd):
        op = cmd["cmd"]
        if op == "ws_send":
            cs = self.pick(cmd.get("conn"))
            if not cs:
                return {"ok": False, "error": "no such connection"}
            for cid, ws in cs:
                for t in cmd.get("texts", [cmd.get("text", "")]):
                    await ws.send(t)
            return {"ok": True, "conns": [c for c, _ in cs]}
        if op == "ws_drop":
            cs = self.pick(cmd.get("conn"))
            for cid, ws in cs:
                self.srv.log(None, "ws_drop", ws=cid)
                ws.transport.abort() if cmd.get("abort", True) else await ws.close()
            return {"ok": True, "conns": [c for c, _ in cs]}
        if op == "ws_listen":
            await self.listen(bool(cmd.get("on", True)), self.srv.opt.ws_port)
            return {"ok": True}
        if op == "ws_segments":
            w = dict(cmd)
            task = asyncio.get_event_loop().create_task(self.watch(w))
            self.watchers.append((w, task))
            return {"ok": True}
        if op == "ws_segments_end":
            for w, task in self.watchers:
                if "_state" in w:
                    w["_state"]["end"] = True
            for w, task in self.watchers:
                try:
                    await asyncio.wait_for(task, 10)
                except Exception:
                    pass
            self.watchers = []
            return {"ok": True}
        return {"ok": False, "error": "unknown command %r" % op}


def lookup(e, key):
    cur = e
    for part in key.split("."):
        if isinstance(cur, dict) and part in cur:
            cur = cur[part]
        elif isinstance(cur, list) and part.isdigit() and int(part) < len(cur):
            cur = cur[int(part)]
        else:
            return KeyError
    return cur


def matches(e, match):
    """Every key of `match` (dotted paths into lists and objects) equals the event's value; a
    list of values matches any of them."""
    for k, want in match.items():
        got = lookup(e, k)
        if got is KeyError:
            return False
        if isinstance(want, list) and not isinstance(got, list):
            if got not in want:
                return False
        elif got != want:
            return False
    return True


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--rtmp-port", type=int, default=1935)
    ap.add_argument("--control-port", type=int, default=1940)
    ap.add_argument("--alb-port", type=int, default=8090)
    ap.add_argument("--dir", default="")
    ap.add_argument("--ws-port", type=int, default=80)
    opt = ap.parse_args()
    srv = Server(opt)
    await srv.listen(True)
    srv.ws = WsSide(srv)  # listens on "ws_listen": HOST:80 may be the pages' web server
    await asyncio.start_server(srv.balancer, opt.host, opt.alb_port, reuse_address=True)
    ctl = await asyncio.start_server(srv.control, opt.host, opt.control_port, reuse_address=True)
    async with ctl:
        await ctl.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except (KeyboardInterrupt, SystemExit):
        pass
