/*
 * Turns the text of a recording's index into one map of items in time order and answers the
 * player's questions from it. Parse empties the reader, loads the text, reads the header, then
 * hands each module to its parser; the parsers put items in through Insert2Map, and separate
 * annotation and chat files join the same map through NotifyFileDownload. The map owns its items;
 * the photo and video-parameter lists only refer to them. SetDataItemTimeStamp and MoveDataItem2
 * place the shared cursor m_itCursor, and GetNextDataItem moves it on. Pointers given to callers
 * hold until Clear, which a new Parse runs first.
 */
#include "playback/index/xmlreader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "base/file/wholefile.h"
#include "base/log/log.h"
#include "base/util/util.h"
#include "playback/index/recordpath.h"

// The string type the assertion texts name.
typedef std::string CStringWrapper;

namespace {

const std::string kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
const std::string kModuleEnd = "</module>";
const char kChatFileName[] = "chat.xml";  // the chat file's fixed name when the header names none
constexpr uint32_t kPageKeepMs = 500;     // a seek shows again a page ending later than this
// Used in three ways: the cap of ToMs, the mark for a subflv without a start time, and the seek
// target that means the end of the recording.
constexpr uint32_t kNoTime = 0xFFFFFFFF;

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// u32 milliseconds of a non-negative double; out-of-range values are clamped, not undefined.
uint32_t ToMs(double ms) {
    // Written as a negation so that NaN, for which each comparison is false, also ends as 0 along
    // with negative values.
    if (!(ms > 0))
        return 0;
    // The cast below is undefined for values that do not fit in 32 bits, so the cap has to come
    // first.
    if (ms >= 4294967295.0)
        return kNoTime;
    return static_cast<uint32_t>(ms);
}

// Decimal seconds as most time attributes hold them: (u32)(value * 1000), truncated.
uint32_t SecondsToMs(const std::string& text) {
    // "2.0009" becomes 2000, since the fraction of a millisecond is cut off and not rounded. Text
    // that is no number reads as 0.
    return ToMs(atof(text.c_str()) * 1000);
}

// The same in single precision, as key-frame and start-timestamp attributes are read.
uint32_t FloatSecondsToMs(const std::string& text) {
    // The value is rounded to a float before it is multiplied. From 16384 seconds on, floats lie
    // about 2 ms apart, so the result can differ from SecondsToMs for the same text and the two
    // helpers are not interchangeable.
    return ToMs(static_cast<float>(atof(text.c_str())) * 1000.0);
}

// Going through the unsigned 64-bit type makes the wrap of negative or large numbers well defined:
// -1 gives 4294967295.
uint32_t ToU32(long long v) {
    return static_cast<uint32_t>(static_cast<unsigned long long>(v));
}

// The path through its last "/" (empty when there is none).
std::string FolderOf(const std::string& path) {
    // "rec/a/index.xml" gives "rec/a/". For a bare file name the result is empty, and Parse then
    // reads neither the annotation nor the chat file.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name taken from the index: kept when it stays inside the recording, else empty.
std::string CheckedName(const std::string& name, const char* who) {
    // Callers see a refused name as an empty one, so it takes the same path as a file that was not
    // given.
    return IsRecordFileName(name, who) ? name : std::string();
}

// The list-membership rule of the page queries: exact names, an empty name counts as present,
// and the comparison stops at the first empty entry.
bool InFileList(const std::list<std::string>& files, const std::string& name) {
    // Because of this answer, a caller that adds what is not yet in the list leaves out pages that
    // have no file.
    if (name.empty())
        return true;
    for (const std::string& f : files) {
        if (f.empty())
            return false;
        if (f == name)
            return true;
    }
    return false;
}

}  // namespace

// The cursor starts at end() so that GetNextDataItem has a valid iterator to test before anything
// is parsed. The class must declare m_comm_datas ahead of m_itCursor, because members are built in
// the order of their declaration.
CXmlReader::CXmlReader() : m_itCursor(m_comm_datas.end()) {}

CXmlReader::~CXmlReader() {
    Clear();
}

// Each item is deleted once, through the map. The photo and video-parameter lists point to the
// same items and are therefore only emptied.
void CXmlReader::Clear() {
    m_strRedirect.clear();
    for (auto& entry : m_comm_datas) delete entry.second.m_dataInfo;
    m_comm_datas.clear();
    m_keyRuns.clear();
    // The old cursor may stand on an entry that has just been erased, so it is set again after the
    // map is cleared.
    m_itCursor = m_comm_datas.end();
    m_videoKeys.clear();
    m_animations.clear();
    m_asTimes.clear();
    m_photos.clear();
    m_videoParams.clear();
    // The two pending pointers lead into m_photos and m_videoParams, so they must not outlive the
    // contents of those lists.
    m_pPendingPhoto = nullptr;
    m_pPendingVideoParam = nullptr;
    m_extraFiles.clear();
    m_subRecords.clear();
    FreePendingAnnotation();
    // The header can only turn this flag off, so the default of 1 has to be restored before each
    // parse.
    m_bContinue = 1;
}

// An open annotation group is not in the map yet, so it is freed here. Setting the pointer to null
// keeps a second call from deleting it again; deleting null does nothing.
void CXmlReader::FreePendingAnnotation() {
    delete m_pPendingAnnotation;
    m_pPendingAnnotation = nullptr;
}

// ---------------------------------------------------------------- scanner

RvResult CXmlReader::GetAttribute(const std::string& element, const std::string& name,
                                  std::string& value) {
    if (name.empty())
        return RV_ERROR_NOT_FOUND;
    size_t pos = 0;
    // Each place where the name occurs is tried until one has white space before it and "=" after
    // it. In `<conf mobilenormal="a" normal="b"` the first hit follows an "e" and is passed over,
    // and the second gives b. When nothing fits, `value` keeps what it held.
    while ((pos = element.find(name, pos)) != std::string::npos) {
        // Only where an attribute starts: "normal" must not be found inside "mobilenormal".
        if (pos == 0 || !IsXmlSpace(element[pos - 1])) {
            ++pos;
            continue;
        }
        // Blanks between the name and "=" are allowed. If no "=" follows, the hit was not an
        // attribute name and the search goes on behind it.
        size_t after = pos + name.size();
        while (after < element.size() && element[after] == ' ') ++after;
        if (after >= element.size() || element[after] != '=') {
            pos = after;
            continue;
        }
        char quote = '"';
        size_t open = element.find('"', pos);
        if (open == std::string::npos) {
            quote = '\'';
            open = element.find('\'', pos);
        }
        if (open == std::string::npos)
            return RV_ERROR_NOT_FOUND;
        size_t close = element.find(quote, open + 1);
        if (close == std::string::npos)
            return RV_ERROR_NOT_FOUND;
        // The text between the quotes is copied as it stands, and entities such as &amp; are not
        // decoded. An empty pair of quotes gives RV_OK with an empty value, which differs from a
        // missing attribute.
        value.assign(element, open + 1, close - open - 1);
        return RV_OK;
    }
    return RV_ERROR_NOT_FOUND;
}

RvResult CXmlReader::GetElement(const std::string& text, size_t from, const std::string& name,
                                int mode, std::string& element, size_t& next) {
    // The mode tells how an element may end: 0 with "/>", 1 with its own closing tag, 2 with
    // either. The opening is matched as a prefix, so asking for "videokey" also stops at
    // "<videokeys"; ParseMultiRecordModule depends on how that case is handled.
    const std::string open = "<" + name;
    const std::string close = mode == 0 ? std::string("/>") : "</" + name + ">";
    size_t start = text.find(open, from);
    if (start == std::string::npos)
        return RV_ERROR_NOT_FOUND;
    // Both searches start one character further on, so that the next opening found is not the one
    // at `start`.
    size_t closing = text.find(close, start + 1);
    size_t nextOpen = text.find(open, start + 1);
    size_t end;
    // A closing tag ahead of the next opening belongs to this element. In mode 2, if another
    // element opens first, as in `<slide/><slide>..</slide>`, that closing tag belongs to the
    // later one and this element ends at its "/>".
    if (closing != std::string::npos && (nextOpen == std::string::npos || closing <= nextOpen)) {
        end = closing + close.size();
    } else if (mode == 2) {
        size_t empty = text.find("/>", start + 1);
        if (empty == std::string::npos)
            return RV_ERROR_NOT_FOUND;
        end = empty + 2;
    } else {
        if (closing == std::string::npos)
            return RV_ERROR_NOT_FOUND;
        end = closing + close.size();
    }
    element.assign(text, start, end - start);
    // Callers go on from here, just behind the element, which is what moves their loops forward.
    // On failure both outputs stay as they were.
    next = end;
    return RV_OK;
}

// Reads "YYYY-MM-DD hh:mm:ss" as local time and gives seconds since the epoch; empty text gives 0.
// When mktime cannot represent the time, its -1 is returned as it is.
long long CXmlReader::GetTime(const std::string& text) {
    if (text.empty())
        return 0;
    struct tm t;
    // sscanf leaves the fields it cannot read alone, so a shortened text relies on these zeros.
    memset(&t, 0, sizeof t);
    sscanf(text.c_str(), "%04d-%02d-%02d %02d:%02d:%02d", &t.tm_year, &t.tm_mon, &t.tm_mday,
           &t.tm_hour, &t.tm_min, &t.tm_sec);
    // Kept for the log line, because mktime normalises the fields of `t`.
    const int hour = t.tm_hour;
    // struct tm counts years from 1900 and months from 0, so 2021-03 is stored as 121 and 2.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = 0;
    long long value = static_cast<long long>(mktime(&t));
    MX_INFO_TRACE("CXmlReader::GetTime,strTime=" << text << ",HOUR=" << hour << ",value=" << value);
    return value;
}

// Gives the start tag without its ">". When the tag is never closed, `tag` is the whole rest of
// the text and *tagEnd is npos, which the caller has to test before using it as a position.
bool CXmlReader::GetConfStartTag(const std::string& text, std::string& tag, size_t* tagEnd) {
    size_t start = text.find("<conf");
    if (start == std::string::npos)
        return false;
    size_t nEnd = text.find('>', start);
    tag.assign(text, start, nEnd == std::string::npos ? std::string::npos : nEnd - start);
    if (tagEnd)
        *tagEnd = nEnd;
    return true;
}

// ---------------------------------------------------------------- reading

RvResult CXmlReader::Parse(const std::string& path, uint8_t bVoteSurvey, uint8_t bDocBySWF,
                           uint8_t bChatFileNamed) {
    const std::string& filename = path;
    MX_ASSERT_RETURN(filename.length() > 0, RV_ERROR_WRONG_STATUS);
    // Runs before the file is read, so a failed read leaves no items from an earlier recording
    // behind.
    Clear();
    m_bVoteSurvey = bVoteSurvey;

    std::string text;
    size_t fileLength = 0;
    // A missing file and an empty one both end as RV_ERROR_INVALID_ARG, while a file that is there
    // but could not be read gives RV_ERROR_WRONG_STATUS.
    switch (ReadWholeFile(path, text, kWholeFileCap, &fileLength)) {
        case RV_OK:
            break;
        case RV_ERROR_NOT_FOUND:
            MX_WARNING_TRACE("CXmlReader::Init, can't open the file, filename=" << path);
            return RV_ERROR_INVALID_ARG;
        default:
            MX_WARNING_TRACE("CXmlReader::Init, read file wrong, nRead="
                             << static_cast<uint32_t>(text.size())
                             << ", dwfileLength=" << static_cast<uint32_t>(fileLength));
            return RV_ERROR_WRONG_STATUS;
    }
    if (text.empty()) {
        MX_WARNING_TRACE("CXmlReader::Init, file length is 0, filename=" << path);
        return RV_ERROR_INVALID_ARG;
    }

    m_dwDuration = 0;
    m_strHeader.clear();
    m_strDocModule.clear();
    m_bDocBySWF = bDocBySWF;
    m_bChatFileNamed = bChatFileNamed;  // the header sets the flag again from "chatfile"
    RvResult rv = ParseText(text);
    if (RV_FAILED(rv))
        return rv;

    const std::string folder = FolderOf(path);
    // The names of the two extra files come from the header, so this has to follow ParseText. If
    // the file cannot be read yet, its name stays set, and a later NotifyFileDownload can still
    // bring its items in.
    if (!m_strAnnoFile.empty() && !folder.empty()) {
        const std::string annoPath = RecordFilePath(folder, m_strAnnoFile, "CXmlReader annofile");
        if (!annoPath.empty())
            NotifyFileDownload(annoPath);
        // Playback begins with the first item, including one that the extra file has just put at
        // the front.
        m_itCursor = m_comm_datas.begin();
    }
    if (!m_strChatFile.empty() && !folder.empty()) {
        const std::string chatPath = RecordFilePath(folder, m_strChatFile, "CXmlReader chatfile");
        // When the caller says that the header names the chat file, reading it is simply tried.
        // Otherwise the name is the fixed chat.xml, which the header did not promise, so the file
        // must exist first.
        bool readable = bChatFileNamed != 0;
        if (!readable) {
            readable = IsRegularFile(chatPath);
        }
        if (readable && !chatPath.empty()) {
            NotifyFileDownload(chatPath);
            m_itCursor = m_comm_datas.begin();
        } else {
            // With the name gone, GetPageURL does not list a chat file that the recording does not
            // have.
            m_strChatFile.clear();
        }
    }
    return RV_OK;
}

// Reads the header first, because it decides whether this index has modules to read or only points
// to another one through m_strRedirect.
RvResult CXmlReader::ParseText(const std::string& text) {
    size_t scanFrom = 0;
    RvResult rv = ParseHeader(text, scanFrom);
    if (RV_FAILED(rv))
        return rv;
    if (m_strRedirect.empty())
        return ParseModules(text, scanFrom);
    return RV_OK;
}

// Fills the header fields from the conf start tag and sets scanFrom to the place where the modules
// begin. An index without a redirect must have a duration, and version 0 must also name a flv
// file; otherwise an error ends the load.
RvResult CXmlReader::ParseHeader(const std::string& text, size_t& scanFrom) {
    std::string tag;
    size_t nEnd = std::string::npos;
    if (!GetConfStartTag(text, tag, &nEnd)) {
        MX_INFO_TRACE("CXmlReader::ParseHeader, can't find header");
        return RV_ERROR_NOT_FOUND;
    }
    if (nEnd == std::string::npos) {
        MX_ASSERT(nEnd != CStringWrapper::npos);
        m_strHeader = text;
        scanFrom = 0;
    } else {
        // The ">" is included, because GetDocXML puts the document module and "</conf>" straight
        // behind this text to make a complete document.
        m_strHeader.assign(text, 0, nEnd + 1);
        scanFrom = nEnd + 1;
    }

    std::string value;
    // Tested before "duration", so an index that only redirects needs no other attribute.
    if (RV_SUCCEEDED(GetAttribute(tag, "normal", value))) {
        // A redirect that leaves the recording folder counts as no redirect.
        if (value.empty() || IsRecordFileName(value, "CXmlReader::ParseHeader normal")) {
            m_strRedirect = value;
            return RV_OK;
        }
    }
    RvResult rv = GetAttribute(tag, "duration", value);
    if (RV_FAILED(rv)) {
        MX_ASSERT(RV_SUCCEEDED(rv));
        return RV_ERROR_NOT_FOUND;
    }
    // Unlike the other times, the duration is rounded: "12.3456" gives 12345.6, plus 0.5 is
    // 12346.1, and the cast leaves 12346.
    m_dwDuration =
        ToMs(static_cast<double>(static_cast<float>(atof(value.c_str()))) * 1000.0 + 0.5);

    m_bNoVideo = RV_SUCCEEDED(GetAttribute(tag, "novideo", value)) && value == "true" ? 1 : 0;
    if (RV_SUCCEEDED(GetAttribute(tag, "starttime", value))) {
        m_llStartTime = GetTime(value);
        // Without "endtime" the end follows from the duration. Wall-clock times are in seconds and
        // the duration is in milliseconds, so 90500 ms adds 90 seconds.
        if (RV_SUCCEEDED(GetAttribute(tag, "endtime", value)))
            m_llEndTime = GetTime(value);
        else
            m_llEndTime = m_llStartTime + m_dwDuration / 1000;
    } else {
        m_llStartTime = 0;
        m_llEndTime = 0;
    }
    m_dwVideoHeight =
        RV_SUCCEEDED(GetAttribute(tag, "videoheight", value)) ? ToU32(atol(value.c_str())) : 0;
    m_dwVideoWidth =
        RV_SUCCEEDED(GetAttribute(tag, "videowidth", value)) ? ToU32(atol(value.c_str())) : 0;
    if (RV_SUCCEEDED(GetAttribute(tag, "flv", value)))
        m_flvfilename = CheckedName(value, "CXmlReader flv");
    // A header without "ver", or with text that is no number, counts as version 0 and so falls
    // under the stricter rule for the flv name below.
    m_byVersion = RV_SUCCEEDED(GetAttribute(tag, "ver", value))
                      ? static_cast<uint8_t>(atoi(value.c_str()))
                      : 0;
    if (m_byVersion == 2 || m_byVersion == 5)
        m_flvfilename.clear();
    // Version 0 cannot load without a flv name, and a name refused by CheckedName is empty by now
    // and fails here too. The start timestamp is read for this version alone; the others use 0.
    if (m_byVersion == 0) {
        if (m_flvfilename.empty()) {
            MX_ASSERT(!m_flvfilename.empty());
            return RV_ERROR_FAILURE;
        }
        m_dwFlvStartTimeStamp = RV_SUCCEEDED(GetAttribute(tag, "flvstarttimestamp", value))
                                    ? FloatSecondsToMs(value)
                                    : 0;
    } else {
        m_dwFlvStartTimeStamp = 0;
    }
    m_dwAudioCodec =
        RV_SUCCEEDED(GetAttribute(tag, "audiocodec", value)) ? ToU32(atoi(value.c_str())) : 2;
    // Files that belong to no item on the time line are collected in m_extraFiles, so that the
    // full GetPageURL can still list them.
    if (RV_SUCCEEDED(GetAttribute(tag, "livetextfile", value)) &&
        IsRecordFileName(value, "CXmlReader livetextfile"))
        m_extraFiles.push_back(value);
    m_strAnnoFile.clear();
    if (RV_SUCCEEDED(GetAttribute(tag, "annofile", value)))
        m_strAnnoFile = CheckedName(value, "CXmlReader annofile");
    // The flag arrives as the caller's statement that the header may name the chat file and leaves
    // telling whether it did. If the caller said no, a "chatfile" attribute is not looked at and
    // the fixed name is used.
    if (m_bChatFileNamed) {
        if (RV_SUCCEEDED(GetAttribute(tag, "chatfile", value))) {
            m_strChatFile = CheckedName(value, "CXmlReader chatfile");
            m_bChatFileNamed = 1;
        } else {
            m_bChatFileNamed = 0;
        }
    } else {
        m_strChatFile = kChatFileName;
        m_bChatFileNamed = 0;
    }
    if (RV_SUCCEEDED(GetAttribute(tag, "hls", value)))
        m_strHls = CheckedName(value, "CXmlReader hls");
    if (RV_SUCCEEDED(GetAttribute(tag, "hlsaudioonly", value)))
        m_strHlsAudioOnly = CheckedName(value, "CXmlReader hlsaudioonly");
    // Only the exact text "false" turns the flag off; anything else leaves the 1 that Clear set.
    if (RV_SUCCEEDED(GetAttribute(tag, "continue", value)) && value == "false")
        m_bContinue = 0;
    m_strSubFlvName.clear();
    // kNoTime and not 0, because 0 is a valid start time for the file.
    m_dwSubFlvStartTimeStamp = kNoTime;
    if (RV_SUCCEEDED(GetAttribute(tag, "subflv", value))) {
        m_strSubFlvName = CheckedName(value, "CXmlReader subflv");
        if (RV_SUCCEEDED(GetAttribute(tag, "subflvstarttimestamp", value)))
            m_dwSubFlvStartTimeStamp = FloatSecondsToMs(value);
    }
    return RV_OK;
}

// Walks through the module blocks in the order of the text. A module whose parser fails ends the
// walk with that error, while the items inserted before it stay in the map.
RvResult CXmlReader::ParseModules(const std::string& text, size_t from) {
    size_t pos = from;
    // "<module" has seven characters, so six or fewer left cannot hold another one. The first test
    // keeps the unsigned subtraction from wrapping.
    while (pos < text.size() && text.size() - pos > 6) {
        size_t start = text.find("<module", pos);
        if (start == std::string::npos)
            break;
        size_t nEnd = text.find('>', start);
        if (nEnd == std::string::npos)
            MX_ASSERT(nEnd != CStringWrapper::npos);
        const std::string tag =
            text.substr(start, nEnd == std::string::npos ? std::string::npos : nEnd - start);
        std::string name;
        if (RV_FAILED(GetAttribute(tag, "name", name))) {
            MX_INFO_TRACE("CXmlReader::ParseModule, can't find module name");
            return RV_ERROR_NOT_FOUND;
        }
        size_t moduleEnd =
            nEnd == std::string::npos ? std::string::npos : text.find(kModuleEnd, nEnd + 1);
        if (moduleEnd != std::string::npos) {
            const size_t end = moduleEnd + kModuleEnd.size();
            // The raw text is kept for GetDocXML. If there are several document modules, the last
            // one stays.
            if (name == "document")
                m_strDocModule.assign(text, start, end - start);
            // The parsers get the whole text with a range. GetElement knows nothing of the range,
            // so each parser compares `next` with `end` and stops before it takes an element of a
            // following module.
            RvResult rv = ParseModule(name, text, nEnd + 1, end);
            if (RV_FAILED(rv)) {
                MX_WARNING_TRACE("CXmlReader::ParseModule, modulename=" << name << ", rv=" << rv);
                return rv;
            }
            pos = end;
            continue;
        }
        // With no closing tag ahead, the module has to close itself with "/>"; it then has no
        // content, and the scan goes on behind it.
        size_t empty = text.find("/>", start + 1);
        if (empty == std::string::npos) {
            MX_INFO_TRACE("CXmlReader::ParseModule, can't find module end, modulename=" << name);
            return RV_ERROR_WRONG_STATUS;
        }
        pos = empty + 2;
    }
    // Clear left the cursor at end(), and inserting into the map does not move it from there, so
    // it is put on the first item now.
    m_itCursor = m_comm_datas.begin();
    return RV_OK;
}

// Only the branch through ParseCommModule can report an error; the other parsers skip elements
// they cannot use. A name not listed here goes to that branch as well, and its first command with
// a timestamp fails in CreateCommPdu, so a new kind of module needs a branch in one of the two.
// "recordpause" is accepted and its content is not read.
RvResult CXmlReader::ParseModule(const std::string& name, const std::string& text, size_t begin,
                                 size_t end) {
    if (name == "document")
        ParseDocumentModule(text, begin, end);
    else if (name == "as")
        ParseASModule(text, begin, end);
    else if (name == "videokey")
        ParseVideoKeys(text, begin, end, "videokey");
    else if (name == "animationsetting")
        ParseAnimationModule(text, begin, end);
    else if (name == "photo")
        ParsePhotoModule(text, begin, end);
    else if (name == "lottery")
        ParseLotteryModule(text, begin, end);
    else if (name == "layout")
        ParseLayoutModule(text, begin, end);
    else if (name == "recordpause")
        ;
    else if (name == "videoparam")
        ParseVideoParamModule(text, begin, end);
    else if (name == "multirecord")
        ParseMultiRecordModule(text, begin, end);
    else if (name == "browser")
        ParseBrowserModule(text, begin, end);
    else
        return ParseCommModule(name, text, begin, end);
    return RV_OK;
}

// Merges an annotation or chat file into the map once it is on disk. The kind is told by whether
// the path contains the expected name, and the annotation name is tried first.
void CXmlReader::NotifyFileDownload(const std::string& path) {
    if (!m_strAnnoFile.empty() && path.find(m_strAnnoFile) != std::string::npos) {
        MX_INFO_TRACE("CXmlReader::NotifyFileDownload, download anno file");
        std::string text;
        // An unreadable or empty file changes nothing, and the name stays set so that a later call
        // can try again.
        if (ReadWholeFile(path, text) != RV_OK || text.empty())
            return;
        // The playback position is remembered by key, and after the merge the cursor goes back to
        // the item with that key. Key 0 covers both the very first item and a cursor at the end;
        // in both cases playback goes on from the first item.
        const uint32_t key = m_itCursor == m_comm_datas.end() ? 0 : m_itCursor->first;
        ParseCommModule("annotation", text, 0, text.size());
        if (key != 0)
            MoveDataItem2(key);
        else
            m_itCursor = m_comm_datas.begin();
        // Once the name is cleared, the file is not merged by this branch again and is no longer
        // listed by GetPageURL.
        m_strAnnoFile.clear();
        FreePendingAnnotation();
    } else if ((!m_strChatFile.empty() && path.find(m_strChatFile) != std::string::npos) ||
               path.find(kChatFileName) != std::string::npos) {
        MX_INFO_TRACE("CXmlReader::NotifyFileDownload, download chat file");
        std::string text;
        if (ReadWholeFile(path, text) != RV_OK || text.empty())
            return;
        const uint32_t key = m_itCursor == m_comm_datas.end() ? 0 : m_itCursor->first;
        ParseCommModule("chat", text, 0, text.size());
        if (key != 0)
            MoveDataItem2(key);
        else
            m_itCursor = m_comm_datas.begin();
        m_strChatFile.clear();
    }
}

// Makes the same name tests as NotifyFileDownload, and the two must change together: a path
// accepted here is expected to be handled there.
uint8_t CXmlReader::IsNotifyFile(const std::string& path) const {
    if (!m_strAnnoFile.empty() && path.find(m_strAnnoFile) != std::string::npos)
        return 1;
    if (!m_strChatFile.empty() && path.find(m_strChatFile) != std::string::npos)
        return 1;
    return path.find(kChatFileName) != std::string::npos ? 1 : 0;
}

// ---------------------------------------------------------------- modules

CDataTimeStampPair& CXmlReader::Insert2Map(CDataInfo* item, uint32_t start, uint32_t stop,
                                           const std::string& file) {
    // Equal start times keep their reading order, one millisecond apart: the item takes the
    // first free key from its start on, and past the last key the search goes on from 0. A run
    // of two or more taken keys is passed in one step.
    uint32_t key = start;
    // m_keyRuns maps the first key of each run of two or more neighbouring taken keys to its last
    // one. With 1000, 1001 and 1002 taken it holds 1000 -> 1002, so an item starting at 1000 goes
    // to key 1003 after one step.
    DataMap::iterator it = m_comm_datas.lower_bound(key);
    while (it != m_comm_datas.end() && it->first == key) {
        auto run = m_keyRuns.upper_bound(key);
        key = (run != m_keyRuns.begin() && std::prev(run)->second >= key ? std::prev(run)->second
                                                                         : key) +
              1;
        it = m_comm_datas.lower_bound(key);
    }
    CDataTimeStampPair pair;
    pair.m_dataInfo = item;
    // The true start is stored even when the key has moved on, so comparisons with a time must use
    // m_dwStart and not the map key.
    pair.m_dwStart = start;
    // An end before the start is raised to the start. A page at 5000 without a stop time arrives
    // with 0 and is stored as 5000 to 5000; such an empty span is not found by tests of the form
    // start <= time < stop.
    pair.m_dwStop = stop < start ? start : stop;
    pair.m_strFile = file;
    // `it` is the entry that will follow the new one, so the hint saves a second search of the
    // map.
    DataMap::iterator at = m_comm_datas.emplace_hint(it, key, pair);
    const bool left = key != 0 && at != m_comm_datas.begin() && std::prev(at)->first == key - 1;
    const bool right =
        key != UINT32_MAX && std::next(at) != m_comm_datas.end() && std::next(at)->first == key + 1;
    // The new key may extend a run, join two runs or make a pair of single keys. With 5 and 7
    // taken and no run stored, inserting 6 finds both neighbours and stores 5 -> 7.
    if (left || right) {
        uint32_t first = key, last = key;
        if (right) {
            // A run that began right behind the new key no longer begins there, so its entry is
            // removed and its last key carried over.
            auto r = m_keyRuns.find(key + 1);
            last = r != m_keyRuns.end() ? r->second : key + 1;
            if (r != m_keyRuns.end())
                m_keyRuns.erase(r);
        }
        if (left) {
            auto l = m_keyRuns.upper_bound(key - 1);
            first = l != m_keyRuns.begin() && std::prev(l)->second == key - 1 ? std::prev(l)->first
                                                                              : key - 1;
        }
        m_keyRuns[first] = last;
    }
    // References into a std::map survive later inserts, so this one holds until Clear.
    return at->second;
}

// Puts each document into the map, followed by its pages. The pages carry no document id of their
// own there; queries assign a page to the last document met before it.
void CXmlReader::ParseDocumentModule(const std::string& text, size_t begin, size_t end) {
    std::string element, value;
    size_t pos = begin, next = 0;
    while (RV_SUCCEEDED(GetElement(text, pos, "document", 1, element, next)) && next <= end) {
        pos = next;
        // The document's attributes are read from its start tag alone; in the whole element, a
        // missing "id" would be answered by the id of the first page.
        const std::string startTag = element.substr(0, element.find('>') + 1);
        CDocDataInfo* doc = new CDocDataInfo;
        RvResult rv = GetAttribute(startTag, "name", value);
        MX_ASSERT(RV_SUCCEEDED(rv));
        if (RV_SUCCEEDED(rv))
            doc->m_strInfo = value;
        rv = GetAttribute(startTag, "id", value);
        MX_ASSERT(RV_SUCCEEDED(rv));
        uint32_t id = RV_SUCCEEDED(rv) ? ToU32(atoll(value.c_str())) : 0;
        rv = GetAttribute(startTag, "type", value);
        MX_ASSERT(RV_SUCCEEDED(rv));
        if (RV_SUCCEEDED(rv))
            doc->m_wDocType = static_cast<uint16_t>(atol(value.c_str()));
        rv = GetAttribute(startTag, "timestamp", value);
        MX_ASSERT(RV_SUCCEEDED(rv));
        const uint32_t ts = RV_SUCCEEDED(rv) ? SecondsToMs(value) : 0;
        // A missing or zero id is replaced by the tick count. ParsePage gets this final id for its
        // animation lookup.
        doc->m_dwID = id != 0 ? id : get_tick_count();
        const uint32_t docId = doc->m_dwID;
        // The document goes in before its pages: at equal start times the earlier insert gets the
        // lower key, and the queries need to meet the document first.
        Insert2Map(doc, ts, ts);

        std::string page;
        size_t pagePos = startTag.size(), pageNext = 0;
        while (RV_SUCCEEDED(GetElement(element, pagePos, "page", 0, page, pageNext))) {
            ParsePage(page, docId);
            pagePos = pageNext;
        }
    }
}

void CXmlReader::ParsePage(const std::string& element, uint32_t docId) {
    CPageDataInfo* page = new CPageDataInfo;
    std::string value, file;
    RvResult rv = GetAttribute(element, "id", value);
    MX_ASSERT(RV_SUCCEEDED(rv));
    if (RV_SUCCEEDED(rv))
        page->m_dwID = ToU32(atoll(value.c_str()));
    if (RV_SUCCEEDED(GetAttribute(element, "title", value)))
        page->m_strInfo = value;
    if (RV_SUCCEEDED(GetAttribute(element, "thumb", value)))
        page->m_strThumb = CheckedName(value, "CXmlReader thumb");
    // The caller's choice in Parse decides which attribute names the page's file; the other one is
    // not read, even if it is present.
    if (m_bDocBySWF) {
        rv = GetAttribute(element, "content", value);
        MX_ASSERT(RV_SUCCEEDED(rv));
    } else {
        rv = GetAttribute(element, "hls", value);
    }
    if (RV_SUCCEEDED(rv))
        file = CheckedName(value, "CXmlReader page");
    if (RV_SUCCEEDED(GetAttribute(element, "text", value)) &&
        IsRecordFileName(value, "CXmlReader page text"))
        m_extraFiles.push_back(value);
    if (RV_SUCCEEDED(GetAttribute(element, "height", value)))
        page->m_dwHeight = ToU32(atol(value.c_str()));
    if (RV_SUCCEEDED(GetAttribute(element, "width", value)))
        page->m_dwWidth = ToU32(atol(value.c_str()));
    const uint32_t start =
        RV_SUCCEEDED(GetAttribute(element, "starttimestamp", value)) ? SecondsToMs(value) : 0;
    const uint32_t stop =
        RV_SUCCEEDED(GetAttribute(element, "stoptimestamp", value)) ? SecondsToMs(value) : 0;
    page->m_bSpeedUp =
        RV_SUCCEEDED(GetAttribute(element, "speedup", value)) && value == "true" ? 1 : 0;
    if (RV_SUCCEEDED(GetAttribute(element, "step", value)))
        page->m_wStep = static_cast<uint16_t>(atoi(value.c_str()));
    if (RV_SUCCEEDED(GetAttribute(element, "url", value)))
        page->m_strURL = value;
    // Works only for animations read already, so the animationsetting module has to come before
    // the document module in the index.
    auto anim = m_animations.find(CDocumentPageID{docId, page->m_dwID});
    if (anim != m_animations.end())
        page->m_strAnimation = kXmlHead + anim->second;
    Insert2Map(page, start, stop, file);
}

// Each usable screen element gives a span for IsInAS and two items on the time line, one for the
// start and one for the stop. An element that lacks one of the five attributes gives neither.
void CXmlReader::ParseASModule(const std::string& text, size_t begin, size_t end) {
    std::string strAsElement, w, h, fps, ts, stop;
    size_t pos = begin, next = 0;
    while (RV_SUCCEEDED(GetElement(text, pos, "screen", 0, strAsElement, next)) && next <= end) {
        pos = next;
        if (strAsElement.length() == 0) {
            MX_ASSERT(strAsElement.length() > 0);
            continue;
        }
        RvResult rv = GetAttribute(strAsElement, "width", w);
        if (RV_SUCCEEDED(rv))
            rv = GetAttribute(strAsElement, "height", h);
        if (RV_SUCCEEDED(rv))
            rv = GetAttribute(strAsElement, "fps", fps);
        if (RV_SUCCEEDED(rv))
            rv = GetAttribute(strAsElement, "timestamp", ts);
        if (RV_SUCCEEDED(rv))
            rv = GetAttribute(strAsElement, "stop", stop);
        if (RV_FAILED(rv)) {
            MX_ASSERT(RV_SUCCEEDED(rv));
            continue;
        }
        const uint32_t startMs = SecondsToMs(ts);
        // The share ends one millisecond early, so stop="20" gives 19999 and sorts before
        // something that starts at 20000. The subtraction is done on the double, so a stop of 0
        // becomes -1, which ToMs turns into 0 and not into a huge value.
        const uint32_t endMs = ToMs(atof(stop.c_str()) * 1000 - 1);
        const uint32_t width = ToU32(atol(w.c_str())), height = ToU32(atol(h.c_str()));
        m_asTimes.push_back(CASTime{startMs, endMs, width, height});
        CVideoDataInfo* startItem = new CVideoDataInfo(DATA_AS_START);
        startItem->m_dwWidth = width;
        startItem->m_dwHeight = height;
        startItem->m_dwFrameRate = ToU32(atol(fps.c_str()));
        Insert2Map(startItem, startMs, startMs);
        Insert2Map(new CDataInfo(DATA_AS_STOP, 0, std::string()), endMs, endMs);
    }
}

// Adds the keys to m_videoKeys in the order of the text. The element name is a parameter because
// the parts of a multirecord use the same attributes under "audioindex".
void CXmlReader::ParseVideoKeys(const std::string& text, size_t begin, size_t end,
                                const char* elementName) {
    std::string strElement, ts, filepos, value;
    size_t pos = begin, next = 0;
    while (RV_SUCCEEDED(GetElement(text, pos, elementName, 0, strElement, next)) && next <= end) {
        pos = next;
        if (strElement.length() == 0) {
            MX_ASSERT(strElement.length() > 0);
            continue;
        }
        RvResult rv = GetAttribute(strElement, "timestamp", ts);
        if (RV_SUCCEEDED(rv))
            rv = GetAttribute(strElement, "filepos", filepos);
        if (RV_FAILED(rv)) {
            MX_ASSERT(RV_SUCCEEDED(rv));
            continue;
        }
        CVideoKeyTimeStampPos key;
        key.m_dwTimeStamp = FloatSecondsToMs(ts);
        key.m_dwPos = ToU32(atol(filepos.c_str()));
        // The 2 keeps an element without "isconfig" apart from one that says 0 or 1.
        key.m_bConfig = RV_SUCCEEDED(GetAttribute(strElement, "isconfig", value))
                            ? static_cast<uint8_t>(atoi(value.c_str()))
                            : 2;
        m_videoKeys.push_back(key);
    }
}

void CXmlReader::ParseAnimationModule(const std::string& text, size_t begin, size_t end) {
    std::string element, docid, pageid, slide;
    size_t pos = begin, next = 0, slideNext = 0;
    while (RV_SUCCEEDED(GetElement(text, pos, "docpage", 1, element, next)) && next <= end) {
        pos = next;
        if (RV_FAILED(GetAttribute(element, "docid", docid)) ||
            RV_FAILED(GetAttribute(element, "pageid", pageid)) ||
            RV_FAILED(GetElement(element, 0, "slide", 2, slide, slideNext)))
            continue;
        // emplace does not replace an existing entry, so the first slide wins when a document and
        // page pair occurs twice.
        m_animations.emplace(
            CDocumentPageID{ToU32(atoll(docid.c_str())), ToU32(atol(pageid.c_str()))}, slide);
    }
}

void CXmlReader::ParsePhotoModule(const std::string& text, size_t begin, size_t end) {
    std::string element, file, w, h, st, et;
    size_t pos = begin, next = 0;
    while (RV_SUCCEEDED(GetElement(text, pos, "photo", 0, element, next)) && next <= end) {
        pos = next;
        if (RV_FAILED(GetAttribute(element, "file", file)) ||
            RV_FAILED(GetAttribute(element, "width", w)) ||
            RV_FAILED(GetAttribute(element, "height", h)) ||
            RV_FAILED(GetAttribute(element, "starttime", st)) ||
            RV_FAILED(GetAttribute(element, "stoptime", et)))
            continue;
        // Checked before the item is created, so a refused photo leaves nothing to free.
        if (!IsRecordFileName(file, "CXmlReader photo"))
            continue;
        CPhotoDataInfo* photo = new CPhotoDataInfo;
        photo->m_strInfo = file;
        photo->m_wWidth = static_cast<uint16_t>(atoi(w.c_str()));
        photo->m_wHeight = static_cast<uint16_t>(atoi(h.c_str()));
        // The photo is on the time line and also in m_photos, where a seek looks for one that
        // began earlier and is still showing.
        m_photos.push_back(Insert2Map(photo, SecondsToMs(st), SecondsToMs(et), file));
        m_extraFiles.push_back(file);
    }
}

void CXmlReader::ParseLotteryModule(const std::string& text, size_t begin, size_t end) {
    std::string element, ts, cmd, info;
    size_t pos = begin, next = 0;
    while (RV_SUCCEEDED(GetElement(text, pos, "lottery", 0, element, next)) && next <= end) {
        pos = next;
        if (RV_FAILED(GetAttribute(element, "timestamp", ts)) ||
            RV_FAILED(GetAttribute(element, "cmd", cmd)))
            continue;
        // The command number is stored as the item's id; "info" is optional and stays empty when
        // it is missing.
        CDataInfo* item = new CDataInfo(DATA_LOTTERY, ToU32(atol(cmd.c_str())), std::string());
        if (RV_SUCCEEDED(GetAttribute(element, "info", info)))
            item->m_strInfo = info;
        const uint32_t ms = SecondsToMs(ts);
        Insert2Map(item, ms, ms);
    }
}

void CXmlReader::ParseLayoutModule(const std::string& text, size_t begin, size_t end) {
    std::string element, ts, type;
    size_t pos = begin, next = 0;
    while (RV_SUCCEEDED(GetElement(text, pos, "layout", 0, element, next)) && next <= end) {
        pos = next;
        RvResult rv = GetAttribute(element, "timestamp", ts);
        if (RV_FAILED(rv)) {
            MX_ASSERT(RV_SUCCEEDED(rv));
            continue;
        }
        // A layout without "type" is layout 0.
        const uint32_t id =
            RV_SUCCEEDED(GetAttribute(element, "type", type)) ? ToU32(atol(type.c_str())) : 0;
        const uint32_t ms = SecondsToMs(ts);
        Insert2Map(new CDataInfo(DATA_LAYOUT, id, std::string()), ms, ms);
    }
}

void CXmlReader::ParseVideoParamModule(const std::string& text, size_t begin, size_t end) {
    constexpr uint32_t kHeaderSizeFps = 15;  // the header's size is announced at this rate
    constexpr uint16_t kDefaultFps = 20;
    // The size from the header goes in at time 0, ahead of the elements, so that a seek to a point
    // before the first videoparam element still finds a size.
    if (m_dwVideoWidth != 0 && m_dwVideoHeight != 0) {
        CVideoDataInfo* item = new CVideoDataInfo(DATA_VIDEO_PARAM);
        item->m_dwWidth = m_dwVideoWidth;
        item->m_dwHeight = m_dwVideoHeight;
        item->m_dwFrameRate = kHeaderSizeFps;
        m_videoParams.push_back(Insert2Map(item, 0, 0));
    }
    std::string element, ts, w, h, fps;
    size_t pos = begin, next = 0;
    while (RV_SUCCEEDED(GetElement(text, pos, "videoparam", 0, element, next)) && next <= end) {
        pos = next;
        if (RV_FAILED(GetAttribute(element, "timestamp", ts)) ||
            RV_FAILED(GetAttribute(element, "width", w)) ||
            RV_FAILED(GetAttribute(element, "height", h)))
            continue;
        CVideoDataInfo* item = new CVideoDataInfo(DATA_VIDEO_PARAM);
        item->m_dwWidth = static_cast<uint16_t>(atol(w.c_str()));
        item->m_dwHeight = static_cast<uint16_t>(atol(h.c_str()));
        item->m_dwFrameRate = RV_SUCCEEDED(GetAttribute(element, "fps", fps))
                                  ? static_cast<uint16_t>(atol(fps.c_str()))
                                  : kDefaultFps;
        const uint32_t ms = SecondsToMs(ts);
        // The list keeps the order of the text. SetDataItemTimeStamp stops at the first entry that
        // is not before its target, so it counts on ascending times.
        m_videoParams.push_back(Insert2Map(item, ms, ms));
    }
}

void CXmlReader::ParseMultiRecordModule(const std::string& text, size_t begin, size_t end) {
    std::string element, st, et, duration, name, keys;
    size_t pos = begin, next = 0, keysNext = 0;
    while (RV_SUCCEEDED(GetElement(text, pos, "multirecord", 2, element, next)) && next <= end) {
        pos = next;
        if (RV_FAILED(GetAttribute(element, "starttimestamp", st)))
            continue;
        // Parts shorter than one second are dropped. A part without "duration" is kept, since its
        // length is not known from that attribute.
        if (RV_SUCCEEDED(GetAttribute(element, "duration", duration)) && atof(duration.c_str()) < 1)
            continue;
        if (RV_FAILED(GetAttribute(element, "stoptimestamp", et)) ||
            RV_FAILED(GetAttribute(element, "multimedia", name)))
            continue;
        if (!IsRecordFileName(name, "CXmlReader multimedia"))
            continue;
        CSmartPointer<CSubRecord> part;
        if (RV_SUCCEEDED(GetElement(element, 0, "videokeys", 1, keys, keysNext))) {
            part = new CSubRecord(SecondsToMs(st), SecondsToMs(et), name, 1);
            // The "videokeys" wrapper itself matches the prefix "<videokey". In mode 0 GetElement
            // then runs on to the first "/>", so the first element is the wrapper's start tag
            // together with the first key, and GetAttribute finds the key's values in it. The
            // "audioindexs" list below works the same way.
            ParseVideoKeys(keys, 0, keys.size(), "videokey");
            part->SwapVideoKeys(m_videoKeys);
        } else {
            part = new CSubRecord(SecondsToMs(st), SecondsToMs(et), name, 0);
            if (RV_SUCCEEDED(GetElement(element, 0, "audioindexs", 1, keys, keysNext))) {
                ParseVideoKeys(keys, 0, keys.size(), "audioindex");
                part->SwapVideoKeys(m_videoKeys);
            }
        }
        m_subRecords.push_back(part);
    }
}

// Reads addresses from CDATA, where characters such as "&" stand unescaped: `<url
// timestamp="3"><![CDATA[a&b]]></url>` gives an item with a&b at 3000. An element without a
// complete CDATA section is skipped.
void CXmlReader::ParseBrowserModule(const std::string& text, size_t begin, size_t end) {
    static const std::string kCdataOpen = "<![CDATA[", kCdataClose = "]]>";
    std::string element, ts;
    size_t pos = begin, next = 0;
    while (RV_SUCCEEDED(GetElement(text, pos, "url", 1, element, next)) && next <= end) {
        pos = next;
        RvResult rv = GetAttribute(element, "timestamp", ts);
        if (RV_FAILED(rv)) {
            MX_ASSERT(RV_SUCCEEDED(rv));
            continue;
        }
        size_t open = element.find(kCdataOpen);
        if (open == std::string::npos)
            continue;
        open += kCdataOpen.size();
        size_t close = element.find(kCdataClose, open);
        if (close == std::string::npos)
            continue;
        const uint32_t ms = SecondsToMs(ts);
        Insert2Map(new CDataInfo(DATA_BROWSER, 0, element.substr(open, close - open)), ms, ms);
    }
}

// Shared by the modules whose commands are passed on as XML and by the separate annotation and
// chat files. Document actions close with "/>", the others with a full closing tag. A command
// without a timestamp stops the module with an error, and the items made before it stay.
RvResult CXmlReader::ParseCommModule(const std::string& name, const std::string& text, size_t begin,
                                     size_t end) {
    MX_INFO_TRACE("CXmlReader::ParseCommModule, modulename=" << name << " this=" << this);
    const bool isAction = name == "document action";
    const bool isChat = name == "chat";
    const char* elementName = isChat ? "chat" : "command";
    const int mode = isAction ? 0 : 1;
    std::string element, ts;
    size_t pos = begin, next = 0;
    RvResult result = RV_OK;
    while (RV_SUCCEEDED(GetElement(text, pos, elementName, mode, element, next)) && next <= end) {
        pos = next;
        if (RV_FAILED(GetAttribute(element, "timestamp", ts))) {
            result = RV_ERROR_FAILURE;
            break;
        }
        // Votes and surveys that are not wanted are skipped without an error, so the result
        // remains RV_OK and the rest of the index still loads.
        if ((name == "vote" || name == "survey") && !m_bVoteSurvey)
            continue;
        result = CreateCommPdu(name, element, SecondsToMs(ts));
        if (RV_FAILED(result))
            break;
    }
    // An annotation group lasts within one module or file.
    if (name == "annotation")
        FreePendingAnnotation();
    return result;
}

// Wraps a single command in a module element of its own, so that each item can be read without its
// neighbours. Chat is the one kind that goes without the XML declaration.
RvResult CXmlReader::CreateCommPdu(const std::string& name, const std::string& element,
                                   uint32_t timestamp) {
    int type;
    std::string info;
    if (name == "vote") {
        type = DATA_VOTE;
        info = kXmlHead + "<module name=\"vote\">" + element + kModuleEnd;
    } else if (name == "survey") {
        type = DATA_SURVEY;
        info = kXmlHead + "<module name=\"survey\">" + element + kModuleEnd;
    } else if (name == "document action") {
        type = DATA_ACTION;
        info = kXmlHead + "<module name=\"document action\">" + element + kModuleEnd;
    } else if (name == "chat") {
        type = DATA_CHAT;
        info = "<module name=\"chat\">" + element + kModuleEnd;
    } else if (name == "annotation") {
        ParseAnnotationCommand(element, timestamp);
        return RV_OK;
    } else {
        MX_WARNING_TRACE("CXmlReader::CreateCommPdu, don't support module=" << name);
        return RV_ERROR_FAILURE;
    }
    Insert2Map(new CDataInfo(type, 0, info), timestamp, timestamp);
    return RV_OK;
}

// A command without a flag becomes an item at once. Flagged commands form a group: "begin" opens
// it, other flags add their <p> blocks, and "end" closes it and inserts it at the time of the end.
// A group begun at 1 s and ended at 3 s is thus one item at 3000.
void CXmlReader::ParseAnnotationCommand(const std::string& element, uint32_t timestamp) {
    static const std::string kAnnoHead = kXmlHead + "<module name=\"annotation\">";
    static const std::string kGroupEnd = "</command></module>";
    std::string flag;
    if (RV_FAILED(CUtilAPI::XMLGetAttribute(element, "flag", flag)) || flag.empty()) {
        Insert2Map(new CDataInfo(DATA_ANNOTATION, 0, kAnnoHead + element + kModuleEnd), timestamp,
                   timestamp);
        return;
    }
    size_t first = element.find("<p>");
    size_t last = element.rfind("</p>");
    if (first == std::string::npos || last == std::string::npos || last < first)
        return;
    // Runs from the first <p> to the last </p>, with whatever lies between; 4 is the length of
    // "</p>".
    const std::string block = element.substr(first, last + 4 - first);

    if (flag == "begin") {
        // A new "begin" while a group is open closes the old group and inserts it at the new
        // command's time, so its strokes are kept.
        if (m_pPendingAnnotation) {
            m_pPendingAnnotation->m_strInfo += kGroupEnd;
            Insert2Map(m_pPendingAnnotation, timestamp, timestamp);
            m_pPendingAnnotation = nullptr;
        }
        // The start tag without its flag attribute; the flag's value must close inside it.
        size_t flagPos = element.find("flag");
        size_t gt = element.find('>');
        size_t open = element.find_first_of("\"'", flagPos);
        if (open == std::string::npos || gt == std::string::npos)
            return;
        // If the flag's value does not close inside the start tag, no group is opened, and the
        // blocks and the "end" that follow are ignored because nothing is pending.
        size_t close = element.find(element[open], open + 1);
        if (close == std::string::npos || close > gt)
            return;
        // `<command flag="begin" id="7">` is joined from "<command " and ` id="7">`. The count gt
        // - close takes in the ">" itself.
        const std::string startTag =
            element.substr(0, flagPos) + element.substr(close + 1, gt - close);
        m_pPendingAnnotation = new CDataInfo(DATA_ANNOTATION, 0, kAnnoHead + startTag + block);
    } else if (flag == "end") {
        if (!m_pPendingAnnotation)
            return;
        m_pPendingAnnotation->m_strInfo += block + kGroupEnd;
        Insert2Map(m_pPendingAnnotation, timestamp, timestamp);
        // The map owns the item from here on, so the pointer must be dropped, or
        // FreePendingAnnotation would delete it a second time.
        m_pPendingAnnotation = nullptr;
    } else if (m_pPendingAnnotation) {
        m_pPendingAnnotation->m_strInfo += block;
    }
}

// ---------------------------------------------------------------- queries

RvResult CXmlReader::GetNextDataItem(CDataTimeStampPair*& item) {
    // After a seek, the video size and the photo in effect at the target come first, once each,
    // before the cursor delivers the items from there on.
    if (m_pPendingVideoParam) {
        item = m_pPendingVideoParam;
        m_pPendingVideoParam = nullptr;
        return RV_OK;
    }
    if (m_pPendingPhoto) {
        item = m_pPendingPhoto;
        m_pPendingPhoto = nullptr;
        return RV_OK;
    }
    if (m_itCursor == m_comm_datas.end())
        return RV_ERROR_NOT_FOUND;
    item = &m_itCursor->second;
    // Remembers the type of the document that playback is in. A seek passes over documents without
    // delivering them and therefore keeps this value up to date itself.
    if (item->m_dataInfo && item->m_dataInfo->m_nDataType == DATA_DOCUMENT)
        m_wCurrentDocType = static_cast<CDocDataInfo*>(item->m_dataInfo)->m_wDocType;
    ++m_itCursor;
    return RV_OK;
}

// Goes to the item with this key or the next one after it; a key behind the last item leads back
// to the first.
void CXmlReader::MoveDataItem2(uint32_t key) {
    m_itCursor = m_comm_datas.lower_bound(key);
    if (m_itCursor == m_comm_datas.end())
        m_itCursor = m_comm_datas.begin();
}

// Finds the item from which playback must go on so that the picture at `time` is right. `document`
// is set to the document of the page found, so that the caller can show it first, and to null when
// the walk ends elsewhere. For 0, for kNoTime and for an empty map it is left as it was.
void CXmlReader::SetDataItemTimeStamp(uint32_t time, CDataTimeStampPair*& document) {
    MX_INFO_TRACE("CXmlReader::SetDataItemTimeStamp  dwTimeStamp=" << time << " this=" << this);
    m_pPendingPhoto = nullptr;
    m_pPendingVideoParam = nullptr;
    if (m_comm_datas.empty())
        return;
    if (time == 0) {
        m_itCursor = m_comm_datas.begin();
    } else if (time == kNoTime) {
        m_itCursor = m_comm_datas.end();
    } else {
        // Start of the screen share that is running at the point the walk has reached; end() means
        // that there is none.
        DataMap::iterator it_as_begin = m_comm_datas.end();
        DataMap::iterator it = m_comm_datas.begin();
        bool placed = false;
        // The loop advances `it` once more after a place is found, so the cases store the target
        // in m_itCursor before they set `placed`.
        for (; it != m_comm_datas.end() && !placed; ++it) {
            const CDataTimeStampPair& pair = it->second;
            switch (pair.m_dataInfo->m_nDataType) {
                case DATA_DOCUMENT:
                    m_wCurrentDocType = static_cast<CDocDataInfo*>(pair.m_dataInfo)->m_wDocType;
                    document = &it->second;
                    break;
                case DATA_AS_START:
                    // A share that began before the target is only remembered, since its stop may
                    // also lie before it. One that begins at or after the target is itself the
                    // next thing to show.
                    if (pair.m_dwStart < time) {
                        it_as_begin = it;
                    } else {
                        m_itCursor = it;
                        document = nullptr;
                        placed = true;
                    }
                    break;
                case DATA_PAGE:
                    // 64-bit so that a time near the end of the range does not wrap.
                    if (static_cast<uint64_t>(pair.m_dwStop) >
                        static_cast<uint64_t>(time) + kPageKeepMs) {
                        m_itCursor = it;
                        placed = true;
                    }
                    break;
                case DATA_AS_STOP:
                    // A stop up to the target ends the remembered share. A later stop means that
                    // the share is still running at the target, so playback returns to its start
                    // item.
                    if (pair.m_dwStart <= time) {
                        it_as_begin = m_comm_datas.end();
                    } else {
                        if (it_as_begin == m_comm_datas.end())
                            MX_ASSERT(it_as_begin != m_comm_datas.end());
                        m_itCursor = it_as_begin;
                        document = nullptr;
                        placed = true;
                    }
                    break;
                default:
                    // The first other item at or after the target settles the place, but a share
                    // still running has priority, because its start has to be delivered again.
                    if (pair.m_dwStart >= time) {
                        m_itCursor = it_as_begin != m_comm_datas.end() ? it_as_begin : it;
                        document = nullptr;
                        placed = true;
                    }
                    break;
            }
        }
        if (!placed) {
            m_itCursor = m_comm_datas.end();
            document = nullptr;
        }
    }
    // A photo counts when it began before the target and has not ended; one that begins exactly at
    // the target is left to the cursor.
    for (CDataTimeStampPair& photo : m_photos) {
        if (photo.m_dwStart < time && time <= photo.m_dwStop) {
            m_pPendingPhoto = &photo;
            break;
        }
    }
    // The last entry before the target wins: with sizes at 0, 5000 and 9000, a seek to 7000 picks
    // the one at 5000.
    for (CDataTimeStampPair& param : m_videoParams) {
        if (param.m_dwStart >= time)
            break;
        m_pPendingVideoParam = &param;
    }
}

void CXmlReader::GetPageURL(std::list<std::string>& files, uint32_t from, uint32_t to) const {
    // Annotations and chat belong to the recording as a whole, so they are listed with the window
    // that starts at 0 and not repeated for later ones.
    if (from == 0) {
        if (!m_strAnnoFile.empty())
            files.push_back(m_strAnnoFile);
        if (!m_strChatFile.empty())
            files.push_back(m_strChatFile);
    }
    for (const auto& entry : m_comm_datas) {
        const CDataTimeStampPair& pair = entry.second;
        if (pair.m_dataInfo->m_nDataType != DATA_PAGE)
            continue;
        if (pair.m_dwStart < from)
            continue;
        // The map is ordered by time, so no later page needs to be looked at. A page that lasts
        // beyond `to` ends the search below as well, because it covers the rest of the window.
        if (pair.m_dwStart >= to)
            break;
        if (!InFileList(files, pair.m_strFile))
            files.push_back(pair.m_strFile);
        if (pair.m_dwStop > to)
            break;
    }
}

void CXmlReader::GetPageURL(std::list<std::string>& files) const {
    if (!m_strAnnoFile.empty())
        files.push_back(m_strAnnoFile);
    if (!m_strChatFile.empty())
        files.push_back(m_strChatFile);
    // Takes the files of the whole recording, photos included. A thumbnail is added together with
    // a page file that is listed for the first time.
    for (const auto& entry : m_comm_datas) {
        const CDataTimeStampPair& pair = entry.second;
        const int type = pair.m_dataInfo->m_nDataType;
        if (type != DATA_PAGE && type != DATA_PHOTO)
            continue;
        if (InFileList(files, pair.m_strFile))
            continue;
        files.push_back(pair.m_strFile);
        if (type == DATA_PAGE) {
            const std::string& thumb =
                static_cast<const CPageDataInfo*>(pair.m_dataInfo)->m_strThumb;
            if (!thumb.empty())
                files.push_back(thumb);
        }
    }
    // Photos were already listed from the map, so the check keeps them from appearing twice; live
    // text and page text files come in only here.
    for (const std::string& extra : m_extraFiles)
        if (!InFileList(files, extra))
            files.push_back(extra);
}

void CXmlReader::GetDocXML(std::string& text, uint8_t wrapped) const {
    // The header text ends with the ">" of the conf tag, so the three pieces make one complete
    // document. Without `wrapped` the bare module is given.
    text = wrapped ? m_strHeader + m_strDocModule + "</conf>" : m_strDocModule;
}

// Turns the time line into a list of documents. A document shown several times is one entry, and a
// page shown several times is added once, judged by its id. Entries already in `docs` are added
// to; new ones are left to the caller, as the reader keeps no pointer to them.
void CXmlReader::GetDocs(std::list<CDocumentInfo*>& docs) const {
    CDocumentInfo* current = nullptr;
    for (const auto& entry : m_comm_datas) {
        const CDataInfo* item = entry.second.m_dataInfo;
        if (item->m_nDataType == DATA_DOCUMENT) {
            current = nullptr;
            for (CDocumentInfo* d : docs)
                if (d->m_dwDocID == item->m_dwID) {
                    current = d;
                    break;
                }
            if (!current) {
                current = new CDocumentInfo(item->m_dwID, item->m_strInfo,
                                            static_cast<const CDocDataInfo*>(item)->m_wDocType);
                docs.push_back(current);
            }
        } else if (item->m_nDataType == DATA_PAGE && current) {
            bool known = false;
            for (const CPageDataInfo& p : current->m_pages)
                if (p.m_dwID == item->m_dwID) {
                    known = true;
                    break;
                }
            if (!known)
                current->AddPage(*static_cast<const CPageDataInfo*>(item));
        }
    }
}

// Collects what is needed to redraw the page on show at `time`: the page itself, then the
// annotations behind it that began before that time, in order. documentId follows the documents on
// the way, so it can change even when no page is found. For time 0 nothing is done.
void CXmlReader::GetPageAnnoList(std::list<CDataTimeStampPair*>& items, uint32_t time,
                                 uint32_t& documentId) {
    if (time == 0)
        return;
    DataMap::iterator it = m_comm_datas.begin();
    for (; it != m_comm_datas.end(); ++it) {
        const CDataTimeStampPair& pair = it->second;
        if (pair.m_dataInfo->m_nDataType == DATA_DOCUMENT)
            documentId = pair.m_dataInfo->m_dwID;
        if (pair.m_dataInfo->m_nDataType == DATA_PAGE && pair.m_dwStart <= time &&
            time < pair.m_dwStop)
            break;
    }
    if (it == m_comm_datas.end())
        return;
    items.push_back(&it->second);
    for (++it; it != m_comm_datas.end() && it->second.m_dwStart < time; ++it)
        if (it->second.m_dataInfo->m_nDataType == DATA_ANNOTATION)
            items.push_back(&it->second);
}

// The span is half open: a page from 0 to 5000 is found at 4999 and no longer at 5000, where the
// next page can begin. Without a match `file` is not touched.
RvResult CXmlReader::GetLastPage(uint32_t time, std::string& file) const {
    for (const auto& entry : m_comm_datas) {
        const CDataTimeStampPair& pair = entry.second;
        if (pair.m_dataInfo->m_nDataType == DATA_PAGE && pair.m_dwStart <= time &&
            time < pair.m_dwStop) {
            file = pair.m_strFile;
            return RV_OK;
        }
    }
    return RV_ERROR_NOT_FOUND;
}

// Lists the page reached at `time` first and then the later ones. With pages at 0, 5000 and 9000,
// time 6000 gives those at 5000 and 9000, while time 0 gives all three.
void CXmlReader::GetPageList(std::list<CPageTimeStampPair>& pages, uint32_t time) const {
    uint32_t docId = 0;
    bool haveLatest = false;
    CPageTimeStampPair latest;
    for (const auto& entry : m_comm_datas) {
        const CDataTimeStampPair& pair = entry.second;
        if (pair.m_dataInfo->m_nDataType == DATA_DOCUMENT) {
            docId = pair.m_dataInfo->m_dwID;
        } else if (pair.m_dataInfo->m_nDataType == DATA_PAGE) {
            CPageTimeStampPair page;
            page.m_dwDocID = docId;
            page.m_dwPageID = pair.m_dataInfo->m_dwID;
            page.m_dwStart = pair.m_dwStart;
            page.m_strFile = pair.m_strFile;
            if (time != 0 && pair.m_dwStart <= time) {
                // Each page that has already begun replaces the one before it, so only the latest
                // is left when the walk ends.
                latest = page;
                haveLatest = true;
            } else {
                pages.push_back(page);
            }
        }
    }
    if (haveLatest)
        pages.push_front(latest);
}

// Tells whether a screen share covers the time and, if asked, its size: 1 for the width, 2 for the
// height. For another number, or when there is no share, *value is not written.
uint8_t CXmlReader::IsInAS(uint32_t time, int what, uint32_t* value) const {
    for (const CASTime& w : m_asTimes) {
        if (w.m_dwStart <= time && time < w.m_dwStop) {
            if (value) {
                if (what == 1)
                    *value = w.m_dwWidth;
                else if (what == 2)
                    *value = w.m_dwHeight;
            }
            return 1;
        }
    }
    return 0;
}

// With flag 0, a screen share anywhere in the recording counts as video, even if the header says
// "novideo". The time has no part in the answer.
uint8_t CXmlReader::HaveVideo(uint8_t flag, uint32_t /*time*/) const {
    if (flag == 0 && !m_asTimes.empty())
        return 1;
    return m_bNoVideo == 0 ? 1 : 0;
}

uint8_t CXmlReader::SubHaveVideo(uint32_t time) const {
    if (m_subRecords.empty())
        return m_bNoVideo == 0 ? 1 : 0;
    // The first part that ends after the time answers, so the parts have to be in time order. A
    // time in a gap between two parts gets the answer of the later one.
    for (const auto& part : m_subRecords)
        if (part->m_dwStop > time)
            return part->m_bHaveVideo;
    MX_ASSERT(FALSE);
    return 0;
}

// Both ends of a part count as inside, so on a shared border the earlier part wins: with 0 to 5000
// and 5000 to 9000, time 5000 gives index 0. The part stays owned by m_subRecords, and *index is
// written only when one is found.
CSubRecord* CXmlReader::QuerySubRecordByTimeStamp(uint32_t time, int* index) const {
    int i = 0;
    for (const auto& part : m_subRecords) {
        if (part->m_dwStart <= time && time <= part->m_dwStop) {
            if (index)
                *index = i;
            return part.Get();
        }
        ++i;
    }
    return nullptr;
}

// The names are appended in the order of the parts, so with an empty vector passed in, the index
// from QuerySubRecordByTimeStamp also selects the matching file here.
void CXmlReader::GetMultiMediaFiles(std::vector<std::string>& files) const {
    for (const auto& part : m_subRecords) files.push_back(part->m_strFlvName);
}
