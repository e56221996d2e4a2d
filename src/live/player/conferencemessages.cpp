/*
 * Reads the server's XML and notify messages for the RTMP player and builds the chat and roll-call
 * texts it answers with. A handler parses its text into a document on its own stack, finds the top
 * element and passes the fields to the sink or to the host. HandleDataMessage picks the handler by
 * notify name, while ems, Q&A, roster and resource texts have their own entry points. Lists ask
 * the host for the sink again before each row, because a callback can make it leave. The small
 * serverxml helpers turn missing elements and attributes into empty strings, which then read as 0.
 */
#include "live/player/conferencemessages.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>

#include "base/log/log.h"
#include "base/util/util.h"
#include "base/util/xmldepth.h"
#include "live/player/conferenceems.h"
#include "live/player/rtmpplayer_i.h"
#include "live/rtmp/rtmppdu.h"

using namespace serverxml;

namespace {

constexpr size_t kCommandMax = 1023;  // commands are formatted into 1024-byte buffers

bool Parse(TiXmlDocument& doc, const std::string& xml) {
    return ParseServerXml(doc, xml);
}

// Bounds what a received text adds to a log line. The signature matches EmsLogText, so it can be
// handed to HandleCommonEms.
std::string CutLogText(const std::string& s) {
    return s.substr(0, 32);
}

// The first element named `name` at the top, or null.
const TiXmlElement* Root(TiXmlDocument& doc, const std::string& xml, const char* name) {
    // Null stands for a failed parse as well as for a missing element. The element belongs to
    // `doc`, so the caller's document must outlive every use of it.
    return Parse(doc, xml) ? doc.FirstChildElement(name) : nullptr;
}

}  // namespace

// "]]>" cannot stand inside CDATA: close the section between "]]" and ">".
std::string LiveCData(const std::string& text) {
    std::string out = "<![CDATA[";
    size_t from = 0;
    // Copying resumes at the ">" of each match. For "a]]>b" the match is at 1: "a]]" is written,
    // the section is closed and a new one opened, and the rest from 3, ">b", goes into the new
    // one. Empty text still gives one empty section.
    for (size_t at; (at = text.find("]]>", from)) != std::string::npos; from = at + 2) {
        out.append(text, from, at + 2 - from);
        out += "]]><![CDATA[";
    }
    out.append(text, from, std::string::npos);
    out += "]]>";
    return out;
}

namespace serverxml {

std::string Attr(const TiXmlElement* e, const char* name) {
    // Absent and empty look the same to the caller; code that must tell them apart calls Attribute
    // itself, as HandleResource does.
    const char* v = e ? e->Attribute(name) : nullptr;
    return v ? v : "";
}

std::string Text(const TiXmlElement* e) {
    // TinyXML's GetText returns text only when it is the element's first child, so a chat line is
    // found only if it stands before "richtext".
    const char* t = e ? e->GetText() : nullptr;
    return t ? t : "";
}

std::string Printed(const TiXmlElement& e) {
    // The text is rebuilt from the parsed tree with the printer's own indentation, so its white
    // space can differ from what was received.
    TiXmlPrinter printer;
    e.Accept(&printer);
    return printer.Str();
}

int64_t Dec(const std::string& s) {
    // Reads leading digits and ignores what follows: "12ab" gives 12, and "" or "abc" gives 0.
    // Values out of range stop at the int64_t limits.
    return std::strtoll(s.c_str(), nullptr, 10);
}

uint32_t DecU32(const std::string& s) {
    return uint32_t(std::strtoul(s.c_str(), nullptr, 10));
}

}  // namespace serverxml

bool ParseServerXml(TiXmlDocument& doc, const std::string& xml) {
    // Both tests run on the raw text before parsing. TinyXML is told below that the text is UTF-8,
    // and it descends into nested elements by recursion, so very deep nesting would use up the
    // stack.
    if (!CUtilAPI::IsLegalUTF8(xml, 0) || !XmlDepthWithin(xml))
        return false;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !doc.Error();
}

