// The conference's XML messages as the HLS live player reads them from its metadata: "module"
// elements by name, the "ems" elements inside the others by type. No document pages.
#include <tinyxml.h>

#include <cstdlib>

#include "base/log/log.h"
#include "live/hls/hlsliveplayer.h"
#include "live/hls/hlslivetext.h"
#include "live/player/conferencemessages.h"

using namespace serverxml;

namespace {

constexpr size_t kLogMax = 64;

// Limits text from the server to its first 64 bytes before it goes into a log line.
std::string Cut(const std::string& s) {
    return HlsLiveText::LogCut(s.substr(0, kLogMax));
}

}  // namespace

// Returns whether the caller may go on with the player. Text that does not parse is logged and
// still gives true; false means that a callback ended the player or that the sink is gone. The
// text may hold several top-level elements, handled in order.
bool CHlsLivePlayer::HandleXmlText(const std::string& xml, uint32_t timestamp) {
    TiXmlDocument doc;
    const TiXmlElement* first = ParseServerXml(doc, xml) ? doc.FirstChildElement() : nullptr;
    if (!first) {
        MX_WARNING_TRACE("CHlsLivePlayer::HandleMetaData XML get FirstChildElement fail,data:"
                         << HlsLiveText::LogCut(xml));
        return true;
    }
    std::shared_ptr<bool> alive = m_alive;
    for (const TiXmlElement* e = first; e; e = e->NextSiblingElement()) {
        HandleXmlData(*e, timestamp);
        if (!*alive || !m_pSink)
            return false;
    }
    return true;
}

