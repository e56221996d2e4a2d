// The index reader and the chat file writer over arbitrary bytes: the input is the index, its
// annotation file and its chat file at once, and a chat history reply; every query then runs.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "playback/chat/chatfile.h"
#include "playback/index/xmlreader.h"

namespace {

// The static's initializer runs on the first call only, so all inputs of a process share one
// folder. The trailing slash lets file names be appended directly.
std::string FolderOnce() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/mx-index-fuzz-XXXXXX";
        return std::string(mkdtemp(tmpl)) + "/";
    }();
    return dir;
}

// Opening with "wb" empties the file first, so nothing of a longer earlier input remains. If it
// cannot be opened, the write is skipped without a report.
void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(data, 1, size, f);
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const std::string dir = FolderOnce();
    for (const char* name : {"record.xml", "anno.xml", "chat.xml"})
        WriteFile(dir + name, data + 1, size - 1);

    CXmlReader reader;
    // The three low bits of the first byte set the three options separately: 5 gives 1, 0, 1.
    reader.Parse(dir + "record.xml", flags & 1, (flags >> 1) & 1, (flags >> 2) & 1);
    reader.NotifyFileDownload(dir + "anno.xml");
    reader.NotifyFileDownload(dir + "chat.xml");
    // Small times, then the edges of the signed and unsigned 32-bit ranges. One reader serves all
    // the passes, so whatever position one pass leaves is where the next begins.
    for (uint32_t t : {0u, 1u, 999u, 10000u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        CDataTimeStampPair* document = nullptr;
        reader.SetDataItemTimeStamp(t, document);
        CDataTimeStampPair* item = nullptr;
        // Stops after 64 items or at the first result other than RV_OK, which keeps a long index
        // quick.
        for (int i = 0; i < 64 && reader.GetNextDataItem(item) == RV_OK; ++i) {
        }
        std::list<CDataTimeStampPair*> state;
        uint32_t docId = 0;
        reader.GetPageAnnoList(state, t, docId);
        std::string file;
        reader.GetLastPage(t, file);
        std::list<CPageTimeStampPair> pages;
        reader.GetPageList(pages, t);
        std::list<std::string> files;
        // The sum wraps for the last two times: 0xFFFFFFFF + 30000 gives 29999, so the range then
        // ends before it starts.
        reader.GetPageURL(files, t, t + 30000);
        uint32_t value = 0;
        reader.IsInAS(t, 1, &value);
        reader.SubHaveVideo(t);
        int index = 0;
        reader.QuerySubRecordByTimeStamp(t, &index);
        reader.MoveDataItem2(t);
    }
    std::list<std::string> all;
    reader.GetPageURL(all);
    std::list<CDocumentInfo*> docs;
    reader.GetDocs(docs);
    std::list<CPageTimeStampPair> pages;
    reader.GetPageList(pages, 0);
    CDocumentPageInfo* pageIndex = nullptr;
    uint32_t count = 0;
    // Fills in the array and its count, and both must go unchanged to the matching free call. The
    // array is released before the documents it was built from.
    BuildPageTimestampIndex(docs, pages, pageIndex, count);
    FreePageTimestampIndex(pageIndex, count);
    FreeDocumentList(docs);
    std::string xml;
    reader.GetDocXML(xml, 1);
    std::vector<std::string> parts;
    reader.GetMultiMediaFiles(parts);

    CChatFileWriter writer(0, 0x7FFFFFFF);
    unsigned char done = 0;
    // A one-byte input passes an empty reply.
    writer.AddReply(std::string(reinterpret_cast<const char*>(data + 1), size - 1), done);
    return 0;
}