// The text may hold several "ems" elements side by side. They are handled in order, the three
// packet values apply to each of them, and the first false result ends the loop.
void CConferenceMessages::HandleEms(const std::string& xml, uint32_t senderId,
                                    uint32_t transactionId, bool isGroup) {
    // Empty text is dropped here without the warning that a failed parse gets.
    if (xml.empty() || !m_host->GetConferenceSink())
        return;
    TiXmlDocument doc;
    const TiXmlElement* ems = Root(doc, xml, "ems");
    if (!ems) {
        MX_WARNING_TRACE("CRtmpPlayer::OnEms, parse xml failed");
        return;
    }
    for (; ems; ems = ems->NextSiblingElement("ems")) {
        if (!HandleEmsElement(*ems, senderId, transactionId, isGroup))
            return;
    }
}

// Unlike CConferenceEms, this takes the group flag and the transaction id from its arguments, not
// from attributes. True also covers elements that were skipped or only logged, so one unknown type
// doesn't stop those after it.
bool CConferenceMessages::HandleEmsElement(const TiXmlElement& ems, uint32_t senderId,
                                           uint32_t transactionId, bool isGroup) {
    IRtmpPlayerSink* sink = m_host->GetConferenceSink();
    if (!sink)
        return false;
    const std::string type = Attr(ems, "type");
    if (HandleCommonEms(type, ems, *sink, "CRtmpPlayer::OnEms", CutLogText)) {
    } else if (type == "chat") {
        const int64_t from = Dec(Attr(ems, "senderId"));
        if (from == m_host->GetConferenceUserId())
            return true;  // the viewer's own line coming back
        // A nonzero id from the packet wins; with 0 the attribute is read instead.
        const int64_t sending = senderId ? int64_t(senderId) : Dec(Attr(ems, "senderid"));
        const std::string sender = Attr(ems, "sender");
        const int role = int(Dec(Attr(ems, "senderRole")));
        const std::string text = Text(&ems);
        // Stays empty without a "richtext" element; the plain text is not put in its place here.
        const std::string rich = Text(ems.FirstChildElement("richtext"));
        if (isGroup)
            sink->OnPublicChat(from, sender, role, text, rich, sending);
        else
            sink->OnPrivateChat(from, sender, role, text, rich, sending);
    } else if (type == "publicMsg") {
        sink->OnPublicMessage(0, Text(&ems));
    } else if (type == "muteChat") {
        const bool muted = Attr(ems, "on") == "1";
        m_host->OnChatMute(muted);
        // The host call may have made the sink leave, so the pointer from the top is not reused.
        if ((sink = m_host->GetConferenceSink()))
            sink->OnChatMuted(muted ? 1 : 0, transactionId);
    } else if (type == "ejectUser" || type == "ejectdup") {
        if (type == "ejectUser")
            MX_INFO_TRACE(
                "CRtmpPlayer::OnEms, ejected, reason=" << Attr(ems, "reason").substr(0, 64));
        const int reason = type == "ejectUser" ? LIVE_STOP_EJECTED : LIVE_STOP_DUPLICATE;
        // The sink hears the reason before the host acts on it, and is not used again in this
        // branch.
        sink->OnStopped(reason);
        m_host->OnEjected(reason);
    } else if (type == "rollCall" || type == "rollCall2") {
        // The host gets the packet's sender id here, not the element's attribute.
        m_host->OnRollCallStart(type, senderId);
        if ((sink = m_host->GetConferenceSink()))
            sink->OnRollCall(DecU32(Attr(ems, "timeout")));
    } else if (type == "webAudio") {
        const std::string cmd = Attr(ems, "cmd");
        if (cmd == "invite" || cmd == "close") {
            m_host->OnWebAudio(cmd == "invite");
            if ((sink = m_host->GetConferenceSink()))
                sink->OnWebAudioInvite(1, cmd == "invite" ? 1 : 0);
        } else {
            MX_WARNING_TRACE("CRtmpPlayer::OnEms unknown webAudio cmd type " << cmd.substr(0, 32));
        }
    } else if (type == "fetchPage") {
        m_host->OnFetchPage(DecU32(Attr(ems, "docId")), DecU32(Attr(ems, "pageId")));
    } else if (type == "webvoice" || type == "RoleStatus") {
        MX_INFO_TRACE("CRtmpPlayer::OnEms, " << type
                                             << " status=" << Attr(ems, "status").substr(0, 32));
    } else {
        MX_WARNING_TRACE("CRtmpPlayer::OnEms unknown ems type " << type.substr(0, 32));
    }
    // m_host is read after the sink calls, so this object and its host must outlive the whole
    // call.
    return m_host->GetConferenceSink() != nullptr;
}

