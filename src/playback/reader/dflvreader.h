// A recording reader as the player engine drives it (IDFlvReader) and the events it reports
// (IDFlvReaderSink). Used on the thread that created the reader, which is the host's thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "playback/index/flvdata.h"

// Audio and video codec ids of the media layer (10 AAC, 11 Speex; 7 AVC).
enum FlvSoundType : uint32_t;
enum FlvVideoCodec : uint32_t;
class CXmlReader;

class IDFlvReader {
public:
    virtual uint32_t Init(unsigned int t, unsigned char bPagesAsData, unsigned char bDocBySWF) = 0;
    virtual uint32_t Start(unsigned int dwStartTime, unsigned char bAddAdtsHeader,
                           unsigned char bGetAll) = 0;
    virtual uint32_t Pause(unsigned char bPause) = 0;
    virtual uint32_t Stop() = 0;
    virtual uint32_t Skip(unsigned int dwTimeStamp, unsigned int& dwReal) = 0;
    virtual uint32_t QueryTimestamp(unsigned int dwTimeStamp, unsigned int& dwBefore,
                                    unsigned int& dwAfter) = 0;
    virtual uint32_t QueryDocumentXML(std::string& strXml, unsigned char bWrapped) = 0;
    virtual uint32_t SkipByGetGroupVideo(unsigned int dwTimeStamp, unsigned int& dwReal,
                                         std::list<CFlvData>& frames) = 0;
    virtual uint32_t GetPageAnnoByTimeStamp(unsigned int dwTimeStamp,
                                            std::list<CFlvData>& records) = 0;
    virtual uint32_t GetPageTimestampIndex(const CDocumentPageInfo*& pInfo,
                                           unsigned int& count) = 0;
    virtual uint32_t Speed(float fSpeed) = 0;
    // The engine has saved the whole index into its cache folder; only the HLS reader cares.
    virtual uint32_t NotifyXmlOK() { return 0; }
    // The index the reader parsed at its making, whose header the engine plays by (so the
    // index is read once); null for a reader without one.
    virtual const CXmlReader* GetIndex() const { return nullptr; }
    // Readers are destroyed only through DestroyDFlvReader.
    virtual ~IDFlvReader() = default;
};

// Implemented by the player engine.
class IDFlvReaderSink {
public:
    virtual void OnInit(int nResult, unsigned short audioNum, unsigned short videoNum,
                        unsigned short width, unsigned short height, unsigned int dwTotalTimeStamp,
                        const std::list<CDocumentInfo*>* docs, FlvSoundType sound,
                        FlvVideoCodec video) = 0;
    // One batch in time order, possibly empty; the list stays the reader's.
    virtual void OnPackage(const std::list<CFlvData>& records) = 0;
    virtual void OnStop(unsigned int dwTotalPlayedTimestamp) = 0;
    virtual void OnNewDoc(const CDocumentInfo*) {}
    virtual void OnStatus(int) {}
    virtual void OnDocIndex(const CDocumentPageInfo* pInfo, unsigned int count) = 0;
    virtual int OnGetAudioQueueLen() = 0;
    virtual ~IDFlvReaderSink() = default;
};
