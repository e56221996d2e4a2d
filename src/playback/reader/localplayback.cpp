/*
 * Plays a recording back as one stream of records in time order, merged from the main FLV, an
 * optional second FLV and the data items of the XML index. Init opens the sources and tries to
 * build a key-frame index. GetNextDataPackage then keeps one pending element per source and hands
 * out the earliest, made into a record by AssignTaken or DataChange. Skip moves the sources to a
 * new time through SeekAV, which uses the index where it can and otherwise scans tags. These paths
 * share the reader's position and the pending tags, so code that reads ahead must put the reader
 * back.
 */
#include "playback/reader/localplayback.h"

#include <cstdio>
#include <utility>

#include "base/buffer/datapackage.h"
#include "base/file/wholefile.h"
#include "base/log/log.h"
#include "media/adtsheader.h"
#include "playback/index/recordpath.h"

namespace {

// Stands for a time that does not exist: a source that has ended or a second stream that is
// absent. As the largest 32-bit value it makes an ended source give way to the others when the
// merge compares times.
constexpr uint32_t kNoTime = 0xFFFFFFFF;
constexpr uint32_t kVideoHeaderLen = 5;  // frame type and codec, AVC packet type, composition time
constexpr uint32_t kAudioHeaderLen = 1;  // sound format, rate, size and channels
constexpr uint32_t kAdtsHeaderLen = 7;
constexpr uint32_t kASFrameRate = 3;     // the frame rate a rebuilt sharing start announces
constexpr uint32_t kPartWaitSec = 1;     // retry of the multi-record index while parts are missing
constexpr size_t kConfigCheckReads = 5;  // key-frame positions read back to trust the index
constexpr uint8_t kAVCConfigFlag = 1;    // key-frame list flag of an AVC sequence header
constexpr uint8_t kAACSequenceHeader = 0;
constexpr uint8_t kAVCSequenceHeader = 0;
constexpr uint8_t kAVCEndOfSequence = 2;
constexpr uint8_t kAVCKeyByte = 0x17;         // key frame, AVC
constexpr uint8_t kAbsoluteTimesVersion = 5;  // multi-record kind whose parts carry recording times
constexpr uint8_t kOddHeaderVersion = 3;  // multi-record kind with an extra block after the header
constexpr uint8_t kNoPartStartVersion = 4;  // multi-record kind whose tag times stay part times
constexpr RvResult kRescan = RV_ERROR_NOT_FOUND;  // a scan from the current position came too late
constexpr FlvVideoCodec FLV_VIDEO_CODEC_AVC = FLV_CODEC_AVC;

// Tags of the given types are read past while it lives.
class CSkipTags {
public:
    // The reader's earlier set is saved before the new one goes in, so nested use restores exactly
    // what was there. The reader must outlive this object.
    CSkipTags(CFlvReader& reader, uint32_t types)
        : m_reader(reader), m_before(reader.GetSkippedTypes()) {
        reader.SetSkippedTypes(types);
    }
    ~CSkipTags() { m_reader.SetSkippedTypes(m_before); }
    CSkipTags(const CSkipTags&) = delete;
    CSkipTags& operator=(const CSkipTags&) = delete;

private:
    CFlvReader& m_reader;
    const uint32_t m_before;
};

// A tag kept for the reader's life gets storage of its own instead of holding on to the read
// block it came in.
void OwnData(CUCFlvTag& tag) {
    if (!tag.m_data || tag.m_data->GetPackageLength() == 0)
        return;
    const std::string bytes = tag.m_data->FlattenPackage();
    // wrap only borrows the string's bytes, which go away with this function, so the package that
    // stays must be the duplicate.
    CDataPackage wrap(uint32_t(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                      uint32_t(bytes.size()));
    CDataPackage* own = wrap.DuplicatePackage();
    // The old package is destroyed only once its replacement exists; on failure the tag keeps the
    // data it had.
    if (!own)
        return;
    tag.m_data->DestroyPackage();
    tag.m_data = own;
}

// Page pictures lie on disk with ".1" appended.
bool IsPicturePage(const std::string& path) {
    return path.find(".png") != std::string::npos;
}

// Length in bytes, or -1 if the file can't be opened or measured, so an empty file (0) differs
// from a missing one.
long FileLength(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    long len = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    fclose(f);
    return len;
}

// Refills a record that may have been used before: the old payload and data info are released
// first. The record takes over owned, which may be null.
void SetRecord(CFlvData& record, uint32_t time, TagType type, uint16_t source,
               CDataPackage* owned) {
    record.ClearPayload();
    delete record.m_pDataInfo;
    record.m_pDataInfo = nullptr;
    record.m_dwTimeStamp = time;
    record.m_type = type;
    record.m_wSource = source;
    record.m_pData = owned;
}

// The first two data bytes of a tag (0 where missing).
void PeekTwo(const CUCFlvTag& tag, uint8_t& first, uint8_t& second) {
    // Peeking leaves the read pointer alone, so the tag can still be handed to Assign afterwards.
    uint8_t b[2] = {0, 0};
    if (tag.m_data)
        tag.m_data->Peek(b, 2);
    first = b[0];
    second = b[1];
}

// Frame type 1: key frames and sequence headers. The end-of-sequence tag that encoders write
// last carries that type too, but holds no picture to start from.
bool IsKeyFrame(uint8_t first, uint8_t second) {
    FlvVideoFrame frame;
    FlvVideoCodec codec;
    // 0x17 splits into frame type 1 (key) and codec 7 (AVC). With a second byte of 0 it is a
    // sequence header and with 1 a picture, both accepted here; with 2 it ends the sequence and is
    // refused.
    CUCFlvTag::AnalyzeVideoType(first, frame, codec);
    return frame == FLV_FRAME_KEY && !(codec == FLV_CODEC_AVC && second == kAVCEndOfSequence);
}

// The tag type is checked first because the first byte of an audio tag has another layout and
// could pass for a key frame.
bool IsKeyFrame(const CUCFlvTag& tag) {
    if (tag.m_tagType != FLV_TAG_VIDEO)
        return false;
    uint8_t first, second;
    PeekTwo(tag, first, second);
    return IsKeyFrame(first, second);
}

// Narrower than IsKeyFrame, which accepts this tag too: code that needs a real picture has to test
// both.
bool IsSequenceHeader(const CUCFlvTag& tag) {
    if (tag.m_tagType != FLV_TAG_VIDEO)
        return false;
    uint8_t first, second;
    PeekTwo(tag, first, second);
    return first == kAVCKeyByte && second == kAVCSequenceHeader;
}

}  // namespace

CLocalPlayback::CLocalPlayback() = default;

CLocalPlayback::~CLocalPlayback() {
    MX_INFO_TRACE("CLocalPlayback::~CLocalPlayback this=" << this);
    // The timer is scheduled with this object as its target, so it must not outlive it.
    m_timer.Cancel();
}

// ---------------------------------------------------------------- opening

RvResult CLocalPlayback::Init(const std::string& strXMLFile, uint8_t bVOD, uint8_t bOnlyGetData,
                              uint8_t, uint8_t bDocBySWF, uint8_t bChatFileNamed,
                              uint8_t bRequireAllParts) {
    // The files named by the index are looked up in the XML file's directory, so a path without a
    // slash is refused. m_strDir keeps the trailing slash: /rec/a/index.xml gives /rec/a/.
    const size_t slash = strXMLFile.rfind('/');
    if (slash == std::string::npos) {
        MX_WARNING_TRACE("CLocalPlayback::Init, wrong file name=" << strXMLFile
                                                                  << " this=" << this);
        return RV_ERROR_WRONG_STATUS;
    }
    m_strDir = strXMLFile.substr(0, slash + 1);
    RvResult rv =
        m_xml_reader.Parse(strXMLFile, (bVOD || bOnlyGetData) ? 1 : 0, bDocBySWF, bChatFileNamed);
    if (RV_FAILED(rv))
        return rv;

    m_bVOD = bVOD;
    m_bOnlyGetData = bOnlyGetData;
    m_pageList.clear();
    m_xml_reader.GetPageList(m_pageList, 0);
    // Kind 2 makes AssignTaken collect the AAC configuration and put an ADTS header before the
    // frames; other formats only lose the FLV sound byte.
    if (m_xml_reader.GetAudioType() == FLV_SOUND_AAC) {
        m_nAudioKind = 2;
        m_bAddAdtsHeader = 1;
    } else {
        m_nAudioKind = 1;
    }
    m_strAACConfigure.clear();
    m_strSubAACConfigure.clear();
    m_avcConfigureList.clear();
    m_mainTag = nullptr;
    m_subTag = nullptr;
    m_avcTag = nullptr;
    m_reader.reset();
    MX_INFO_TRACE("CLocalPlayback::Init,strXMLFile=" << strXMLFile << ", page num="
                                                     << static_cast<uint32_t>(m_pageList.size())
                                                     << " this=" << this);

    m_strMainName.clear();
    m_strSubName.clear();
    const uint8_t ver = m_xml_reader.GetVersion();
    // A nonzero version means a recording in several FLV parts, read through one reader as a
    // single run of positions. The version also decides how the parts' tag times are treated.
    if (ver != 0) {
        CFlvMultiReader* multi = new CFlvMultiReader;
        m_reader.reset(multi);
        rv = multi->Init(m_strDir, ver == kOddHeaderVersion ? 0 : 1,
                         ver == kNoPartStartVersion ? 0 : 1, 1);
        if (RV_SUCCEEDED(rv)) {
            for (const CSmartPointer<CSubRecord>& part : m_xml_reader.GetSubRecords()) {
                // The index reader checked the names; a part that fails here counts as missing.
                const std::string name =
                    RecordFilePath(m_strDir, part->m_strFlvName, "CLocalPlayback part").empty()
                        ? std::string()
                        : part->m_strFlvName;
                // A part without a usable name is added too, which keeps the reader's numbering in
                // step with GetSubRecords; BuildAVIndex_MultiRecord asks for offsets by that
                // number. Parts that already carry recording times get a start of 0, or it would
                // be counted twice.
                multi->AddFlv(name, ver == kAbsoluteTimesVersion ? 0 : part->m_dwStart);
            }
            // If the caller doesn't insist on all parts, playback may begin without some of them
            // and the timer retries the index.
            if (bRequireAllParts && !multi->IsGetAllFiles())
                rv = RV_ERROR_WRONG_STATUS;
        }
    } else {
        m_reader.reset(new CFlvReader);
        const std::string path =
            RecordFilePath(m_strDir, m_xml_reader.GetFlvFileName(), "CLocalPlayback flv");
        // Kept for IsArriving, which is asked again whenever the data runs out. With several parts
        // the name stays empty, so the main stream then counts as complete.
        m_strMainName = m_xml_reader.GetFlvFileName();
        rv = path.empty() ? RV_ERROR_OPEN_FAILED
                          : m_reader->Init(path, 1, 0, IsArriving(m_strMainName) ? 0 : 1);
    }
    if (RV_FAILED(rv)) {
        MX_WARNING_TRACE("CLocalPlayback::Init, init error, strXMLFile=" << strXMLFile << ", rv="
                                                                         << rv << " this=" << this);
        m_reader.reset();
        return rv;
    }

    CUCFlvHeader header(1, 1);
    rv = m_reader->ReadHeader(header);
    if (RV_FAILED(rv)) {
        MX_ASSERT(RV_SUCCEEDED(rv));
        m_reader.reset();
        return rv;
    }
    // The position behind the FLV header is where the tags begin; Reset and the seeks return to
    // it, so the header must have been read by now.
    m_dwDataPos = m_reader->GetPos();
    m_dwFlvStartTimeStamp = m_xml_reader.GetFlvStartTimeStamp();
    m_dwLastPos = 0;

    m_subReader.Clear();
    // kNoTime in the index means there is no second stream. Both branches set all three fields,
    // since HasSub and the merge go by them.
    if (m_xml_reader.GetSubFlvStartTimeStamp() != kNoTime) {
        if (ver != 0)
            MX_ASSERT(!m_xml_reader.IsNewVersion());
        const std::string path =
            RecordFilePath(m_strDir, m_xml_reader.GetSubFlvFileName(), "CLocalPlayback subflv");
        m_strSubName = m_xml_reader.GetSubFlvFileName();
        if (!path.empty() &&
            RV_SUCCEEDED(m_subReader.Init(path, 1, 1, IsArriving(m_strSubName) ? 0 : 1))) {
            CUCFlvHeader subHeader(1, 1);
            m_subReader.ReadHeader(subHeader);
        }
        m_dwSubDataPos = m_subReader.GetPos();
        m_dwSubStartTimeStamp = m_xml_reader.GetSubFlvStartTimeStamp();
        m_dwSubTime = 0;
    } else {
        m_dwSubDataPos = kNoTime;
        m_dwSubStartTimeStamp = kNoTime;
        m_dwSubTime = kNoTime;
    }

    m_strXMLFile = strXMLFile;
    m_dwMainTime = 0;
    m_dwDataTime = 0;
    m_dwLastKeyTimeStamp = 0;
    m_bHaveAVIndex = 0;
    BuildAVIndex();
    // Building the index moves the reader about, so it is put back to the first tag before
    // delivery starts.
    m_reader->Seek(m_dwDataPos, 0);
    m_current_data = nullptr;
    m_mainTag = nullptr;
    return RV_OK;
}

bool CLocalPlayback::HasSub() const {
    return m_dwSubStartTimeStamp != kNoTime && m_dwSubDataPos != kNoTime;
}

// Goes back to the beginning without opening anything again. The rewind is done only if the main
// reader has left the first tag; the pending main and configuration tags are dropped in either
// case.
void CLocalPlayback::Reset() {
    if (m_reader && m_reader->GetPos() != m_dwDataPos) {
        SeekMain(m_dwDataPos);
        if (HasSub() && m_subReader.GetPos() != m_dwSubDataPos) {
            m_subReader.Seek(m_dwSubDataPos, 0);
            m_dwSubTime = 0;
        }
        SeekData(0);
        m_pageList.clear();
        m_xml_reader.GetPageList(m_pageList, 0);
        m_dwMainTime = 0;
        m_dwDataTime = 0;
        // Key frames gathered so far stay listed. With this time back at 0 they are offered to
        // AppendKeyFrame again, which drops them by time and position.
        m_dwLastKeyTimeStamp = 0;
        MX_INFO_TRACE("CLocalPlayback::Reset,page num=" << static_cast<uint32_t>(m_pageList.size())
                                                        << " this=" << this);
    }
    m_mainTag = nullptr;
    m_avcTag = nullptr;
    m_current_data = nullptr;
}

// ---------------------------------------------------------------- key-frame index

void CLocalPlayback::BuildAVIndex() {
    // With the flag at 0, the early returns below leave playback on the slower path: AssignTaken
    // gathers key frames as tags go by, and seeks scan the file.
    m_bHaveAVIndex = 0;
    if (!m_xml_reader.GetASTimes().empty()) {
        m_bHaveVideo = 1;
    } else {
        m_bHaveVideo = m_xml_reader.IsNoVideo() ? 0 : 1;
        if (!m_bHaveVideo)
            return;
    }
    if (IsMultiRecord()) {
        BuildAVIndex_MultiRecord();
        return;
    }
    MX_INFO_TRACE("CLocalPlayback::BuildAVIndex, m_bHaveVideo=" << m_bHaveVideo
                                                                << " this=" << this);
    m_videoKeyList.assign(m_xml_reader.GetVideoKeys().begin(), m_xml_reader.GetVideoKeys().end());
    BuildAVCConfigures();
    // Taken after BuildAVCConfigures, which empties the list if it does not fit the file.
    m_bHaveAVIndex = m_videoKeyList.empty() ? 0 : 1;
}

// Joins the key lists of the parts into one on the scale of the whole recording. The offsets need
// all parts to be there, so while some are missing it arms the timer and leaves. Once m_bPlaying
// is set it changes nothing.
void CLocalPlayback::BuildAVIndex_MultiRecord() {
    if (m_bPlaying || !m_reader)
        return;
    CFlvMultiReader* multi = static_cast<CFlvMultiReader*>(m_reader.get());
    if (!multi->IsGetAllFiles()) {
        if (!m_timer.IsScheduled())
            m_timer.Schedule(this, CTimeValueWrapper(kPartWaitSec, 0), 1);
        return;
    }
    MX_INFO_TRACE("CLocalPlayback::BuildAVIndex_MultiRecord this=" << this);
    m_videoKeyList.clear();
    int i = 0;
    for (const CSmartPointer<CSubRecord>& part : m_xml_reader.GetSubRecords()) {
        // Key times and positions count from their own part. If a part starts at 60000 ms and lies
        // 1000000 bytes in, its key at 2000 ms and byte 500 becomes 62000 ms and byte 1000500. The
        // number must advance for parts without keys as well.
        const uint32_t base = multi->GetRecordFullLen(i++);
        for (const CVideoKeyTimeStampPos& key : part->m_videoKeys) {
            CVideoKeyTimeStampPos entry = key;
            entry.m_dwTimeStamp = key.m_dwTimeStamp + part->m_dwStart;
            entry.m_dwPos = base + key.m_dwPos;
            m_videoKeyList.push_back(entry);
        }
    }
    BuildAVCConfigures();
    m_bHaveAVIndex = m_videoKeyList.empty() ? 0 : 1;
}

// The retry can come between two reads of the caller. Building the index moves the reader, so the
// position is noted first and restored through SeekMain, which also passes the FLV header if the
// position is at a part's start.
void CLocalPlayback::OnTimer(CTimerWrapper*) {
    const uint32_t pos = m_reader ? m_reader->GetPos() : 0;
    BuildAVIndex_MultiRecord();
    if (m_reader)
        SeekMain(pos);
}

// Without a callback or a name nothing counts as arriving, and an end of data is final.
bool CLocalPlayback::IsArriving(const std::string& name) const {
    return m_arriving && !name.empty() && m_arriving(name);
}

// Tells a real end from the present end of a file that is still growing. Success with a null tag
// means the data stops here; as long as the file is arriving the caller gets RV_ERROR_PARTIAL_DATA
// and can simply call again.
RvResult CLocalPlayback::GetGrowingTag(CFlvReader& reader, const std::string& name,
                                       CUCFlvTag*& raw) {
    RvResult rv = reader.GetNextTag(raw);
    if (RV_FAILED(rv) || raw || reader.IsFinish())
        return rv;
    if (IsArriving(name))
        return RV_ERROR_PARTIAL_DATA;
    // The mirror has the file whole now: its end is a real end.
    reader.SetFinish();
    // More bytes may have come in between the first read and the check, so the tag is asked for
    // once more.
    return reader.GetNextTag(raw);
}

// Reads the next main tag; success implies a tag, and on failure tag is null. posBefore receives
// the position of the tag's header, to which SeekMain can return later. With the reader at 5000
// behind a tag of 985 data bytes, the header of 11 and trailer of 4 give 4000.
RvResult CLocalPlayback::ReadMainTag(CSmartPointer<CUCFlvTag>& tag, uint32_t* posBefore) {
    CUCFlvTag* raw = nullptr;
    RvResult rv = GetGrowingTag(*m_reader, m_strMainName, raw);
    if (RV_SUCCEEDED(rv) && !raw)
        rv = RV_ERROR_FAILURE;  // complete files always give a tag
    if (RV_FAILED(rv)) {
        if (raw)
            raw->ReleaseReference();
        tag = nullptr;
        return rv;
    }
    tag = raw;
    // The smart pointer holds its own reference, so the one that came with raw is given back.
    raw->ReleaseReference();
    // Taken back from the end: before the first tag of a part the reader still stands at the
    // end of the previous part.
    if (posBefore)
        *posBefore =
            m_reader->GetPos() - (kFlvTagHeaderLen + tag->m_dwDataSize + kFlvTagTrailerLen);
    return RV_OK;
}

// Checks the key list against the file and collects the AVC sequence headers it points to. A
// failed read, or a picture entry that is no key frame, empties both lists, so the callers work
// without an index. The reader is left wherever the checks ended; Init and OnTimer restore it.
void CLocalPlayback::BuildAVCConfigures() {
    m_avcConfigureList.clear();
    for (const CVideoKeyTimeStampPos& entry : m_videoKeyList) {
        if (entry.m_bConfig == 0)
            continue;
        CSmartPointer<CUCFlvTag> tag;
        if (RV_FAILED(m_reader->Seek(entry.m_dwPos, 0)) || RV_FAILED(ReadMainTag(tag))) {
            MX_WARNING_TRACE("CLocalPlayback::BuildAVCConfigures,read error this=" << this);
            m_videoKeyList.clear();
            m_avcConfigureList.clear();
            return;
        }
        if (tag->m_tagType != FLV_TAG_VIDEO)
            continue;
        uint8_t first, second;
        PeekTwo(*tag, first, second);
        FlvVideoFrame frame;
        FlvVideoCodec videoCodec;
        CUCFlvTag::AnalyzeVideoType(first, frame, videoCodec);
        if (videoCodec != FLV_CODEC_AVC) {
            MX_ASSERT(videoCodec == FLV_VIDEO_CODEC_AVC);
            return;
        }
        if (first == kAVCKeyByte && second == kAVCSequenceHeader) {
            CAVCConfigureTime config;
            // The index's time is stored and not the tag's own, because GetAVCConfigure is asked
            // with times on the scale of the key list.
            config.m_dwTime = entry.m_dwTimeStamp;
            config.m_tag = tag;
            OwnData(*tag);
            m_avcConfigureList.push_back(config);
        }
    }
    // A few key-frame positions read back: an index that points beside the tags is dropped.
    const size_t n = m_videoKeyList.size();
    if (n == 0)
        return;
    // A list of 20 gives 6, so checking stops after six good frames. A list of 3 gives 4, which
    // can't be reached, so it is checked to its end.
    const size_t wanted = (n < kConfigCheckReads ? n : kConfigCheckReads) + 1;
    size_t good = 0;
    for (const CVideoKeyTimeStampPos& entry : m_videoKeyList) {
        if (good >= wanted)
            break;
        if (entry.m_bConfig != 0)
            continue;
        CSmartPointer<CUCFlvTag> tag;
        if (RV_FAILED(m_reader->Seek(entry.m_dwPos, 0)) || RV_FAILED(ReadMainTag(tag)) ||
            !IsKeyFrame(*tag)) {
            MX_WARNING_TRACE("CLocalPlayback::BuildAVCConfigures,read error1 this=" << this);
            m_videoKeyList.clear();
            m_avcConfigureList.clear();
            return;
        }
        ++good;
    }
}

// Lists a key frame met while reading without an index; time counts from the start of the main
// FLV. Times must not fall, since QueryKeyFrameTimeStamp walks the list in order.
void CLocalPlayback::AppendKeyFrame(uint32_t time, uint32_t pos, uint8_t flag) {
    if (time < m_dwLastKeyTimeStamp)
        return;
    m_dwLastKeyTimeStamp = time;
    // A stretch read again (after a rewind) must not list its key frames twice.
    if (!m_videoKeyList.empty() && m_videoKeyList.back().m_dwTimeStamp >= time &&
        m_videoKeyList.back().m_dwPos >= pos)
        return;
    // Time alone would not do for the comparison above: a sequence header at time 0, byte 13, and
    // the first picture at time 0, byte 60, are both listed. Read again after a rewind, they lie
    // before the last entry in time and position and are dropped.
    CVideoKeyTimeStampPos entry;
    entry.m_dwTimeStamp = time;
    entry.m_dwPos = pos;
    entry.m_bConfig = flag;
    m_videoKeyList.push_back(entry);
}

// ---------------------------------------------------------------- records

RvResult CLocalPlayback::Assign(CFlvData& record, uint32_t time, TagType type, uint16_t source,
                                CDataPackage* data) {
    // The tag keeps its own package; the record gets a duplicate, whose read pointer AssignTaken
    // is free to move.
    return AssignTaken(record, time, type, source, data ? data->DuplicatePackage() : nullptr);
}

// Turns a tag body into a record, which takes over payload even on failure. A failure code means
// there is nothing to hand out, as with an AAC configuration, and the merge goes on to the next
// element. time is on the recording's scale, start time included.
RvResult CLocalPlayback::AssignTaken(CFlvData& record, uint32_t time, TagType type, uint16_t source,
                                     CDataPackage* payload) {
    SetRecord(record, time, type, source, payload);
    if (type == FLV_TAG_VIDEO) {
        uint8_t b[2] = {0, 0};
        if (payload)
            payload->Peek(b, 2);
        FlvVideoFrame frame;
        FlvVideoCodec codec;
        // Frame type and packet type must be known before the five header bytes are passed below.
        CUCFlvTag::AnalyzeVideoType(b[0], frame, codec);
        if (payload)
            payload->AdvancePackageReadPtr(kVideoHeaderLen);
        if (frame == FLV_FRAME_KEY) {
            const bool config = codec == FLV_CODEC_AVC && b[1] == kAVCSequenceHeader;
            if (config)
                MX_INFO_TRACE("CLocalPlayback::Assign, get avc= this=" << this);
            record.m_type = config ? TAG_AVC_CONFIG : TAG_VIDEO_KEY;
            // Ends the wait that Skip began. A sequence header is enough, since it carries the
            // key-frame type too.
            if (m_bVOD)
                m_bWaitKeyFrame = 0;
            // Key frames are gathered only without an index and from the main stream. m_dwLastPos
            // must already be this tag's position, which the reading loops see to. The start time
            // is taken off so that the entry has the scale of a real index.
            if (!m_bHaveAVIndex && source == kFlvSourceMain && IsKeyFrame(b[0], b[1]))
                AppendKeyFrame(time - m_dwFlvStartTimeStamp, m_dwLastPos,
                               config ? kAVCConfigFlag : 0);
        } else {
            record.m_type = TAG_VIDEO_INTER;
        }
        return RV_OK;
    }
    if (type == FLV_TAG_AUDIO) {
        if (!payload)
            return RV_OK;
        payload->AdvancePackageReadPtr(kAudioHeaderLen);
        // Without ADTS framing an AAC record still begins with its packet type byte.
        if (m_nAudioKind != 2 || !m_bAddAdtsHeader)
            return RV_OK;
        // In the body AF 00 12 10 the AF is already passed, 00 marks a configuration, and 12 10 is
        // stored. A body AF 01 followed by data is a frame, and the configuration must have come
        // before it.
        uint8_t packetType = 0;
        payload->Read(&packetType, 1);
        // Each FLV has its own configuration: the second stream may differ in rate or channels.
        std::string& configure = source == kFlvSourceSub ? m_strSubAACConfigure : m_strAACConfigure;
        if (packetType == kAACSequenceHeader) {
            configure = payload->FlattenPackage();
            // Encoders write 2 bytes (AAC LC) or 5 (with the SBR signalling that ffmpeg adds).
            MX_ASSERT(configure.length() == 2 || configure.length() == 5);
            record.ClearPayload();
            return RV_ERROR_FAILURE;
        }
        // The header is computed from the stored configuration and the frame's length, which by
        // now excludes both FLV bytes.
        unsigned char adts[kAdtsHeaderLen];
        int adtsLen = kAdtsHeaderLen;
        if (!GetAdtsFromDecInfo(adts, &adtsLen,
                                reinterpret_cast<const unsigned char*>(configure.data()),
                                static_cast<int>(configure.size()), payload->GetPackageLength())) {
            MX_ASSERT(FALSE);
            return RV_ERROR_FAILURE;
        }
        CDataPackage head(kAdtsHeaderLen, adts, CDataPackage::DONT_DELETE, kAdtsHeaderLen);
        // head and adts are on the stack, so the record gets a duplicate with the frame appended.
        // payload then hangs on framed, which is why the record's pointer is replaced without
        // releasing the old one.
        CDataPackage* framed = head.DuplicatePackage();
        framed->Append(payload);
        record.m_pData = framed;
    }
    return RV_OK;
}

RvResult CLocalPlayback::GetPageData(const std::string& path, std::string& bytes) {
    RvResult rv = ReadWholeFile(path, bytes);
    if (rv == RV_ERROR_NOT_FOUND && IsPicturePage(path))
        rv = ReadWholeFile(path + ".1", bytes);
    if (rv == RV_ERROR_NOT_FOUND) {
        MX_INFO_TRACE("CLocalPlayback::GetPageData, can't find the swf file=" << path
                                                                              << " this=" << this);
        return RV_ERROR_NOT_FOUND;
    }
    MX_ASSERT(rv == RV_OK);
    return RV_OK;
}

// Makes the record of a data item. Photos, and pages when only data is wanted, also bring their
// file: as bytes with m_bPagesAsData, otherwise as a path. Other kinds go out with their info
// alone.
RvResult CLocalPlayback::DataChange(const CDataTimeStampPair& item, CFlvData& record) {
    if (!item.m_dataInfo) {
        MX_ASSERT(item.m_dataInfo);
        return RV_ERROR_WRONG_STATUS;
    }
    SetRecord(record, item.m_dwStart, kFlvTagData, kFlvSourceMain, nullptr);
    // The item stays with the XML reader and can come up again after a seek, while the record's
    // info is altered below and deleted when the record is refilled. Hence the copy.
    record.m_pDataInfo = CopyDataInfo(item.m_dataInfo);
    const int kind = item.m_dataInfo->m_nDataType;
    if (kind != DATA_PHOTO && !(kind == DATA_PAGE && m_bOnlyGetData))
        return RV_OK;
    const std::string path = RecordFilePath(m_strDir, item.m_strFile, "CLocalPlayback page");
    if (path.empty())
        return RV_OK;  // no file: the item goes out without one
    if (m_bPagesAsData) {
        std::string bytes;
        if (RV_SUCCEEDED(GetPageData(path, bytes)))
            record.SetPayload(bytes);
        return RV_OK;
    }
    const std::string full = IsPicturePage(path) ? path + ".1" : path;
    record.m_pDataInfo->m_strInfo = full;
    // An existing file of zero bytes drops the item; one that can't be opened gives -1 and the
    // record still goes out with its path.
    if (FileLength(full) == 0)
        return RV_ERROR_FAILURE;
    return RV_OK;
}

// Builds a page block whose m_strInfo holds the file's bytes with m_bPagesAsData and its path
// otherwise. The record is touched only at the end, on success, and owns the block from then on.
RvResult CLocalPlayback::GetFileData(const std::string& path, CFlvData& record, uint32_t docId,
                                     uint32_t pageId, uint32_t time) {
    if (path.empty())
        return RV_ERROR_FAILURE;
    const std::string file = IsPicturePage(path) ? path + ".1" : path;
    MX_INFO_TRACE("CLocalPlayback::GetFileData,strFile=" << file << " this=" << this);
    CPageBlockDataInfo* block = new CPageBlockDataInfo;
    block->m_dwID = pageId;
    block->m_dwFileHandle = docId;
    if (!m_bPagesAsData) {
        block->m_strInfo = file;
    } else {
        if (ReadWholeFile(file, block->m_strInfo) != RV_OK) {
            MX_WARNING_TRACE("CLocalPlayback::GetNextPagePackage, can't find the file="
                             << file << " this=" << this);
            delete block;
            return RV_ERROR_FAILURE;
        }
        MX_INFO_TRACE("CLocalPlayback::GetNextPagePackage, filehandle="
                      << docId << ", blockid=" << pageId << " filename=" << file
                      << " this=" << this);
    }
    SetRecord(record, time, kFlvTagData, kFlvSourceMain, nullptr);
    record.m_pDataInfo = block;
    return RV_OK;
}

// Looks at the front entry alone, so the list has to be in order of start time. A page at exactly
// dwLimit is due.
bool CLocalPlayback::IsPageDue(uint32_t dwLimit) const {
    return !m_pageList.empty() && m_pageList.front().m_dwStart <= dwLimit;
}

RvResult CLocalPlayback::GetNextPagePackage(CFlvData& record, uint32_t dwLimit) {
    if (!IsPageDue(dwLimit))
        return RV_ERROR_FAILURE;
    // The entry is copied because popping destroys it. It is removed before its file is read, so a
    // page whose file fails is not tried again.
    const CPageTimeStampPair page = m_pageList.front();
    m_pageList.pop_front();
    return GetFileData(RecordFilePath(m_strDir, page.m_strFile, "CLocalPlayback page"), record,
                       page.m_dwDocID, page.m_dwPageID, page.m_dwStart);
}

void CLocalPlayback::GetDocuments(std::list<CDocumentInfo*>& docs, std::list<CFlvData>* blocks) {
    m_xml_reader.GetDocs(docs);
    if (!blocks || docs.empty())
        return;
    // Pages go out here at time 0 but stay in the list, so GetNextPagePackage still hands them out
    // at their own times. One that can't be read is left out.
    for (const CPageTimeStampPair& page : m_pageList) {
        CFlvData record;
        if (RV_SUCCEEDED(
                GetFileData(RecordFilePath(m_strDir, page.m_strFile, "CLocalPlayback page"), record,
                            page.m_dwDocID, page.m_dwPageID, 0)))
            blocks->push_back(record);
    }
}

// ---------------------------------------------------------------- the merge

RvResult CLocalPlayback::GetNextDataPackage(CFlvData& record) {
    // Each round fills the empty slots (main tag, second tag, data item) and hands out the one
    // with the smallest time. The others stay filled, so a call repeated after
    // RV_ERROR_PARTIAL_DATA goes on without loss. An element that gives no record leads to another
    // round and not to an error.
    MX_ASSERT_RETURN(m_reader, RV_ERROR_FAILURE);
    for (;;) {
        while (!m_mainTag.Get() && m_dwMainTime != kNoTime) {
            RvResult rv = ReadMainTag(m_mainTag, m_bHaveAVIndex ? nullptr : &m_dwLastPos);
            if (rv == RV_ERROR_PARTIAL_DATA)
                return rv;
            if (RV_FAILED(rv)) {
                // The end of the main stream, or a read error, is reported once. Later calls pass
                // over this loop and go on with what the other sources still hold.
                m_dwMainTime = kNoTime;
                return rv;
            }
            m_dwMainTime = m_dwFlvStartTimeStamp + m_mainTag->GetTimeStampAll();
            if (m_dwMainTime == kNoTime)
                m_dwMainTime = kNoTime - 1;  // a tag's time, not the end of the stream
            if (!m_bVOD && m_mainTag->m_tagType == FLV_TAG_SCRIPT)
                m_mainTag = nullptr;
        }
        // After a seek in VOD mode main tags go out ahead of everything else until AssignTaken
        // meets a key frame; data items and the second stream wait that long.
        if (m_bVOD && m_bWaitKeyFrame && m_mainTag.Get()) {
            RvResult rv = Assign(record, m_dwMainTime, m_mainTag->m_tagType, kFlvSourceMain,
                                 m_mainTag->m_data);
            m_mainTag = nullptr;
            if (RV_SUCCEEDED(rv))
                return rv;
            continue;
        }
        // Skip asks for this when it lands inside a sharing period, whose own start item may lie
        // behind. The record carries the size valid at this time; the item is on the stack, so the
        // record gets a clone.
        if (m_bASStartPending) {
            m_bASStartPending = 0;
            uint32_t width = 0, height = 0;
            if (m_xml_reader.IsInAS(m_dwMainTime, 1, &width)) {
                m_xml_reader.IsInAS(m_dwMainTime, 2, &height);
                CVideoDataInfo item(DATA_AS_START);
                item.m_dwWidth = width;
                item.m_dwHeight = height;
                item.m_dwFrameRate = kASFrameRate;
                SetRecord(record, m_dwMainTime, kFlvTagData, kFlvSourceMain, nullptr);
                record.m_pDataInfo = item.Clone();
                return RV_OK;
            }
        }
        if (m_bASStopPending) {
            m_bASStopPending = 0;
            SetRecord(record, m_dwMainTime, kFlvTagData, kFlvSourceMain, nullptr);
            record.m_pDataInfo = new CDataInfo(DATA_AS_STOP, 0, std::string());
            return RV_OK;
        }
        if (HasSub() && !m_subTag.Get() && m_dwSubTime != kNoTime) {
            CUCFlvTag* raw = nullptr;
            RvResult rv = GetGrowingTag(m_subReader, m_strSubName, raw);
            if (rv == RV_ERROR_PARTIAL_DATA)
                return rv;
            if (RV_SUCCEEDED(rv) && raw) {
                m_subTag = raw;
                raw->ReleaseReference();
                m_dwSubTime = m_dwSubStartTimeStamp + m_subTag->GetTimeStampAll();
                if (m_dwSubTime == kNoTime)
                    m_dwSubTime = kNoTime - 1;
            } else {
                if (raw)
                    raw->ReleaseReference();
                // The end of the second stream is no error; it merely drops out of the comparison.
                m_dwSubTime = kNoTime;
            }
        }
        if (!m_current_data) {
            CDataTimeStampPair* item = nullptr;
            if (RV_SUCCEEDED(m_xml_reader.GetNextDataItem(item)) && item) {
                m_current_data = item;
                m_dwDataTime = item->m_dwStart;
            } else {
                m_dwDataTime = kNoTime;
            }
        }
        if (m_dwMainTime == kNoTime && m_dwSubTime == kNoTime && m_dwDataTime == kNoTime)
            return RV_ERROR_FAILURE;

        // On equal times the data item goes first, then the main tag, then the second stream,
        // which needs a strictly smaller time. With all three at 500, the second tag waits until
        // the next main tag is later than 500. The null check matters because ended sources
        // compare equal at kNoTime.
        if (m_current_data && m_dwDataTime <= m_dwMainTime && m_dwDataTime <= m_dwSubTime) {
            const CDataTimeStampPair* item = m_current_data;
            m_current_data = nullptr;
            if (RV_SUCCEEDED(DataChange(*item, record)))
                return RV_OK;
            continue;
        }
        if (m_subTag.Get() && m_dwSubTime < m_dwMainTime) {
            RvResult rv =
                Assign(record, m_dwSubTime, m_subTag->m_tagType, kFlvSourceSub, m_subTag->m_data);
            m_subTag = nullptr;
            if (RV_SUCCEEDED(rv))
                return RV_OK;
            continue;
        }
        if (!m_mainTag.Get())
            return RV_ERROR_FAILURE;
        // The sequence header left by Skip goes ahead of the pending main tag and borrows its
        // time. The main tag stays for the next round: a decoder can't start on a key frame
        // without its configuration.
        if (m_avcTag.Get()) {
            RvResult rv =
                Assign(record, m_dwMainTime, m_avcTag->m_tagType, kFlvSourceMain, m_avcTag->m_data);
            m_avcTag = nullptr;
            if (RV_SUCCEEDED(rv))
                return RV_OK;
            continue;
        }
        RvResult rv =
            Assign(record, m_dwMainTime, m_mainTag->m_tagType, kFlvSourceMain, m_mainTag->m_data);
        m_mainTag = nullptr;
        if (RV_SUCCEEDED(rv))
            return RV_OK;
    }
}

// t counts from the start of the main FLV and data items on the recording's scale, hence the sum.
// If there is no item, the slot stays empty and the merge asks for the next one.
void CLocalPlayback::SeekData(uint32_t t) {
    m_current_data = nullptr;
    CDataTimeStampPair* item = nullptr;
    m_xml_reader.SetDataItemTimeStamp(t + m_dwFlvStartTimeStamp, item);
    m_dwDataTime = item ? item->m_dwStart : 0;
    m_current_data = item;
}

// ---------------------------------------------------------------- queries

uint16_t CLocalPlayback::GetAudioNum() const {
    // Goes by the name in the index, whether or not the second file could be opened.
    return m_xml_reader.GetSubFlvFileName().empty() ? 1 : 2;
}

uint16_t CLocalPlayback::GetVideoNum(uint32_t t) const {
    return m_xml_reader.HaveVideo(0, t) ? 1 : 0;
}

// When only data is wanted, a sharing period's own size comes before the general one. The selector
// is 1 for the width and 2 for the height, as in the merge.
uint32_t CLocalPlayback::GetVideoWidth(uint32_t t) const {
    uint32_t v = 0;
    if (m_bOnlyGetData && m_xml_reader.IsInAS(t, 1, &v))
        return v;
    return m_xml_reader.GetVideoWidth();
}

uint32_t CLocalPlayback::GetVideoHeight(uint32_t t) const {
    uint32_t v = 0;
    if (m_bOnlyGetData && m_xml_reader.IsInAS(t, 2, &v))
        return v;
    return m_xml_reader.GetVideoHeight();
}

// ADTS headers describe AAC frames, so a request for them on another format clears the flag.
void CLocalPlayback::SetAddAdtsHeader(uint8_t bAdd) {
    if (bAdd && m_xml_reader.GetAudioType() != FLV_SOUND_AAC) {
        MX_ASSERT(m_xml_reader.GetAudioType() == 10);
        m_bAddAdtsHeader = 0;
        return;
    }
    m_bAddAdtsHeader = bAdd;
}

// ---------------------------------------------------------------- seek

RvResult CLocalPlayback::SeekMain(uint32_t pos) {
    RvResult rv = m_reader->Seek(pos, 0);
    // A position at a part's start lies before that part's header.
    if (RV_SUCCEEDED(rv) && IsMultiRecord() && m_reader->CFlvReader::GetPos() == 0) {
        // CFlvReader::GetPos is the place within the current part, while the reader's own GetPos
        // runs across all parts. At 0 the part's FLV header comes next and must be read past, or
        // it would be taken for a tag.
        CUCFlvHeader header(1, 1);
        rv = m_reader->CFlvReader::ReadHeader(header);
    }
    return rv;
}

// Moves the sources to dwTimeStamp, counted from the start of the main FLV. dwRealTime receives
// the time found, or the requested one if only data is wanted. frames, if given, receives the
// video that leads up to the picture at that time.
RvResult CLocalPlayback::Skip(uint32_t dwTimeStamp, uint32_t& dwRealTime, CFlvData&,
                              std::list<CFlvData>* frames) {
    if (!m_reader) {
        MX_ASSERT(m_reader);
        return RV_ERROR_FAILURE;
    }
    // SeekAV overwrites m_dwMainTime, and the old value is needed below to tell whether a sharing
    // period was left.
    const uint32_t mainBefore = m_dwMainTime;
    uint32_t keyTime = m_dwMainTime;
    RvResult rv = SeekAV(dwTimeStamp, keyTime, frames);
    if (RV_SUCCEEDED(rv)) {
        if (m_bOnlyGetData) {
            SeekData(dwTimeStamp);
            dwRealTime = dwTimeStamp;
        } else {
            SeekData(keyTime);
            dwRealTime = keyTime;
            const bool inAS = m_xml_reader.IsInAS(keyTime + m_dwFlvStartTimeStamp, 0, nullptr) != 0;
            if (m_bHaveVideo || inAS)
                m_bWaitKeyFrame = 1;
            if (inAS)
                m_bASStartPending = 1;
            if (mainBefore != kNoTime && m_xml_reader.IsInAS(mainBefore, 0, nullptr) && !inAS)
                m_bASStopPending = 1;
        }
        // A jump passes over the sequence header that applies at keyTime. It goes to the front of
        // the frame list if there is one, otherwise m_avcTag holds it for the merge. Without an
        // index the result is null.
        const CAVCConfigureTime* config = GetAVCConfigure(keyTime);
        if (config) {
            if (frames) {
                CFlvData record;
                Assign(record, m_dwFlvStartTimeStamp + config->m_tag->GetTimeStampAll(),
                       FLV_TAG_VIDEO, kFlvSourceMain, config->m_tag->m_data);
                frames->push_front(std::move(record));
            } else {
                m_avcTag = config->m_tag;
            }
        }
    }
    MX_INFO_TRACE("CLocalPlayback::Skip, dwTimeStamp=" << dwTimeStamp << ", dwKeyTime=" << keyTime
                                                       << ", rv=" << rv << " this=" << this);
    return RV_OK;
}

// Returns the last configuration at or before t, or null; the list must be in time order. With
// entries at 0 and 60000, t = 45000 gives the first and t = 60000 the second. The pointer holds
// until the list is rebuilt.
const CLocalPlayback::CAVCConfigureTime* CLocalPlayback::GetAVCConfigure(uint32_t t) {
    const CAVCConfigureTime* found = nullptr;
    for (const CAVCConfigureTime& config : m_avcConfigureList) {
        MX_INFO_TRACE("CLocalPlayback::GetAVCConfigure, acvtime.m_dwTime="
                      << config.m_dwTime << ", dwTimeStamp=" << t << " this=" << this);
        if (config.m_dwTime > t)
            break;
        found = &config;
    }
    return found;
}

// A jump can pass over the AAC configuration at the head of the stream, without which no ADTS
// header can be built. This reads from the first tag up to the first audio tag, then returns to
// the old position, since ScanAV may read on from there.
void CLocalPlayback::FindAACConfigure() {
    const uint32_t pos = m_reader->GetPos();
    SeekMain(m_dwDataPos);
    CSmartPointer<CUCFlvTag> tag;
    while (RV_SUCCEEDED(ReadMainTag(tag))) {
        if (tag->m_tagType != FLV_TAG_AUDIO)
            continue;
        // The configuration precedes the first frame; a stream without one has none.
        uint8_t first, second;
        PeekTwo(*tag, first, second);
        if (second == kAACSequenceHeader) {
            // A duplicate is used so that the tag's read pointer stays put. The two bytes passed
            // are the sound byte and the packet type.
            CDataPackage* rest = tag->m_data->DuplicatePackage();
            rest->AdvancePackageReadPtr(2);
            m_strAACConfigure = rest->FlattenPackage();
            rest->DestroyPackage();
            MX_ASSERT(m_strAACConfigure.length() == 2 || m_strAACConfigure.length() == 5);
        }
        break;
    }
    SeekMain(pos);
}

// Finds where playback goes on for t and brings the main reader, m_dwMainTime and the second
// stream to it. keyTime counts from the start of the main FLV; m_dwMainTime has the start time
// added.
RvResult CLocalPlayback::SeekAV(uint32_t t, uint32_t& keyTime, std::list<CFlvData>* frames) {
    const uint32_t current = m_dwMainTime;
    // Nothing moves, so the pending tag stays (releasing it would lose it).
    if (current == t)
        return RV_OK;
    m_mainTag = nullptr;
    m_avcTag = nullptr;
    m_dwMainTime = 0;
    if (t == 0) {
        SeekMain(m_dwDataPos);
        SeekSub(0);
        keyTime = 0;
        return RV_OK;
    }
    MX_INFO_TRACE("CLocalPlayback::SeekAV, dwTimeStamp="
                  << t << ", m_bHaveAVIndex=" << m_bHaveAVIndex << ", m_dwLastKeyTimeStamp="
                  << m_dwLastKeyTimeStamp << ", dwCurrentMainTime=" << current << " this=" << this);
    if (m_nAudioKind == 2 && m_strAACConfigure.empty())
        FindAACConfigure();

    bool audioMode = false;
    if (m_bHaveVideo && m_bHaveAVIndex) {
        // Stops at the first key at or after t; the one before it is where decoding starts. With
        // keys at 0, 4000 and 8000, t = 5000 and t = 8000 both go to 4000, while t = 9000 finds
        // none and takes the last, 8000.
        auto it = m_videoKeyList.begin();
        while (it != m_videoKeyList.end() && it->m_dwTimeStamp < t) ++it;
        if (it == m_videoKeyList.end()) {
            const CVideoKeyTimeStampPos& last = m_videoKeyList.back();
            keyTime = last.m_dwTimeStamp;
            SeekMain(last.m_dwPos);
            m_dwMainTime = m_dwFlvStartTimeStamp + keyTime;
            SeekSub(keyTime);
            MX_WARNING_TRACE("CLocalPlayback::SeekAV, can't seek the time, dwTimeStamp="
                             << t << ", duration=" << m_xml_reader.GetTotalTimeStamp()
                             << " this=" << this);
            return RV_OK;
        }
        if (it != m_videoKeyList.begin()) {
            const CVideoKeyTimeStampPos& key = *std::prev(it);
            keyTime = key.m_dwTimeStamp;
            SeekMain(key.m_dwPos);
            // The pictures from the key frame up to the first one at or after t are read at once.
            // keyTime follows the last one read, so normal delivery goes on behind them.
            if (frames && m_xml_reader.SubHaveVideo(t)) {
                // Only the video tags are kept: the others are read past unbuilt.
                CSkipTags videoOnly(*m_reader, ~CFlvReader::TagBit(FLV_TAG_VIDEO));
                CSmartPointer<CUCFlvTag> tag;
                while (RV_SUCCEEDED(ReadMainTag(tag))) {
                    if (tag->m_tagType != FLV_TAG_VIDEO)
                        continue;
                    const uint32_t tagTime = tag->GetTimeStampAll();
                    // Nothing else holds the tag, which goes with the next read: its data moves
                    // into the record.
                    CDataPackage* data = tag->m_data;
                    // Cleared so that releasing the tag does not destroy data the record now owns.
                    tag->m_data = nullptr;
                    CFlvData record;
                    AssignTaken(record, m_dwFlvStartTimeStamp + tagTime, FLV_TAG_VIDEO,
                                kFlvSourceMain, data);
                    frames->push_back(std::move(record));
                    keyTime = tagTime;
                    if (tagTime >= t)
                        break;
                }
            }
            MX_INFO_TRACE("CLocalPlayback::SeekAV, seek to dwLastPos="
                          << key.m_dwPos << ",dwKeyTimeStamp=" << keyTime
                          << ", real pos=" << m_reader->GetPos() << " this=" << this);
            m_dwMainTime = m_dwFlvStartTimeStamp + keyTime;
            SeekSub(keyTime);
            return RV_OK;
        }
        // t is not later than the first key frame, so no picture before it can serve as a start
        // and the scan goes by audio.
        audioMode = true;
    }
    return ScanAV(t, current, audioMode, keyTime, frames);
}

RvResult CLocalPlayback::ScanAV(uint32_t t, uint32_t current, bool audioMode, uint32_t& keyTime,
                                std::list<CFlvData>* frames) {
    // kNoTime is kept apart because the subtraction would turn it into an ordinary time. With a
    // start of 1000 and a current time of 6000, currentRel is 5000: t = 7000 reads on from here, t
    // = 3000 rewinds.
    const uint32_t currentRel = current == kNoTime ? kNoTime : current - m_dwFlvStartTimeStamp;
    bool rewound = current == 0 || current == kNoTime || currentRel > t;
    if (rewound) {
        SeekMain(m_dwDataPos);
        SeekSub(0);
    }
    MX_INFO_TRACE("CLocalPlayback::SeekAV, move in file this=" << this);
    // Only the multi-record reader moves by time (to the part that holds t).
    if (IsMultiRecord())
        m_reader->Seek(t, -1);
    // A list gathered while reading may lack the first key frames: only the index's list counts.
    if (!audioMode)
        audioMode = (m_bHaveAVIndex && !m_videoKeyList.empty() &&
                     m_videoKeyList.front().m_dwTimeStamp >= t) ||
                    !m_xml_reader.SubHaveVideo(t);
    // Only a scan that began in the middle may ask for another. The second call passes false, so
    // there is at most one repeat.
    RvResult rv = ScanFrom(t, audioMode, !rewound, keyTime, frames);
    if (rv == kRescan) {
        // The stretch read on from where delivery stood holds no key frame before t: the one
        // that starts t's group lies behind, so read again from the start.
        if (frames)
            frames->clear();
        m_mainTag = nullptr;
        SeekMain(m_dwDataPos);
        if (IsMultiRecord())
            m_reader->Seek(t, -1);
        rv = ScanFrom(t, audioMode, false, keyTime, frames);
    }
    if (RV_FAILED(rv)) {
        MX_WARNING_TRACE("CLocalPlayback::SeekAV1, can't seek the time, dwTimeStamp="
                         << t << ", duration=" << m_xml_reader.GetTotalTimeStamp()
                         << " this=" << this);
        return RV_ERROR_FAILURE;
    }
    m_dwMainTime = m_dwFlvStartTimeStamp + keyTime;
    SeekSub(keyTime);
    return RV_OK;
}

// Scans in one of three ways: by audio to the first audio tag at or after t, by key frames to the
// last one before t, or into frames, collecting the pictures around t. Without frames, success
// leaves the tag to go on with in m_mainTag and the reader behind it.
RvResult CLocalPlayback::ScanFrom(uint32_t t, bool audioMode, bool mayRescan, uint32_t& keyTime,
                                  std::list<CFlvData>* frames) {
    CSmartPointer<CUCFlvTag> lastKey, lastConfig;
    uint32_t lastKeyPos = 0;
    CSmartPointer<CUCFlvTag> tag;
    uint32_t pos = 0;
    while (RV_SUCCEEDED(ReadMainTag(tag, &pos))) {
        // Must come before the Assign calls below, which may list this tag as a key frame under
        // m_dwLastPos.
        if (!m_bHaveAVIndex)
            m_dwLastPos = pos;
        const uint32_t tagTime = tag->GetTimeStampAll();
        const bool video = tag->m_tagType == FLV_TAG_VIDEO;
        const bool key = video && IsKeyFrame(*tag);
        if (audioMode) {
            // Kept for a stream with no audio at or after t: the code behind the loop then goes
            // back to this key frame.
            if (key && tagTime < t) {
                lastKey = tag;
                lastKeyPos = pos;
            }
            if (tag->m_tagType == FLV_TAG_AUDIO && tagTime >= t) {
                m_mainTag = tag;
                keyTime = tagTime;
                return RV_OK;
            }
            continue;
        }
        if (!video)
            continue;
        if (frames) {
            const bool config = IsSequenceHeader(*tag);
            // A new key frame makes the frames before it useless. Clearing also removes the
            // sequence header, so the latest one is put in front again.
            if (key && !config) {
                frames->clear();
                if (lastConfig.Get()) {
                    CFlvData record;
                    Assign(record, m_dwFlvStartTimeStamp + lastConfig->GetTimeStampAll(),
                           FLV_TAG_VIDEO, kFlvSourceMain, lastConfig->m_data);
                    frames->push_back(std::move(record));
                }
                lastKey = tag;
                lastKeyPos = pos;
            }
            if (config)
                lastConfig = tag;
            if (!lastKey.Get() && mayRescan) {
                if (tagTime >= t)
                    return kRescan;
                continue;  // frames before the group's key frame are no use
            }
            CFlvData record;
            Assign(record, m_dwFlvStartTimeStamp + tagTime, FLV_TAG_VIDEO, kFlvSourceMain,
                   tag->m_data);
            frames->push_back(std::move(record));
            if (tagTime >= t) {
                keyTime = tagTime;
                m_dwLastPos = m_reader->GetPos();
                return RV_OK;
            }
            continue;
        }
        if (!key)
            continue;
        // With keys at 0, 4000 and 8000 and t = 5000, 4000 is remembered here and 8000 ends the
        // loop.
        if (tagTime < t) {
            lastKey = tag;
            lastKeyPos = pos;
            continue;
        }
        if (lastKey.Get())
            break;  // the last key frame before t is taken up below
        if (mayRescan)
            return kRescan;
        // This scan covered the stretch before t and found no key frame there, so the first one at
        // or after t is taken.
        m_mainTag = tag;
        keyTime = tagTime;
        m_dwLastPos = pos;
        MX_INFO_TRACE("CLocalPlayback::SeekAV1, key time=" << keyTime << " this=" << this);
        return RV_OK;
    }
    if (!lastKey.Get())
        return mayRescan ? kRescan : RV_ERROR_FAILURE;
    // frames can't be empty here: in this mode lastKey is set just before a record is appended.
    if (frames && !audioMode) {
        // The file ended inside the group: it is handed out whole.
        keyTime = frames->back().m_dwTimeStamp - m_dwFlvStartTimeStamp;
        return RV_OK;
    }
    // Back to the last key frame before t; it is handed out next.
    SeekMain(lastKeyPos);
    // Reading the key frame again, instead of using lastKey, leaves the reader right behind it, so
    // the tags that follow are delivered too.
    RvResult rv = ReadMainTag(m_mainTag);
    if (RV_FAILED(rv))
        return rv;
    keyTime = m_mainTag->GetTimeStampAll();
    m_dwLastPos = lastKeyPos;
    MX_INFO_TRACE("CLocalPlayback::SeekAV, key time=" << keyTime << ",m_dwLastPos=" << m_dwLastPos
                                                      << " this=" << this);
    return RV_OK;
}

// Brings the second stream to t, which counts from the start of the main FLV. There is no index
// for it, so each seek reads it from its first tag; the tag found stays pending in m_subTag.
void CLocalPlayback::SeekSub(uint32_t t) {
    if (!HasSub())
        return;
    m_subTag = nullptr;
    m_dwSubTime = 0;
    m_subReader.Seek(m_dwSubDataPos, 0);
    // A second stream that begins at or after the wanted time plays from its start. Past this
    // check the subtraction below can't wrap: starts of 1000 (main) and 3000 (second) with t =
    // 5000 give a target of 3000.
    if (t == 0 || m_dwSubStartTimeStamp >= t + m_dwFlvStartTimeStamp)
        return;
    const uint32_t target = t + m_dwFlvStartTimeStamp - m_dwSubStartTimeStamp;
    for (;;) {
        CUCFlvTag* raw = nullptr;
        RvResult rv = m_subReader.GetNextTag(raw);
        if (RV_FAILED(rv) || !raw) {
            if (raw)
                raw->ReleaseReference();
            // The slot stays empty with a time of 0, so the merge reads again and finds out
            // whether this is an end or a file still arriving.
            return;
        }
        CSmartPointer<CUCFlvTag> tag(raw);
        raw->ReleaseReference();
        if (tag->m_tagType == FLV_TAG_AUDIO && m_nAudioKind == 2) {
            // The configuration lies at the start, before the target: keep it for the frames after.
            uint8_t first, second;
            PeekTwo(*tag, first, second);
            if (second == kAACSequenceHeader) {
                CFlvData unused;
                // Called for its side effect of storing the configuration while ADTS headers are
                // wanted; the record and the result are not needed.
                Assign(unused, 0, FLV_TAG_AUDIO, kFlvSourceSub, tag->m_data);
            }
        }
        if (tag->GetTimeStampAll() >= target) {
            m_subTag = tag;
            m_dwSubTime = m_dwSubStartTimeStamp + tag->GetTimeStampAll();
            return;
        }
    }
}

// Gives the key frames around t, from the list if it is a real index or already reaches t. before
// is earlier than t and after is at or later than it: keys at 0 and 4000 with t = 4000 give 0 and
// 4000. At the edges of the list both are the same key.
RvResult CLocalPlayback::QueryKeyFrameTimeStamp(uint32_t t, uint32_t& before, uint32_t& after) {
    if (m_bHaveAVIndex || m_dwLastKeyTimeStamp >= t) {
        const CVideoKeyTimeStampPos* prev = nullptr;
        for (const CVideoKeyTimeStampPos& key : m_videoKeyList) {
            if (key.m_dwTimeStamp >= t) {
                before = prev ? prev->m_dwTimeStamp : key.m_dwTimeStamp;
                after = key.m_dwTimeStamp;
                return RV_OK;
            }
            prev = &key;
        }
        before = after = prev ? prev->m_dwTimeStamp : kNoTime;
        if (m_bHaveAVIndex)
            return RV_OK;
    }
    MX_ASSERT_RETURN(m_reader, RV_ERROR_FAILURE);
    // Read ahead from where delivery stands, and come back.
    const uint32_t pos = m_reader->GetPos();
    bool sawKey = false;
    uint32_t lastKey = 0;
    RvResult result = RV_ERROR_FAILURE;
    CSmartPointer<CUCFlvTag> tag;
    // No position is asked for, so m_dwLastPos keeps its value for the tag that delivery still
    // holds.
    while (RV_SUCCEEDED(ReadMainTag(tag))) {
        if (tag->m_tagType != FLV_TAG_VIDEO)
            continue;
        if (!IsKeyFrame(*tag) || IsSequenceHeader(*tag))
            continue;
        const uint32_t time = tag->GetTimeStampAll();
        if (time >= t) {
            after = time;
            before = sawKey ? lastKey : time;
            result = RV_OK;
            break;
        }
        sawKey = true;
        lastKey = time;
    }
    // No key frame at or after t was found. Both values are still set, to the last key seen or
    // else to the smaller of duration and t, while the result stays a failure.
    if (RV_FAILED(result)) {
        const uint32_t duration = m_xml_reader.GetTotalTimeStamp();
        before = after = sawKey ? lastKey : (duration < t ? duration : t);
    }
    SeekMain(pos);
    return result;
}

RvResult CLocalPlayback::GetPageAnnoByTimeStamp(uint32_t t, std::list<CFlvData>& records) {
    if (t == 0)
        return RV_OK;
    std::list<CDataTimeStampPair*> items;
    uint32_t docId = 0;
    m_xml_reader.GetPageAnnoList(items, t, docId);
    bool first = true;
    for (const CDataTimeStampPair* item : items) {
        // Only the first item can bring a page block, stamped with t. The item itself follows as a
        // record of its own, with its own start time.
        if (first && item->m_dataInfo && item->m_dataInfo->m_nDataType == DATA_PAGE) {
            CFlvData block;
            if (RV_SUCCEEDED(
                    GetFileData(RecordFilePath(m_strDir, item->m_strFile, "CLocalPlayback page"),
                                block, docId, item->m_dataInfo->m_dwID, t)))
                records.push_back(block);
        }
        first = false;
        CFlvData record;
        if (RV_SUCCEEDED(DataChange(*item, record)))
            records.push_back(record);
    }
    return RV_OK;
}
