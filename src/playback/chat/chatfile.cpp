/*
 * Builds the request text for one page of chat history and turns the service's XML replies into
 * one chat document. Each reply is parsed, cut to the recording's time span and grouped by time,
 * and its groups are hung under a single module element that comes into being with the first
 * accepted message. Replies are added in page order, and saving comes last.
 */
#include "playback/chat/chatfile.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "base/file/folderfile.h"
#include "base/util/processwide.h"
#include "base/util/util.h"
#include "base/util/xmldepth.h"

namespace {
constexpr size_t kRequestBufferSize = 1024;  // the service reads at most 1023 bytes of it
constexpr long long kGroupSpanSeconds = 1;   // messages this close to a group's first join it
}  // namespace

RvResult FormatChatHistoryRequest(const std::string& confId, long long userId, long long siteId,
                                  int page, std::string& out) {
    std::string conf, user, site;
    CUtilAPI::XMLSCEncode(confId, conf);
    // The unsigned cast prints a negative id as its 64-bit pattern: -1 goes out as
    // 18446744073709551615.
    CUtilAPI::XMLSCEncode(std::to_string(static_cast<unsigned long long>(userId)), user);
    CUtilAPI::XMLSCEncode(std::to_string(static_cast<unsigned long long>(siteId)), site);
    char buf[kRequestBufferSize] = {0};
    // snprintf returns the length of the whole text even when it had to cut it, so 1023 still fits
    // beside the closing null and 1024 does not.
    int n = snprintf(
        buf, sizeof buf,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><chatHistory live=\"false\" confid=\"%s\" "
        "userid=\"%s\" siteid=\"%s\" page=\"%d\"/>",
        conf.c_str(), user.c_str(), site.c_str(), page);
    // A cut request would name another conference or be no XML at all.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf)
        return RV_ERROR_INVALID_ARG;
    out.assign(buf, static_cast<size_t>(n));
    return RV_OK;
}

CChatFileWriter::CChatFileWriter(long long start, long long end) : m_start(start), m_end(end) {}

RvResult CChatFileWriter::AddReply(const std::string& body, unsigned char& done) {
    TiXmlDocument reply;
    // This comes before Parse because TinyXML descends into nested elements recursively, and deep
    // nesting would use up the stack.
    if (!XmlDepthWithin(body))
        return RV_ERROR_FAILURE;
    reply.Parse(body.c_str());
    const TiXmlElement* root = reply.RootElement();
    if (!root || root->ValueStr() != "chatHistoryResponse")
        return RV_ERROR_FAILURE;
    const TiXmlElement* list = root->FirstChildElement("chatlist");
    if (!list)
        return RV_ERROR_FAILURE;
    const char* more = list->Attribute("more");
    // A list without "more" leaves done alone, which the caller takes as "ask for the next page".
    if (more && strcasecmp(more, "true") != 0)
        done = 1;

    // Owns the open group until the document takes it over. The span is measured from the group's
    // first message, not its last: times 10, 11 and 12 give one group of 10 and 11 and another of
    // 12.
    std::unique_ptr<TiXmlElement> group;
    long long groupTime = 0;
    for (const TiXmlElement* chat = list->FirstChildElement("chat"); chat;
         chat = chat->NextSiblingElement("chat")) {
        const char* timeText = chat->Attribute("time");
        if (!timeText)
            continue;
        // The broken-down UTC time read back as local time, as the index's times are read.
        time_t t = static_cast<time_t>(atoll(timeText));
        struct tm utc;
        if (!gmtime_r(&t, &utc))
            continue;
        const long long m = static_cast<long long>(mktime(&utc));
        if (m < m_start)
            continue;
        // An early message is only skipped, but a late one ends the walk, so the messages must
        // come in rising time order.
        if (m > m_end) {
            done = 1;
            break;
        }
        const char* sender = chat->Attribute("sender");
        const char* senderId = chat->Attribute("senderId");
        // Checked before the module element is made, so that a page of unusable messages does not
        // make HasMessages true.
        if (!sender || !senderId)
            continue;
        if (!m_module) {
            m_doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
            m_module = new TiXmlElement("module");
            m_module->SetAttribute("name", "chat");
            m_doc.LinkEndChild(m_module);
        }
        TiXmlElement* ems = new TiXmlElement("ems");
        ems->SetAttribute("type", "chat");
        ems->SetAttribute("group", "1");
        ems->SetAttribute("sender", sender);
        ems->SetAttribute("senderId", senderId);
        TiXmlText* text = new TiXmlText(GetTextSafe(chat));
        text->SetCDATA(true);
        ems->LinkEndChild(text);
        // release() leaves the pointer empty, which makes the next test open a new group for this
        // message.
        if (group && m - groupTime > kGroupSpanSeconds)
            m_module->LinkEndChild(group.release());
        if (!group) {
            group.reset(new TiXmlElement("chat"));
            group->SetAttribute("timestamp", static_cast<int>(m - m_start));
            groupTime = m;
        }
        group->LinkEndChild(ems);
    }
    // Groups never span two pages.
    if (group)
        m_module->LinkEndChild(group.release());
    return RV_OK;
}

RvResult CChatFileWriter::Save(const std::string& path) {
    // Written as TinyXML writes a file, but never through a link already in the folder.
    const size_t slash = path.rfind('/');
    // Without a slash, npos + 1 wraps to 0: the folder is empty and the whole path is the name.
    // "a/b/c.xml" splits into "a/b/" and "c.xml".
    const int fd = OpenBelowFolder(slash == std::string::npos ? "" : path.substr(0, slash + 1),
                                   path.substr(slash + 1), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    FILE* fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!fp) {
        // Once fdopen succeeds the stream owns the descriptor, so it is closed by hand only when
        // fdopen failed.
        if (fd >= 0)
            close(fd);
        return RV_ERROR_FAILURE;
    }
    const bool written = m_doc.SaveFile(fp);
    // fclose stands first so that it runs after a failed write too; its own result counts because
    // buffered bytes may reach the disk only then.
    return fclose(fp) == 0 && written ? RV_OK : RV_ERROR_FAILURE;
}
