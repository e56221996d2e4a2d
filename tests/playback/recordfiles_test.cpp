// Files a recording names are opened only where they really lie inside its folder: links that
// lead out, and folders where files should be, count as missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include "playback/index/xmlreader.h"
#include "playback_helpers.h"
#include "support/peer.h"

namespace {

class RecordFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(mxtest::RecordingsDir().empty());
        root = mxtest::TempDir("recfiles");
        rec = root + "/rec/";
        ASSERT_EQ(0, mxtest::RunShell("cp -a '" + mxtest::RecordingDir("R1") + "' '" + rec +
                                      "' && printf SECRET > '" + root + "/secret'"));
    }
    void TearDown() override { mxtest::RunShell("rm -rf '" + root + "'"); }
    void Replace(const std::string& name, const std::string& how) {
        ASSERT_EQ(0, mxtest::RunShell("cd '" + rec + "' && rm -f '" + name + "' && " + how));
    }
    // The bytes of the page blocks a source gives at its start.
    std::vector<std::string> Pages(CLocalPlayback& source) {
        std::list<CDocumentInfo*> docs;
        std::list<CFlvData> blocks;
        source.GetDocuments(docs, &blocks);
        FreeDocumentList(docs);
        std::vector<std::string> out;
        for (const CFlvData& b : blocks) out.push_back(b.m_pDataInfo->m_strInfo);  // the bytes
        return out;
    }
    std::string root, rec;
};

TEST_F(RecordFiles, LinksOutOfTheFolderAreMissingLinksInsideAreRead) {
    const std::string swf = pbtest::ReadFile(rec + "doc1/1.swf");
    Replace("doc1/2.jpg", "ln -s 1.swf doc1/2.jpg");                  // inside: read
    Replace("doc2/1.swf", "ln -s ../../secret doc2/1.swf");           // out of the folder
    Replace("doc2/2.jpg", "ln -s '" + root + "/secret' doc2/2.jpg");  // absolute, out
    CLocalPlayback source;
    ASSERT_EQ(0u, source.Init(pbtest::IndexOf(rec), 0, 0, 0, 1, 0, 1));
    const std::vector<std::string> pages = Pages(source);
    ASSERT_FALSE(pages.empty());
    int linkedInside = 0;
    for (const std::string& p : pages) {
        EXPECT_EQ(std::string::npos, p.find("SECRET"));
        linkedInside += p == swf;
    }
    EXPECT_GE(linkedInside, 2);  // doc1/1.swf itself and the link to it
}

TEST_F(RecordFiles, MediaLinkedOutOfTheFolderDoesNotOpen) {
    ASSERT_EQ(0, mxtest::RunShell("cp '" + rec + "main.flv' '" + root + "/outside.flv'"));
    Replace("main.flv", "ln -s ../outside.flv main.flv");
    CLocalPlayback source;
    EXPECT_NE(0u, source.Init(pbtest::IndexOf(rec), 0, 0, 0, 1, 0, 1));
}

// A folder where the index, its annotation file or its chat file should be reads as a missing
// file (it once aborted the process on a 2^63-1 byte allocation).
TEST_F(RecordFiles, FoldersInPlaceOfFilesAreMissingFiles) {
    struct Row {
        const char* what;
        const char* name;
        bool opens;
    };
    const Row rows[] = {
        {"annotation file", "anno.xml", true},
        {"chat file", "chat.xml", true},
        {"index", "record.xml", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        mxtest::RunShell("rm -rf '" + rec + "' && cp -a '" + mxtest::RecordingDir("R1") + "' '" +
                         rec + "'");
        Replace(row.name, std::string("mkdir '") + row.name + "'");
        CXmlReader index;
        const RvResult rv = index.Parse(pbtest::IndexOf(rec), 0, 1, 1);
        EXPECT_EQ(row.opens, RV_SUCCEEDED(rv));
        CLocalPlayback source;
        EXPECT_EQ(row.opens, RV_SUCCEEDED(source.Init(pbtest::IndexOf(rec), 0, 0, 0, 1, 1, 1)));
        if (row.opens) {
            size_t items = 0;
            for (const pbtest::Rec& r : pbtest::Drain(source))
                items += r.kind == DATA_ANNOTATION || r.kind == DATA_CHAT;
            EXPECT_GT(items, 0u);  // the other file's items are still there
        }
    }
}

}  // namespace