void CHlsLivePlayer::HandleXmlData(const TiXmlElement& element, uint32_t timestamp) {
    // A local copy of the sink; branches that call it in a loop read m_pSink again after each
    // call, since a callback may make the player leave.
    IRtmpPlayerSink* sink = m_pSink;
    if (!sink)
        return;
    if (element.ValueStr() != "module") {
        MX_WARNING_TRACE(
            "CHlsLivePlayer::HandleXmlData unknow element:" << Cut(element.ValueStr()));
        return;
    }
    const std::string name = Attr(&element, "name");
    if (name == "videoparam") {
        const TiXmlElement* v = element.FirstChildElement("videoparam");
        const std::string isas = Attr(v, "isas");
        MX_INFO_TRACE("CHlsLivePlayer::HandleXmlData videoparam width="
                      << Cut(Attr(v, "width")) << " height=" << Cut(Attr(v, "height")));
        const std::string before = m_lastIsas;
        // Only a direct change between "false" and "true" is reported, so the first value seen
        // gives no event, and "false", "", "true" gives none either. The new value is stored
        // before the sink is called.
        m_lastIsas = isas;
        if (isas == "true" && before == "false")
            sink->OnScreenShare(1);
        else if (isas == "false" && before == "true")
            sink->OnScreenShare(0);
    } else if (name == "document") {
        MX_INFO_TRACE("CHlsLivePlayer::HandleXmlData document ignored");
    } else if (name == "document action") {
        const TiXmlElement* c = element.FirstChildElement("command");
        MX_INFO_TRACE(
            "CHlsLivePlayer::HandleXmlData document action type=" << Cut(Attr(c, "type")));
        if (c)
            sink->OnAnimationStep(DecU32(Attr(c, "frameIdx")));
    } else if (name == "annotation") {
        std::shared_ptr<bool> alive = m_alive;
        // Each command is printed back to XML and reported on its own, all with the timestamp of
        // the whole message.
        for (const TiXmlElement* c = element.FirstChildElement("command"); c;
             c = c->NextSiblingElement("command")) {
            const std::string xml = Printed(*c);
            if (!xml.empty())
                sink->OnAnnotation(timestamp, xml.c_str());
            // The order matters: m_pSink is a member and may be read only after the flag shows
            // that the player still exists.
            if (!*alive || !(sink = m_pSink))
                return;
        }
    } else if (name == "livetext") {
        const TiXmlElement* item = element.FirstChildElement("LiveTextItem");
        if (item)
            sink->OnLiveText(Attr(item, "lang"), Text(item));
    } else if (name == "lottery") {
        const TiXmlElement* l = element.FirstChildElement("lottery");
        if (l)
            sink->OnLottery(DecU32(Attr(l, "cmd")), Attr(l, "info"));
    } else if (name == "qa") {
        const TiXmlElement* qa = element.FirstChildElement("qa");
        const TiXmlElement* q = qa ? qa->FirstChildElement("question") : nullptr;
        if (!q)
            return;
        // A removed question is reported by its id alone, with the last argument 1; questions that
        // stand pass 0 there.
        if (Attr(q, "removed") == "true") {
            sink->OnQa(Attr(q, "id"), "", "", "", "", "", 0, 0, 0, 1);
            return;
        }
        const TiXmlElement* a = qa->FirstChildElement("answer");
        sink->OnQa(Attr(q, "id"), Text(q), Attr(q, "user"), "", Text(a), Attr(a, "user"),
                   DecU32(Attr(q, "timestamp")), DecU32(Attr(a, "timestamp")),
                   Dec(Attr(q, "questionownerid")), 0);
    } else if (name == "qahistroy") {
        std::shared_ptr<bool> alive = m_alive;
        // The history keeps question and answer as attributes of one "qa" element, where the "qa"
        // module above has child elements with text.
        for (const TiXmlElement* qa = element.FirstChildElement("qa"); qa;
             qa = qa->NextSiblingElement("qa")) {
            sink->OnQa(Attr(qa, "id"), Attr(qa, "question"), Attr(qa, "questionowner"),
                       Attr(qa, "answerid"), Attr(qa, "answer"), Attr(qa, "answerowner"),
                       DecU32(Attr(qa, "questiontimestamp")), DecU32(Attr(qa, "qaanswertimestamp")),
                       Dec(Attr(qa, "questionownerid")), 0);
            if (!*alive || !(sink = m_pSink))
                return;
        }
    } else if (name == "vote") {
        // The sink gets the whole module element as XML, not just its child.
        sink->OnVote(Printed(element));
    } else if (name == "usernum") {
        const TiXmlElement* u = element.FirstChildElement("usernum");
        const uint32_t num = uint32_t(std::atol(Attr(u, "num").c_str()));
        // Repeated counts are swallowed: starting from 0, the values 120, 120, 121 lead to two
        // calls. The number is stored before the sink hears of it.
        if (u && num != m_dwUserNum) {
            m_dwUserNum = num;
            sink->OnUserCount(num);
        }
    } else if (name == "layout") {
        const TiXmlElement* l = element.FirstChildElement("layout");
        if (l)
            sink->OnLayout(DecU32(Attr(l, "type")));
    } else if (name == "null") {
    } else if (const TiXmlElement* ems = element.FirstChildElement("ems")) {
        // Reached only when the module's name matched no branch above, so "ems" elements inside a
        // named module such as "vote" are not looked at. A false from Handle ends the loop and
        // leaves the remaining elements unread.
        for (; ems; ems = ems->NextSiblingElement("ems")) {
            if (!m_ems.Handle(*ems))
                return;
        }
    } else {
        MX_WARNING_TRACE("CHlsLivePlayer::HandleXmlData unknow moduleName:" << Cut(name));
    }
}

CConferenceEmsRules CHlsLivePlayer::EmsRules() {
    return {"CHlsLivePlayer::HandleXmlData", Cut, true, true};
}

// The id is kept twice, here and in the control channel, which holds its own copy; both have to
// change together.
void CHlsLivePlayer::OnEmsResource(const std::string& name, uint32_t value) {
    if (name != "PUBLIC_CHAT_ID")
        return;
    m_dwPubChatId = value;
    m_control.SetPublicChatId(value);
}

// The result says whether the type was recognised, not whether anything was delivered: "pause"
// without a sink still returns true. "resume" reports status 1 and "pause" 0.
bool CHlsLivePlayer::OnOwnEms(const std::string& type, const TiXmlElement&) {
    if (type == "pause" || type == "resume") {
        if (IRtmpPlayerSink* sink = m_pSink)
            sink->OnBroadcastStatus(type == "resume" ? 1 : 0);
    } else if (type == "fetchPage") {
        MX_INFO_TRACE("CHlsLivePlayer::HandleXmlData ems fetchPage ignored");
    } else {
        return false;
    }
    return true;
}