// True means the name belongs here, even if nothing was delivered because the sink is gone.
// "OnLiveDemand" is accepted and ignored; false leaves any other name to the caller.
bool CConferenceMessages::HandleDataMessage(const CRtmpNotify& notify) {
    const std::string& name = notify.GetName();
    IRtmpPlayerSink* sink = m_host->GetConferenceSink();
    auto u32 = [&](size_t i) {
        const double d = notify.GetNumber(i);
        // Casting a double outside the uint32_t range is undefined, so the range is tested first:
        // 3.9 gives 3, while -1, 4294967296 and NaN give 0.
        return d > 0 && d < 4294967296.0 ? uint32_t(d) : 0u;
    };
    if (name == "onXmlNotify") {
        HandleXmlNotify(notify.GetString(0));
    } else if (name == "onLiveText") {
        // The text is argument 1 here, where "onXmlNotify" and "onAVIndex" carry theirs in
        // argument 0.
        HandleLiveText(notify.GetString(1));
    } else if (name == "onAVIndex") {
        HandleAVIndex(notify.GetString(0));
    } else if (name == "onLottery") {
        if (sink)
            sink->OnLottery(u32(0), notify.GetString(1));
    } else if (name == "onLayout") {
        if (sink)
            sink->OnLayout(u32(0));
    } else if (name == "onTotalUserNumNotify") {
        if (sink)
            sink->OnUserCount(u32(0));
    } else if (name == "OnAudioCodec") {
        m_host->OnAudioCodec(notify.GetNumber(0) != 0);
    } else if (name != "OnLiveDemand") {
        return false;
    }
    return true;
}

void CConferenceMessages::HandleQaHistory(const std::string& xml) {
    TiXmlDocument doc;
    const TiXmlElement* root = Root(doc, xml, "QaHistroy");
    if (!root) {
        MX_WARNING_TRACE("CRtmpPlayer::OnQaHistory, parse xml failed");
        return;
    }
    for (const TiXmlElement* qa = root->FirstChildElement("qa"); qa;
         qa = qa->NextSiblingElement("qa")) {
        IRtmpPlayerSink* sink = m_host->GetConferenceSink();
        if (!sink)
            return;
        // A question without an answer is still delivered, with empty answer fields and 0 for its
        // answer time.
        sink->OnQa(Attr(*qa, "id"), Attr(*qa, "question"), Attr(*qa, "questionowner"),
                   Attr(*qa, "answerid"), Attr(*qa, "answer"), Attr(*qa, "answerowner"),
                   DecU32(Attr(*qa, "questiontimestamp")), DecU32(Attr(*qa, "qaanswertimestamp")),
                   Dec(Attr(*qa, "qaownerid")), 0);
    }
}

void CConferenceMessages::HandleRoster(const std::string& xml) {
    TiXmlDocument doc;
    // Parsed once and then searched for two names; Root looks for one name and would parse again
    // for the second.
    if (!Parse(doc, xml)) {
        MX_WARNING_TRACE("CRtmpPlayer::OnRoster, parse xml failed");
        return;
    }
    const TiXmlElement* root = doc.FirstChildElement("RosterInfoHistroy");
    if (!root)
        root = doc.FirstChildElement("RosterInfoNotify");
    if (!root) {
        MX_WARNING_TRACE("CRtmpPlayer::OnRoster, parse xml failed");
        return;
    }
    for (const TiXmlElement* r = root->FirstChildElement("roster"); r;
         r = r->NextSiblingElement("roster")) {
        IRtmpPlayerSink* sink = m_host->GetConferenceSink();
        if (!sink)
            return;
        sink->OnRosterInfo(Dec(Attr(*r, "id")), Attr(*r, "rostername"),
                           int(Dec(Attr(*r, "notifytype"))), Dec(Attr(*r, "chatuserid")),
                           Dec(Attr(*r, "userRole")));
    }
}

