// The chat history download against the fake history service on loopback, and the chat file it
// writes read back by the index reader as the HLS reader does it.
#include "playback/chat/vodchat.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "playback/index/xmlreader.h"
#include "support/fixtures.h"
#include "support/peer.h"
#include "support/recordings.h"
#include "support/testhost.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

class CountingSink : public IVodChatGetSink {
public:
    void OnChatGetEnd(const std::string& path) override {
        ++m_calls;
        m_path = path;
    }
    int m_calls = 0;
    std::string m_path;
};

// The history service of R4 on a free port, with its options; stopped with the fixture.
class ChatHistory : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(mxtest::RecordingsDir(), "");
        m_dir = mxtest::TempDir("vodchat");
        const std::string meta = mxtest::ReadFileText(mxtest::RecordingDir("R4") + "/meta.json");
        cJSON* json = cJSON_Parse(meta.c_str());
        ASSERT_NE(json, nullptr);
        m_start = static_cast<long>(cJSON_GetObjectItem(json, "start_epoch_utc")->valuedouble);
        m_end = static_cast<long>(cJSON_GetObjectItem(json, "end_epoch_utc")->valuedouble);
        m_recordId = cJSON_GetObjectItem(json, "record_id")->valuestring;
        cJSON_Delete(json);
    }
    void TearDown() override {
        m_server.Stop();
        mxtest::RunShell("rm -rf '" + m_dir + "'");
    }
    void StartServer(const std::vector<std::string>& options) {
        m_port = mxtest::FreePort();
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         mxtest::ChatHistoryServerScript(),
                                         std::to_string(m_port),
                                         mxtest::RecordingDir("R4") + "/history.json",
                                         "--log",
                                         m_dir + "/requests.log"};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(m_server.Start(argv, m_dir + "/server.log"));
        ASSERT_TRUE(mxtest::WaitForPort(m_port, 10000));
    }
    // Runs one download to its end; the sink must hear exactly once.
    void Download(const std::string& recordId, long start, long end) {
        CSmartPointer<CVodChat> chat(new CVodChat);
        ASSERT_EQ(
            chat->Init("http://127.0.0.1:" + std::to_string(m_port) + "/clientapi/chathistory",
                       recordId, 1001, 77, m_dir + "/chat.xml", start, end, &m_sink),
            RV_OK);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return m_sink.m_calls > 0; }, 30000));
        mxtest::PumpUntil([] { return false; }, 200);  // nothing more arrives
        EXPECT_EQ(m_sink.m_calls, 1);
        EXPECT_EQ(m_sink.m_path, m_dir + "/chat.xml");
    }
    std::vector<std::string> Requests() {
        return Lines(mxtest::ReadFileText(m_dir + "/requests.log"));
    }
    bool ChatFileExists() {
        struct stat st;
        return ::stat((m_dir + "/chat.xml").c_str(), &st) == 0;
    }

    std::string m_dir, m_recordId;
    long m_start = 0, m_end = 0;
    int m_port = 0;
    mxtest::CPeerProcess m_server;
    CountingSink m_sink;
};

TEST_F(ChatHistory, FetchedPageByPageIntoTheChatFile) {
    StartServer({"--page-size", "3"});
    Download(m_recordId, m_start, m_end);
    // Three pages: the third holds messages after the recording's end, which end the download.
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (int page = 1; page <= 3; ++page)
        EXPECT_EQ(requests[page - 1],
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?><chatHistory live=\"false\" "
                  "confid=\"rec-4&amp;&lt;x&gt;\" "
                  "userid=\"1001\" siteid=\"77\" page=\"" +
                      std::to_string(page) + "\"/>");

    // The index reader reads the file back when it is told of it, one item per group; groups
    // never span two pages.
    CXmlReader reader;
    ASSERT_EQ(reader.Parse(mxtest::RecordingDir("R4") + "/record.xml", 1, 0, 1), RV_OK);
    ASSERT_EQ(reader.IsNotifyFile(m_sink.m_path), 1);
    reader.NotifyFileDownload(m_sink.m_path);
    std::vector<uint32_t> times;
    std::string texts;
    for (const auto& e : reader.GetDataMap()) {
        if (e.second.m_dataInfo->m_nDataType != DATA_CHAT)
            continue;
        times.push_back(e.first);
        texts += e.second.m_dataInfo->m_strInfo;
    }
    EXPECT_EQ(times, (std::vector<uint32_t>{10000, 11000, 13000, 25000}));
    EXPECT_NE(texts.find("<![CDATA[<b>four</b> & more]]>"), std::string::npos);
    EXPECT_EQ(texts.find("before start"), std::string::npos);
    EXPECT_EQ(texts.find("after end"), std::string::npos);
}

TEST_F(ChatHistory, EndsWithWhatEarlierPagesGave) {
    struct Case {
        std::vector<std::string> options;
        size_t requests;
    } cases[] = {
        {{"--page-size", "3", "--malformed-page", "2"}, 2},
        {{"--page-size", "3", "--fail-page", "2"}, 2},
        {{"--page-size", "2", "--no-more"}, 4},  // without "more" paging goes on until the end time
    };
    for (const Case& c : cases) {
        StartServer(c.options);
        m_sink = CountingSink();
        std::remove((m_dir + "/requests.log").c_str());
        std::remove((m_dir + "/chat.xml").c_str());
        Download(m_recordId, m_start, m_end);
        EXPECT_EQ(Requests().size(), c.requests) << c.options[2];
        const std::string file = mxtest::ReadFileText(m_dir + "/chat.xml");
        EXPECT_NE(file.find("<![CDATA[one]]>"), std::string::npos) << c.options[2];
        m_server.Stop();
    }
}

TEST_F(ChatHistory, NoFileWithoutMessagesAndNoRequestForAnIdTooLong) {
    StartServer({"--page-size", "3"});
    // A recording long before the messages: every page is read, nothing written.
    Download(m_recordId, m_start - 100000, m_start - 90000 + 40);
    EXPECT_FALSE(ChatFileExists());
    m_sink = CountingSink();
    const size_t before = Requests().size();
    Download(std::string(1100, 'x'), m_start, m_end);
    EXPECT_EQ(Requests().size(), before);
    EXPECT_FALSE(ChatFileExists());
}

}  // namespace
