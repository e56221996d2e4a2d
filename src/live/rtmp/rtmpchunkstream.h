// The RTMP chunk stream in both directions: the reader gathers messages from received bytes,
// the writer cuts messages into chunks and keeps what the transport could not take yet.
// Both live on the session's thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/buffer/refctl.h"
#include "base/rvresult.h"
#include "live/rtmp/rtmpheader.h"
#include "live/rtmp/rtmppacket.h"

class CDataPackage;
class CRtmpPduBase;
class ITransport;

// Bytes of unfinished messages, over all chunk streams, that a reader holds at most.
constexpr uint32_t kRtmpMaxPendingBytes = 32u << 20;
// The largest chunk size taken from a peer: its 24-bit message length bounds any chunk.
constexpr uint32_t kRtmpMaxChunkSize = 0xFFFFFF;
constexpr uint32_t kRtmpDefaultChunkSize = 128;

class IRtmpChunkReaderSink {
public:
    // A complete message; the header carries the format of its first chunk. A result other
    // than 0 ends the parse and comes back from Parse.
    virtual RvResult OnRtmpMedia(const CRtmpHeader& header, CDataPackage& body) = 0;
    virtual RvResult OnRtmpPdu(const CRtmpHeader& header, CRtmpPduBase& pdu) = 0;
    virtual ~IRtmpChunkReaderSink() = default;
};

class CRtmpChunkReader {
public:
    explicit CRtmpChunkReader(IRtmpChunkReaderSink* sink) : m_sink(sink) {}
    CRtmpChunkReader(const CRtmpChunkReader&) = delete;
    CRtmpChunkReader& operator=(const CRtmpChunkReader&) = delete;

    // Handles every whole chunk; the rest waits for the next call. RV_ERROR_PARTIAL_DATA when it
    // waits for more; RV_ERROR_WRONG_STATUS when the chunk stream cannot go on; or what the sink
    // returned.
    RvResult Parse(const uint8_t* data, uint32_t len);
    RvResult Parse(CDataPackage& data);

    // A peer's Set Chunk Size: 0 and values with the top bit set are ignored (0 comes back),
    // larger ones are taken as kRtmpMaxChunkSize. Returns the size applied.
    uint32_t SetRecvChunkSize(uint32_t requested);
    uint32_t GetRecvChunkSize() const { return m_chunkSize; }
    uint32_t GetPendingBytes() const { return m_pending; }

private:
    // One chunk from p: 0 with `used` set, RV_ERROR_PARTIAL_DATA when more bytes are needed, else
    // an error.
    RvResult ParseChunk(const uint8_t* p, uint32_t avail, uint32_t& used);
    RvResult ParseAll(const uint8_t* p, uint32_t len, uint32_t& used);
    RvResult Dispatch(CRtmpPacket& packet);
    void Drop(CRtmpPacket& packet);

    IRtmpChunkReaderSink* m_sink;
    std::string m_buf;  // bytes of a chunk not yet whole
    uint32_t m_chunkSize = kRtmpDefaultChunkSize;
    uint32_t m_pending = 0;  // bytes held by unfinished messages
    // Keyed by the full chunk stream id: ids 256 apart are different streams.
    std::unordered_map<uint32_t, CSmartPointer<CRtmpPacket>> m_packets;
};

class CRtmpChunkWriter {
public:
    CRtmpChunkWriter() = default;
    ~CRtmpChunkWriter();
    CRtmpChunkWriter(const CRtmpChunkWriter&) = delete;
    CRtmpChunkWriter& operator=(const CRtmpChunkWriter&) = delete;

    void SetTransport(ITransport* transport) { m_transport = transport; }
    // Sends Set Chunk Size (chunk stream 2) and cuts later messages at n.
    RvResult SetSendChunkSize(uint32_t n);
    uint32_t GetSendChunkSize() const { return m_chunkSize; }

    // The header the next message on csid would get; nothing is stored.
    CRtmpHeader GetSendHeader(uint32_t csid, uint32_t timestamp, uint32_t length, uint8_t type,
                              uint32_t streamId) const;
    // One message as one block. queue set: kept behind the backlog; clear: refused with
    // RV_ERROR_PARTIAL_DATA while a backlog waits. 0 when taken or kept; the chunk stream's header
    // state moves only then. RV_ERROR_WRONG_STATUS without a transport.
    RvResult SendData(uint8_t type, const uint8_t* data, uint32_t len, uint32_t csid,
                      uint32_t timestamp, uint32_t streamId, bool queue);
    // Bytes outside the chunk stream (the handshake), queued like a body.
    RvResult SendRaw(CDataPackage& block) {
        return m_transport ? SendBlock(block, true) : RV_ERROR_WRONG_STATUS;
    }
    // A body, always queued.
    RvResult SendPdu(CRtmpPduBase& pdu, uint32_t csid, uint32_t timestamp, uint32_t streamId);
    // Media on message stream streamId; the timestamp field is the advance over the last
    // message of the same kind that went out. Unqueued.
    RvResult SendAVData(CDataPackage& data, uint32_t timestamp, bool isAudio, uint32_t streamId);
    // The transport can take data again: the backlog goes out.
    RvResult OnSend();
    bool HasBacklog() const { return m_backlog != nullptr; }
    uint32_t GetLastAudioTimestamp() const { return m_lastAudioTs; }
    uint32_t GetLastVideoTimestamp() const { return m_lastVideoTs; }

private:
    RvResult SendBlock(CDataPackage& block, bool queue);

    ITransport* m_transport = nullptr;  // not owned
    uint32_t m_chunkSize = kRtmpDefaultChunkSize;
    std::unordered_map<uint32_t, CRtmpHeader> m_lastHeaders;
    CDataPackage* m_backlog = nullptr;  // duplicated chain, owned
    uint32_t m_lastAudioTs = 0;
    uint32_t m_lastVideoTs = 0;
    bool m_sentAudio = false;
    bool m_sentVideo = false;
};