void CConferenceMessages::HandleResource(const std::string& xml) {
    TiXmlDocument doc;
    const TiXmlElement* root = Root(doc, xml, "ResourceInfo");
    if (!root) {
        MX_WARNING_TRACE("CRtmpPlayer::OnResource, parse xml failed ");
        return;
    }
    for (const TiXmlElement* r = root->FirstChildElement("Resource"); r;
         r = r->NextSiblingElement("Resource")) {
        // Read directly to tell absent from empty: value="" is passed on as 0, but a missing
        // attribute ends the whole list. Entries before it have already been handed over.
        const char* name = r->Attribute("name");
        const char* value = r->Attribute("value");
        if (!name || !value) {
            MX_WARNING_TRACE("CRtmpPlayer::OnResource, parse xml failed ");
            return;
        }
        // Other names are skipped silently, and a repeated one calls the host again.
        if (std::string(name) == "PUBLIC_CHAT_ID")
            m_host->OnPublicChatId(DecU32(value));
    }
}

void CConferenceMessages::HandleXmlNotify(const std::string& xml) {
    TiXmlDocument doc;
    const TiXmlElement* module = Root(doc, xml, "module");
    if (!module) {
        MX_WARNING_TRACE("CRtmpPlayer::OnMetaData, wrong COMMON_XML_NOTIFY ");
        return;
    }
    const std::string name = Attr(*module, "name");
    if (name != "document action") {
        MX_WARNING_TRACE("CRtmpPlayer::OnMetaData, unknown COMMON_XML_NOTIFY "
                         << name.substr(0, 32));
        return;
    }
    // Only the first "command" counts. Without one nothing happens; with one that lacks
    // "frameIdx", frame 0 is reported.
    const TiXmlElement* command = module->FirstChildElement("command");
    if (command)
        m_host->OnAnimationFrame(DecU32(Attr(*command, "frameIdx")));
}

void CConferenceMessages::HandleLiveText(const std::string& xml) {
    TiXmlDocument doc;
    // The first "ems" is taken as live text whatever its type attribute says.
    const TiXmlElement* ems = Root(doc, xml, "ems");
    if (!ems) {
        MX_WARNING_TRACE("CRtmpPlayer::OnLiveText, parse xml failed");
        return;
    }
    if (IRtmpPlayerSink* sink = m_host->GetConferenceSink())
        sink->OnLiveText(Attr(*ems, "lang"), Text(ems));
}

void CConferenceMessages::HandleAVIndex(const std::string& xml) {
    TiXmlDocument doc;
    if (!Parse(doc, xml))
        return;
    // The "screen" element at the top or one level down.
    const TiXmlElement* screen = nullptr;
    for (const TiXmlNode* n = doc.FirstChild(); n && !screen; n = n->NextSibling()) {
        // Declarations and comments at the top are nodes but not elements, so ToElement gives null
        // and they are passed over.
        const TiXmlElement* e = n->ToElement();
        if (!e)
            continue;
        // Only direct children are searched, and the loop ends at the first match.
        screen = e->ValueStr() == "screen" ? e : e->FirstChildElement("screen");
    }
    IRtmpPlayerSink* sink = m_host->GetConferenceSink();
    // Any non-empty "stop" reports 0; an absent or empty one reports 1.
    if (screen && sink)
        sink->OnScreenShare(Attr(*screen, "stop").empty() ? 1 : 0);
}

std::string CConferenceMessages::ChatXml(bool toAll, const std::string& senderName, int64_t userId,
                                         const std::string& text, const std::string& richText) {
    std::string name;
    // The name goes into an attribute and must be escaped, since a quote in it would end the
    // value. The two texts go into CDATA, where escapes would be shown literally.
    CUtilAPI::XMLSCEncode(senderName, name);
    // The plain text is written before "richtext" because Text reads only an element's leading
    // text.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>") +
           "<ems type=\"chat\" group=\"" + (toAll ? "1" : "0") + "\" sender=\"" + name +
           "\" senderId=\"" + std::to_string(userId) + "\">" + LiveCData(text) + "<richtext>" +
           LiveCData(richText) + "</richtext></ems>";
}

std::string CConferenceMessages::RollCall2AckXml(int64_t userId, long long nowSeconds) {
    char buf[kCommandMax + 1];
    // Two numbers of at most 20 characters keep the result under 120 bytes, so the buffer never
    // cuts it.
    snprintf(buf, sizeof buf, "<ems type=\"rollCall2Ack\" senderId=\"%llu\" time=\"%lld\"></ems>",
             static_cast<unsigned long long>(userId), nowSeconds);
    return buf;
}
