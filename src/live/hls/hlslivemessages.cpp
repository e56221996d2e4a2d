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

std::string Cut(const std::string& s) {
    return HlsLiveText::LogCut(s.substr(0, kLogMax));
}

}  // namespace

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
        for (const TiXmlElement* c = element.FirstChildElement("command"); c;
             c = c->NextSiblingElement("command")) {
            const std::string xml = Printed(*c);
            if (!xml.empty())
                sink->OnAnnotation(timestamp, xml.c_str());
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
        sink->OnVote(Printed(element));
    } else if (name == "usernum") {
        const TiXmlElement* u = element.FirstChildElement("usernum");
        const uint32_t num = uint32_t(std::atol(Attr(u, "num").c_str()));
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
        std::shared_ptr<bool> alive = m_alive;
        for (; ems; ems = ems->NextSiblingElement("ems")) {
            HandleEms(*ems);
            if (!*alive || !m_pSink)
                return;
        }
    } else {
        MX_WARNING_TRACE("CHlsLivePlayer::HandleXmlData unknow moduleName:" << Cut(name));
    }
}

void CHlsLivePlayer::HandleEms(const TiXmlElement& ems) {
    IRtmpPlayerSink* sink = m_pSink;
    const std::string type = Attr(&ems, "type");
    if (type == "onResInfoNotify") {
        const TiXmlElement* info = ems.FirstChildElement("ResourceInfo");
        for (const TiXmlElement* r = info ? info->FirstChildElement("Resource") : nullptr; r;
             r = r->NextSiblingElement("Resource")) {
            if (Attr(r, "name") == "PUBLIC_CHAT_ID") {
                m_dwPubChatId = DecU32(Attr(r, "value"));
                m_control.SetPublicChatId(m_dwPubChatId);
            }
        }
    } else if (type == "pause" || type == "resume") {
        sink->OnBroadcastStatus(type == "resume" ? 1 : 0);
    } else if (type == "chat") {
        std::string senderId = Attr(&ems, "senderId");
        if (senderId.empty())
            senderId = Attr(&ems, "senderid");
        const int64_t from = Dec(senderId);
        if (from == m_settings.m_userId) {
            MX_INFO_TRACE("CHlsLivePlayer::HandleXmlData ems chat own chat not call m_llUserID="
                          << m_settings.m_userId);
            return;
        }
        const std::string text = Text(&ems);
        const TiXmlElement* rich = ems.FirstChildElement("richtext");
        const std::string richText = rich ? Text(rich) : text;
        const int role = int(std::atol(Attr(&ems, "senderRole").c_str()));
        const int64_t sending = Dec(Attr(&ems, "senderid"));
        if (!Attr(&ems, "groupid").empty())
            sink->OnPublicChat(from, Attr(&ems, "sender"), role, text, richText, sending);
        else
            sink->OnPrivateChat(from, Attr(&ems, "sender"), role, text, richText, sending);
    } else if (type == "publicMsg") {
        sink->OnPublicMessage(Dec(Attr(&ems, "senderid")), Text(&ems));
    } else if (type == "qaenable") {
        sink->OnQaEnable(Attr(&ems, "enable") == "true" ? 1 : 0);
    } else if (type == "chatenable") {
        sink->OnChatEnable(Attr(&ems, "enable") == "true" ? 1 : 0);
    } else if (type == "muteChat") {
        const uint8_t muted = Attr(&ems, "on") == "1" ? 1 : 0;
        m_control.OnMuteChat(muted != 0);
        sink->OnChatMuted(muted, 0);  // no sequence on this channel
    } else if (type == "onRosterInfolist") {
        const TiXmlElement* list = ems.FirstChildElement("RosterInfoHistroy");
        if (!list)
            list = ems.FirstChildElement("RosterInfoNotify");
        if (!list)
            list = ems.FirstChildElement("RosterInfoDisable");
        if (!list) {
            MX_WARNING_TRACE("CHlsLivePlayer::HandleXmlData ems onRosterInfolist no list");
            return;
        }
        std::shared_ptr<bool> alive = m_alive;
        for (const TiXmlElement* r = list->FirstChildElement("roster"); r;
             r = r->NextSiblingElement("roster")) {
            sink->OnRosterInfo(Dec(Attr(r, "id")), Attr(r, "rostername"),
                               int(Dec(Attr(r, "notifytype"))), Dec(Attr(r, "chatuserid")),
                               Dec(Attr(r, "userRole")));
            if (!*alive || !(sink = m_pSink))
                return;
        }
    } else if (type == "RoleStatus") {
    } else if (type == "rollCall" || type == "rollCall2") {
        // Both kinds alike here: the roll-call state, then the status.
        m_control.OnRollCall("rollCall", Attr(&ems, "senderid"));
        sink->OnRollCall(DecU32(Attr(&ems, "timeout")));
    } else if (type == "close") {
        MX_INFO_TRACE(
            "CHlsLivePlayer::HandleXmlData ems close reason=" << Cut(Attr(&ems, "reason")));
        m_control.SetLeaveNormal();
    } else if (type == "ejectUser" || type == "ejectdup") {
        MX_INFO_TRACE("CHlsLivePlayer::HandleXmlData ems "
                      << type << " reason=" << Cut(Attr(&ems, "reason"))
                      << " senderid=" << Cut(Attr(&ems, "senderid")));
        m_control.Eject(type == "ejectUser" ? LIVE_STOP_EJECTED : LIVE_STOP_DUPLICATE);
    } else if (type == "webvoice") {
        MX_INFO_TRACE("CHlsLivePlayer::HandleXmlData ems webvoice status="
                      << Cut(Attr(&ems, "status")) << " username=" << Cut(Attr(&ems, "username")));
    } else if (type == "webAudio") {
        const std::string cmd = Attr(&ems, "cmd");
        if (cmd != "invite" && cmd != "close") {
            MX_WARNING_TRACE("CHlsLivePlayer::HandleXmlData ems webAudio unknown cmd:" << Cut(cmd));
            return;
        }
        m_control.OnWebAudio(cmd == "invite");
        sink->OnWebAudioInvite(1, cmd == "invite" ? 1 : 0);
    } else if (type == "text") {
        sink->OnLiveText(Attr(&ems, "lang"), Text(&ems));
    } else if (type == "fileArrived") {
        const std::string action = Attr(&ems, "action");
        const std::string file = Text(ems.FirstChildElement("filename"));
        const std::string url = Text(ems.FirstChildElement("fileurl"));
        if (file.empty() || url.empty()) {
            MX_WARNING_TRACE(
                "CHlsLivePlayer::HandleXmlData ems fileArrived filename or fileurl is null,action="
                << Cut(action));
        } else if (action == "append" || action == "remove") {
            sink->OnFileArrived(action == "append" ? 1 : 2, file, url);
        } else {
            MX_WARNING_TRACE(
                "CHlsLivePlayer::HandleXmlData ems fileArrived  unknow action=" << Cut(action));
        }
    } else if (type == "fetchPage") {
        MX_INFO_TRACE("CHlsLivePlayer::HandleXmlData ems fetchPage ignored");
    } else {
        MX_WARNING_TRACE("CHlsLivePlayer::HandleXmlData unknow emsType:" << Cut(type));
    }
}
