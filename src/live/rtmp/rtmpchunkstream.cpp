/*
 * Turns received bytes into RTMP messages and outgoing messages into RTMP chunks, with separate
 * state for each direction. Incoming bytes pass from Parse to ParseChunk, which gathers payload in
 * one packet per chunk stream id and hands finished messages through Dispatch to the sink.
 * Outgoing messages pass through SendData, which builds one block of chunks, to SendBlock, which
 * holds back what the transport could not take until OnSend. Both directions remember the last
 * header per chunk stream id, because later chunks omit unchanged fields; a chunk lost or
 * reordered would corrupt what follows it.
 */
#include "live/rtmp/rtmpchunkstream.h"

#include <algorithm>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "live/rtmp/rtmppdu.h"
#include "media/flashstream.h"
#include "net/transport/netinterface.h"

namespace {

// Indexed by the two-bit header format: a full header has 11 bytes, format 1 drops the stream id,
// format 2 keeps only the timestamp and format 3 has none.
constexpr uint8_t kMessageHeaderLen[4] = {11, 7, 3, 0};

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// A package of one block is parsed in place; a chain is first joined, because a chunk may straddle
// two of its blocks.
RvResult CRtmpChunkReader::Parse(CDataPackage& data) {
    if (!data.GetNext())
        return Parse(reinterpret_cast<const uint8_t*>(data.GetTopLevelReadPtr()),
                     data.GetTopLevelLength());
    std::string flat = data.FlattenPackage();
    return Parse(reinterpret_cast<const uint8_t*>(flat.data()), uint32_t(flat.size()));
}

// Two paths lead to ParseAll. With an empty m_buf the caller's bytes are read directly; otherwise
// they are appended first, so that a chunk split between calls is contiguous again.
RvResult CRtmpChunkReader::Parse(const uint8_t* data, uint32_t len) {
    uint32_t used = 0;
    RvResult rv;
    if (m_buf.empty()) {
        // Nothing left over: parse the block where it lies and keep only its tail.
        rv = ParseAll(data, len, used);
        if (rv == RV_ERROR_PARTIAL_DATA && used < len)
            m_buf.assign(reinterpret_cast<const char*>(data) + used, len - used);
        return rv;
    }
    m_buf.append(reinterpret_cast<const char*>(data), len);
    rv = ParseAll(reinterpret_cast<const uint8_t*>(m_buf.data()), uint32_t(m_buf.size()), used);
    // Only a wait for more bytes keeps the unread tail. After another error the chunk boundary is
    // no longer known, so the buffered bytes are discarded.
    if (rv == RV_ERROR_PARTIAL_DATA)
        m_buf.erase(0, used);
    else
        m_buf.clear();
    return rv;
}

RvResult CRtmpChunkReader::ParseAll(const uint8_t* p, uint32_t len, uint32_t& used) {
    // The loop ends only on a failing result, and RV_ERROR_PARTIAL_DATA is the ordinary one, also
    // when no bytes are left. used then points at the first chunk that is not whole.
    for (;;) {
        uint32_t n = 0;
        RvResult rv = ParseChunk(p + used, len - used, n);
        if (RV_FAILED(rv))
            return rv;
        used += n;
    }
}

// A chunk that is not whole is parsed again from its first byte on the next call. For that reason
// no member is changed until every length check has passed.
RvResult CRtmpChunkReader::ParseChunk(const uint8_t* p, uint32_t avail, uint32_t& used) {
    if (avail < 1)
        return RV_ERROR_PARTIAL_DATA;
    const uint8_t low = p[0] & 0x3F;
    // The low six bits give ids 2 to 63 directly; 0 announces one more id byte and 1 announces
    // two.
    const uint32_t basicLen = low == 0 ? 2 : low == 1 ? 3 : 1;
    if (avail < basicLen)
        return RV_ERROR_PARTIAL_DATA;
    const HeaderType format = HeaderType(p[0] >> 6);
    // The long forms start at 64, and the three-byte form has its low byte first: 01 00 01 gives 0
    // + 1 * 256 + 64 = 320.
    const uint32_t csid = low == 0   ? uint32_t(p[1]) + 64
                          : low == 1 ? uint32_t(p[1]) + uint32_t(p[2]) * 256 + 64
                                     : low;
    auto it = m_packets.find(csid);
    CRtmpPacket* packet = it == m_packets.end() ? nullptr : it->second.Get();
    // Formats 2 and 3 take the message length and type from the previous header, so on a chunk
    // stream not seen before they cannot be interpreted.
    if (!packet && format >= RTMP_HEADER_TIME_ONLY) {
        MX_WARNING_TRACE(
            "CRtmpClientSession::GetHeaderType can't find the last header, nChannel=" << csid);
        return RV_ERROR_WRONG_STATUS;
    }

    // The header as the previous one on this stream leaves it, then what this chunk carries.
    CRtmpHeader header(format, csid);
    if (packet) {
        const CRtmpHeader& last = packet->GetHeader();
        header.SetStreamId(last.GetStreamId());
        if (format >= RTMP_HEADER_TIME_ONLY) {
            header.SetBodySize(last.GetBodySize());
            header.SetObjectType(last.GetObjectType());
        }
        if (format == RTMP_HEADER_NONE_MORE) {
            header.SetTimestamp(last.GetTimestamp());
            header.SetExtended(last.IsExtended());
        }
    }
    uint32_t off = basicLen;
    if (format != RTMP_HEADER_NONE_MORE) {
        const uint32_t mlen = kMessageHeaderLen[format];
        if (avail < off + mlen)
            return RV_ERROR_PARTIAL_DATA;
        // The three timestamp bytes are checked before decoding, because the marker value means
        // four more bytes follow the header. A full header then takes 11 + 4 = 15 bytes, and all
        // must be present before Decode runs.
        const bool extended = (uint32_t(p[off]) << 16 | uint32_t(p[off + 1]) << 8 | p[off + 2]) ==
                              kRtmpExtendedTimestamp;
        const uint32_t hlen = mlen + (extended ? 4 : 0);
        if (avail < off + hlen)
            return RV_ERROR_PARTIAL_DATA;
        // The view covers exactly the header bytes and does not own them.
        CDataPackage bytes(hlen, p + off, CDataPackage::DONT_DELETE, hlen);
        CFlashStream stream(bytes, 0);
        RvResult rv = header.Decode(stream);
        if (RV_FAILED(rv))
            return rv;
        off += hlen;
    }

    // Payload bytes already gathered for the unfinished message on this chunk stream; 0 means that
    // this chunk starts a message.
    uint32_t held = packet ? packet->GetDataLen() : 0;
    if (format == RTMP_HEADER_NONE_MORE && header.IsExtended()) {
        // Every format-3 chunk of a message with an extended timestamp repeats it.
        if (avail < off + 4)
            return RV_ERROR_PARTIAL_DATA;
        // At the start of a message the repeated field supplies the timestamp. In later chunks it
        // is only skipped, but it must be skipped, or its four bytes would be taken for payload.
        if (held == 0)
            header.SetTimestamp(ReadU32(p + off));
        off += 4;
    }
    bool dropHeld = false;
    if (held > header.GetBodySize()) {
        // A new header shorter than what this stream holds: the partial message is lost.
        dropHeld = true;
        held = 0;
    }
    // A 300-byte message at chunk size 128 arrives as 128, 128 and 44 bytes. The subtraction
    // cannot wrap, because held was set to 0 above if it exceeded the body size.
    const uint32_t n = std::min(header.GetBodySize() - held, m_chunkSize);
    if (avail < off + n)
        return RV_ERROR_PARTIAL_DATA;
    const bool completes = held + n >= header.GetBodySize();
    // The limit applies only to chunks that leave their message unfinished. A message that fits
    // into one chunk is never counted in m_pending.
    if (!completes && m_pending + n > kRtmpMaxPendingBytes) {
        MX_WARNING_TRACE("CRtmpChunkReader, unfinished messages over " << kRtmpMaxPendingBytes
                                                                       << " bytes");
        return RV_ERROR_WRONG_STATUS;
    }

    // The chunk is whole: from here on it is consumed.
    used = off + n;
    // Dropping waits until here because an incomplete chunk returns earlier and will be parsed
    // again. The log line needs the old length, so it precedes Drop.
    if (dropHeld) {
        MX_WARNING_TRACE("CRtmpChunkReader, header below the bytes held, channelid="
                         << csid << ", held=" << packet->GetDataLen()
                         << ", len=" << header.GetBodySize());
        Drop(*packet);
    }
    // The map entry holds a reference to the new packet, which keeps the raw pointer valid after
    // fresh has been moved from.
    if (!packet) {
        CSmartPointer<CRtmpPacket> fresh(CRtmpPacket::NewRtmpPacket(header, RTMP_OBJECT_NONE));
        packet = fresh.Get();
        m_packets.emplace(csid, std::move(fresh));
    } else {
        // The merged header becomes the one that the next chunk on this id inherits from.
        packet->SetHeader(header);
    }
    RvResult rv = packet->AddData(p + off, n);
    // AddData reports partial data while the message is unfinished. For the reader that is a chunk
    // handled well, so RV_OK lets the loop go on.
    if (rv == RV_ERROR_PARTIAL_DATA) {
        m_pending += n;
        return RV_OK;
    }
    // Only the earlier chunks were counted, never the completing one. For the 300-byte example
    // m_pending rose by 128 twice and now falls by 256.
    m_pending -= held;
    if (RV_SUCCEEDED(rv))
        return Dispatch(*packet);
    MX_WARNING_TRACE("CRtmpClientSession::ParsePackage, rv=" << rv);
    // The chunk's boundaries are still known, so a message that could not be taken is dropped
    // alone and parsing continues.
    packet->ResetData();
    return RV_OK;
}

// The length has to be read before ResetData empties the packet, or m_pending would keep bytes
// nobody holds.
void CRtmpChunkReader::Drop(CRtmpPacket& packet) {
    m_pending -= packet.GetDataLen();
    packet.ResetData();
}

// Hands one finished message to the sink and empties its packet, whose header stays for the chunks
// to come. The extra reference keeps the packet alive during the callback.
RvResult CRtmpChunkReader::Dispatch(CRtmpPacket& packet) {
    CSmartPointer<CRtmpPacket> hold(&packet);
    CRtmpHeader header = packet.GetHeader();
    // The packet's own header has the format of its last chunk, often 3. The sink needs the first
    // chunk's format to tell an absolute timestamp from an advance.
    header.SetHeaderType(packet.GetFirstFormat());
    const uint8_t type = header.GetObjectType();
    RvResult rv = RV_OK;
    if (type == RTMP_OBJECT_AUDIO || type == RTMP_OBJECT_VIDEO) {
        const std::string& bytes = packet.GetData();
        // The body points into the packet's bytes, so the packet is reset only after the sink
        // returns, and the sink may use the body only during the call.
        CDataPackage body(uint32_t(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                          uint32_t(bytes.size()));
        rv = m_sink->OnRtmpMedia(header, body);
        packet.ResetData();
    } else {
        // The PDU is built from the packet's data and therefore fetched before the reset. A
        // message that yields no PDU is passed over without an error.
        CSmartPointer<CRtmpPduBase> pdu(packet.GetPdu());
        packet.ResetData();
        if (pdu.Get())
            rv = m_sink->OnRtmpPdu(header, *pdu.Get());
    }
    // Partial data from a sink would look like a wait for more bytes: the chunk would stay in the
    // buffer and be dispatched twice.
    return rv == RV_ERROR_PARTIAL_DATA ? RV_OK : rv;
}

// Callable from within a sink callback: ParseChunk reads m_chunkSize anew for each chunk, so the
// size holds from the very next chunk, even within the same received block.
uint32_t CRtmpChunkReader::SetRecvChunkSize(uint32_t requested) {
    if (requested == 0 || (requested & 0x80000000u)) {
        MX_WARNING_TRACE("CRtmpClientSession::HandleChunk, ignored chunk size=" << requested);
        return 0;
    }
    m_chunkSize = std::min(requested, kRtmpMaxChunkSize);
    MX_INFO_TRACE("CRtmpClientSession::HandleChunk, m_dwRecvChunkSize=" << m_chunkSize);
    return m_chunkSize;
}

CRtmpChunkWriter::~CRtmpChunkWriter() {
    if (m_backlog)
        m_backlog->DestroyPackage();
}

// Picks the shortest header the peer can complete from the previous message on csid. Ids up to 4
// get a full header each time, as does a change of message stream.
CRtmpHeader CRtmpChunkWriter::GetSendHeader(uint32_t csid, uint32_t timestamp, uint32_t length,
                                            uint8_t type, uint32_t streamId) const {
    HeaderType format = RTMP_HEADER_FULL;
    auto it = m_lastHeaders.find(csid);
    if (it != m_lastHeaders.end() && csid > 4 && it->second.GetStreamId() == streamId) {
        const CRtmpHeader& last = it->second;
        format = RTMP_HEADER_NO_STREAM;
        if (last.GetObjectType() == type && last.GetBodySize() == length) {
            format = RTMP_HEADER_TIME_ONLY;
            // For media the timestamp is already an advance, so two audio messages of equal
            // length, both 20 after their predecessor, let the second go out as format 3.
            if (last.GetTimestamp() == timestamp)
                format = RTMP_HEADER_NONE_MORE;
        }
    }
    CRtmpHeader header(format, csid);
    header.SetTimestamp(timestamp);
    header.SetBodySize(length);
    header.SetObjectType(type);
    header.SetStreamId(streamId);
    return header;
}

RvResult CRtmpChunkWriter::SendData(uint8_t type, const uint8_t* data, uint32_t len, uint32_t csid,
                                    uint32_t timestamp, uint32_t streamId, bool queue) {
    if (!m_transport)
        return RV_ERROR_WRONG_STATUS;
    // Refusing before a header is built leaves m_lastHeaders matching what the peer will see.
    if (m_backlog && !queue)
        return RV_ERROR_PARTIAL_DATA;
    CRtmpHeader header = GetSendHeader(csid, timestamp, len, type, streamId);

    // A continuation chunk's header: format 3, the id, and the extended timestamp again.
    uint8_t cont[7];
    uint32_t contLen = 0;
    // Id 6 gives the single byte C6. Ids 64 to 319 take two bytes and larger ones three, so with
    // the extended timestamp the header is at most 3 + 4 = 7 bytes, the size of cont.
    cont[contLen++] = uint8_t(0xC0 | (csid < 64 ? csid : csid < 320 ? 0 : 1));
    if (csid >= 64) {
        cont[contLen++] = uint8_t((csid - 64) & 0xFF);
        if (csid >= 320)
            cont[contLen++] = uint8_t((csid - 64) >> 8);
    }
    if (header.IsExtended()) {
        for (int shift = 24; shift >= 0; shift -= 8) cont[contLen++] = uint8_t(timestamp >> shift);
    }
    // Rounds up: 300 bytes at 128 give (300 + 127) / 128 = 3 pieces and two continuation headers.
    // An empty body counts as one piece, which keeps pieces - 1 from wrapping.
    const uint32_t pieces = len ? (len + m_chunkSize - 1) / m_chunkSize : 1;
    const uint32_t total = header.GetEncodeLength() + len + (pieces - 1) * contLen;
    CDataPackage block(total, nullptr, 0, 0);
    {
        CFlashStream stream(block, 0);
        RvResult rv = header.Encode(stream);
        if (RV_FAILED(rv))
            return rv;
    }
    for (uint32_t off = 0, i = 0; off < len; ++i) {
        const uint32_t n = std::min(m_chunkSize, len - off);
        // The first piece follows the header encoded above; each later one needs its own
        // continuation header.
        if (i > 0)
            block.Write(cont, contLen);
        block.Write(data + off, n);
        off += n;
    }
    RvResult rv = SendBlock(block, queue);
    // Later headers are shortened against this one, so it is stored only for a message that was
    // sent or kept.
    if (RV_SUCCEEDED(rv))
        m_lastHeaders[csid] = header;
    return rv;
}

// Nothing may overtake a waiting backlog, since the receiver would find foreign bytes in the
// middle of a chunk.
RvResult CRtmpChunkWriter::SendBlock(CDataPackage& block, bool queue) {
    if (m_backlog) {
        if (!queue)
            return RV_ERROR_PARTIAL_DATA;
        CDataPackage* copy = block.DuplicatePackage();
        if (!copy)
            return RV_ERROR_OUT_OF_MEMORY;
        m_backlog->Append(copy);
        return RV_OK;
    }
    RvResult rv = m_transport->SendData(block);
    // A block taken in part must be completed even if queue is false. The remainder becomes the
    // backlog and the caller gets RV_OK, because the message is now committed.
    if (rv != RV_ERROR_PARTIAL_DATA)
        return rv;
    // The transport took what it could; the rest goes out whole on OnSend.
    m_backlog = block.DuplicatePackage();
    return m_backlog ? RV_OK : RV_ERROR_OUT_OF_MEMORY;
}

RvResult CRtmpChunkWriter::OnSend() {
    if (!m_backlog || !m_transport)
        return RV_OK;
    RvResult rv = m_transport->SendData(*m_backlog);
    // Still not everything went out. The package returned by ReclaimGarbage replaces the old head,
    // which must not be used any more.
    if (rv == RV_ERROR_PARTIAL_DATA) {
        m_backlog = m_backlog->ReclaimGarbage();
        return rv;
    }
    // Any other result, a failure included, ends the backlog, and the next message goes straight
    // to the transport.
    m_backlog->DestroyPackage();
    m_backlog = nullptr;
    return rv;
}

// Encodes the body, then sends it with queue set, so a command waits behind a backlog where media
// would be refused.
RvResult CRtmpChunkWriter::SendPdu(CRtmpPduBase& pdu, uint32_t csid, uint32_t timestamp,
                                   uint32_t streamId) {
    const uint32_t len = pdu.GetLength();
    CDataPackage body(len ? len : 1, nullptr, 0, 0);
    CFlashStream stream(body, 0);
    RvResult rv = pdu.Encode(stream);
    if (RV_FAILED(rv))
        return rv;
    return SendData(pdu.GetType(), reinterpret_cast<const uint8_t*>(body.GetTopLevelReadPtr()),
                    body.GetTopLevelLength(), csid, timestamp, streamId, true);
}

RvResult CRtmpChunkWriter::SetSendChunkSize(uint32_t n) {
    if (n == 0 || (n & 0x80000000u))
        return RV_ERROR_INVALID_ARG;
    n = std::min(n, kRtmpMaxChunkSize);
    CRtmpChunkSize pdu(n);
    // The announcement itself is still cut at the old size. m_chunkSize changes only afterwards,
    // so the peer learns the new size before it meets a chunk cut that way.
    RvResult rv = SendPdu(pdu, 2, 0, 0);
    if (RV_SUCCEEDED(rv))
        m_chunkSize = n;
    return rv;
}

RvResult CRtmpChunkWriter::SendAVData(CDataPackage& data, uint32_t timestamp, bool isAudio,
                                      uint32_t streamId) {
    // Audio and video each have their own clock, and the references select the one to read and
    // advance.
    uint32_t& last = isAudio ? m_lastAudioTs : m_lastVideoTs;
    bool& sent = isAudio ? m_sentAudio : m_sentVideo;
    // Timestamps 1000, 1020, 1010 and 1040 go out as 0, 20, 0 and 20, since a step back neither
    // sends a negative advance nor moves the clock. If 1020 is refused, a following 1040 carries
    // 40.
    const uint32_t delta = sent && timestamp > last ? timestamp - last : 0;
    // On message stream 1 audio uses id 6 and video 7, both above 4, so their headers can be
    // shortened.
    const uint32_t csid = ((isAudio ? 2u : 3u) | streamId << 2) & 0xFF;
    // Declared outside the branch because bytes may point into it until SendData has returned.
    std::string flat;
    const uint8_t* bytes;
    uint32_t len;
    if (!data.GetNext()) {
        bytes = reinterpret_cast<const uint8_t*>(data.GetTopLevelReadPtr());
        len = data.GetTopLevelLength();
    } else {
        flat = data.FlattenPackage();
        bytes = reinterpret_cast<const uint8_t*>(flat.data());
        len = uint32_t(flat.size());
    }
    RvResult rv = SendData(isAudio ? RTMP_OBJECT_AUDIO : RTMP_OBJECT_VIDEO, bytes, len, csid, delta,
                           streamId, false);
    if (RV_SUCCEEDED(rv)) {
        // A message refused leaves the clock where the peer has it.
        if (!sent || timestamp > last)
            last = timestamp;
        sent = true;
    }
    return rv;
}
