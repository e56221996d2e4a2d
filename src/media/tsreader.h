// MPEG-2 transport-stream demultiplexer: H.264 NAL-unit runs and AAC/MP3 PES payloads with
// their PTS, from a file or bytes in memory, complete or still growing. Used on one thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/file/ucfilesimple.h"
#include "base/rvresult.h"
#include "media/tscommon.h"

class CBlobData;
class CPackageFile;
class CWindowFile;

class CTSReader {
public:
    // The results of mpegts_read_packet besides 0.
    static constexpr int kEnd = -1;       // the end of a finished input, nothing pending
    static constexpr int kNeedMore = -2;  // call again once the input has grown

    CTSReader();
    ~CTSReader();
    CTSReader(const CTSReader&) = delete;
    CTSReader& operator=(const CTSReader&) = delete;

    // source is a path, or with inMemory set the stream's bytes. finished 0: more will come.
    RvResult Init(const std::string& source, uint8_t inMemory, uint8_t finished);
    // Reads until at least one unit is complete and appends the new units in order: 0, kEnd,
    // kNeedMore, or a failure of the input.
    int mpegts_read_packet(std::list<CSmartPointer<CTsTag>>& units);
    // A growing input: takeNew replaces the path or bytes (pass the longer bytes), markFinished
    // completes it; the input is reopened where reading stopped.
    RvResult Finished(const std::string& source, uint8_t takeNew, uint8_t markFinished);
    void Close();

    struct SectionHeader {
        uint8_t tid;
        uint16_t id;
        uint8_t version;
        uint8_t sec_num;
        uint8_t last_sec_num;
    };

    struct PESContext {
        int pid = 0;
        int pcr_pid = -1;
        int stream_type = 0;
        int codec = 0;
        int kind = 0;  // video 0, audio 1, subtitle 3
        int state = 4;
        uint32_t data_index = 0;
        uint32_t total_size = 0;
        uint32_t pes_header_size = 0;
        int64_t pts = kTsNoTimeStamp;
        int64_t dts = kTsNoTimeStamp;
        uint8_t header[264];
        // The payload, in storage that the emitted units go on sharing; null while none.
        CBlobData* buffer = nullptr;
        uint32_t capacity = 0;
        uint32_t last_size = 0;  // the last payload's size, to size unbounded ones
        ~PESContext();
    };

    struct Filter {
        int pid = 0;
        int last_cc = -1;
        int type = 0;  // MPEGTS_SECTION or MPEGTS_PES
        // section state
        std::unique_ptr<uint8_t[]> section_buf;
        uint32_t section_index = 0;
        int section_h_size = -1;
        bool end_of_section_reached = false;
        bool check_crc = false;
        // PES state
        std::unique_ptr<PESContext> pes;
    };

    struct Program {
        uint32_t id;
        uint32_t nb_pids;
        uint32_t pids[64];
    };

private:
    int mpegts_read_header();
    int get_packet_size(const uint8_t* buf, uint32_t size);
    int read_packet(const uint8_t*& packet, uint8_t* buf);
    int read_any_packet(const uint8_t*& packet, uint8_t* buf);
    const uint8_t* NextBytes(uint32_t len, uint8_t* buf);
    int mpegts_resync();
    int reopen();
    int handle_packets(std::list<CSmartPointer<CTsTag>>& units);
    int handle_packet(const uint8_t* packet, std::list<CSmartPointer<CTsTag>>& units);
    Filter* open_section_filter(int pid);
    Filter* add_pes_stream(int pid, int pcr_pid);
    void close_filter(int pid);
    void write_section_data(Filter* filter, const uint8_t* buf, uint32_t len, bool is_start);
    void section_callback(Filter* filter, const uint8_t* section, uint32_t len);
    void pat_cb(Filter* filter, const uint8_t* section, uint32_t len);
    void pmt_cb(Filter* filter, const uint8_t* section, uint32_t len);
    void sdt_cb(const uint8_t* section, uint32_t len);
    int pes_callback(Filter* filter, const uint8_t* buf, uint32_t len, bool is_start,
                     std::list<CSmartPointer<CTsTag>>& units);
    void pes_parse(PESContext* pes, const uint8_t* buf, uint32_t len, bool is_start,
                   std::list<CSmartPointer<CTsTag>>& units);
    void append_payload(PESContext* pes, const uint8_t* p, uint32_t left,
                        std::list<CSmartPointer<CTsTag>>& units);
    void new_pes_packet(PESContext* pes, std::list<CSmartPointer<CTsTag>>& units);
    void handle_video(PESContext* pes, CBlobData* blob, std::list<CSmartPointer<CTsTag>>& units);
    static bool reserve_payload(PESContext* pes, uint32_t size);
    Program* get_program(uint32_t id);
    void add_pid_to_program(Program* program, uint32_t pid);
    int64_t tell();

    CSmartPointer<IUCFile> m_file;
    CPackageFile* m_memFile = nullptr;  // m_file when the input is held in memory
    CWindowFile* m_window = nullptr;    // m_file when it is read in place: memory, a finished file
    std::string m_source;               // kept to reopen a growing input
    uint8_t m_bInMemory = 0;
    uint8_t m_bFinished = 1;
    int m_rawPacketSize = 188;
    bool m_autoGuess = false;
    bool m_headerRead = false;
    uint8_t m_bPmtSeen = 0;
    uint8_t m_bPesBeforePmt = 0;
    bool m_stop = false;
    int64_t m_lastReadPos = 0;
    int m_currentPid = -1;  // the section filter whose table is being parsed
    std::vector<std::unique_ptr<Filter>> m_filters;
    std::vector<Program> m_programs;
    std::vector<std::pair<uint32_t, uint32_t>>
        m_nals;  // the NAL units of the payload being cut, kept for its storage
};
