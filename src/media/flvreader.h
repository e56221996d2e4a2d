// FLV file readers: one file (finished, still growing, or held in memory) tag by tag, and a
// recording split into several files read as one stream. Used on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/file/ucfilesimple.h"
#include "base/rvresult.h"

class CDataPackage;
class CWindowFile;
class CUCFlvHeader;
class CUCFlvTag;

class CFlvReader {
public:
    CFlvReader() = default;
    virtual ~CFlvReader();
    CFlvReader(const CFlvReader&) = delete;
    CFlvReader& operator=(const CFlvReader&) = delete;

    // plain 0: the header is followed by an extra block (a length L, a zero, L bytes).
    // finished 0: the file may still grow (a download is writing it).
    virtual RvResult Init(const std::string& path, uint8_t plain, uint8_t unused, uint8_t finished);
    // A finished, plain FLV held in memory; the caller may destroy its package afterwards.
    virtual RvResult Init(CDataPackage& data);
    virtual RvResult Clear();
    virtual RvResult ReadHeader(CUCFlvHeader& header);
    // 0 with a tag (one reference for the caller); 0 without one while a growing file has no
    // complete next tag yet; any other result ends the media.
    virtual RvResult GetNextTag(CUCFlvTag*& tag);
    virtual bool IsEof();
    // The file offset; 0xFFFFFFFF when no file is open.
    virtual uint32_t GetPos();
    // origin 0 start, 1 current, 2 end; -1 (by time) is offered by the multi-file reader only.
    virtual RvResult Seek(int64_t offset, int origin);
    // The tag before the current offset, and its offset; for finished files.
    virtual RvResult GetRTag(CUCFlvTag*& tag, uint32_t& offset);
    // Marks a growing file complete and reopens it at the last good offset.
    virtual RvResult SetFinish();
    virtual const std::string& GetFileName() const { return m_strFileName; }
    virtual bool IsFinish() const { return m_bFinished != 0; }
    // Tags of the types in `types` (bits of TagBit) are read past without being handed out or
    // given storage; a fault in one ends the read as it would if it were handed out.
    void SetSkippedTypes(uint32_t types) { m_skippedTypes = types; }
    uint32_t GetSkippedTypes() const { return m_skippedTypes; }
    static constexpr uint32_t TagBit(uint32_t type) { return type < 32 ? 1u << type : 0; }

protected:
    CSmartPointer<IUCFile> m_flvFile;
    CWindowFile* m_window = nullptr;  // m_flvFile when it is read in place (finished or in memory)
    uint8_t m_bPlain = 1;
    uint8_t m_bFinished = 1;
    // A finished file's read came up short: the next read reports the end as already reached.
    uint8_t m_bHitEnd = 0;
    // Just after the last tag read completely; a growing file always resumes here.
    uint32_t m_dwLastGoodPos = 0;
    std::string m_strFileName;

private:
    RvResult Reopen();
    uint32_t ReadFile(void* buf, uint32_t len);
    RvResult ReadWindowTag(CUCFlvTag*& tag);
    RvResult ReadStreamTag(CUCFlvTag*& tag);
    // Logs a tag header that does not decode; the result GetNextTag gives for it.
    RvResult DecodeError(RvResult rv);

    uint32_t m_skippedTypes = 0;
};

class CFlvMultiReader : public CFlvReader {
public:
    struct CFlvInfo {
        std::string m_strName;  // relative to the directory
        uint32_t m_dwStartTimeStamp;
        uint32_t m_FileSize;  // 0 while missing or empty
    };

    CFlvMultiReader() = default;
    ~CFlvMultiReader() override;

    // dir gets every part name appended unchanged (pass it with its trailing "/"). shift set:
    // every tag's time is moved by its part's start time.
    RvResult Init(const std::string& dir, uint8_t plain, uint8_t shift, uint8_t unused) override;
    RvResult Init(CDataPackage& data) override;
    RvResult Clear() override;
    RvResult ReadHeader(CUCFlvHeader& header) override;
    RvResult GetNextTag(CUCFlvTag*& tag) override;
    bool IsEof() override;
    uint32_t GetPos() override;
    // origin 0 a byte offset over the parts, 2 the end, -1 a time in milliseconds.
    RvResult Seek(int64_t offset, int origin) override;
    RvResult GetRTag(CUCFlvTag*& tag, uint32_t& offset) override;

    RvResult AddFlv(const std::string& name, uint32_t startTimeStamp);
    uint32_t GetRecordFullLen(int count);
    bool IsGetAllFiles();

private:
    RvResult OpenPart(int index);
    void ShiftTimeStamp(CUCFlvTag* tag) const;
    uint32_t MeasurePart(const CFlvInfo& info) const;
    void DeleteParts();

    std::string m_strPath;
    std::vector<CFlvInfo*> m_flvs;
    int m_currentIndex = -1;
    uint8_t m_bShift = 0;
    uint8_t m_bAllFiles = 0;
};
