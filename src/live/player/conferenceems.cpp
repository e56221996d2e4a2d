/*
 * Dispatches one conference "ems" element on its type attribute, giving the result to the sink or
 * to the player that owns the handler. A free function tries the types common to all live players
 * first, and the RTMP side's handler calls it too; a chain of comparisons takes the rest, and what
 * nothing there matches is offered to the player's OnOwnEms. Types that change the player's own
 * state go to the host first and to the sink, fetched afresh, second. Two rule flags choose how
 * group chat and roster lists are read.
 */
#include "live/player/conferenceems.h"

#include <tinyxml.h>

#include "base/log/log.h"
#include "live/player/conferencemessages.h"
#include "morvex/liveplayer.h"

using namespace serverxml;

// The result says whether the type was recognised, not whether the sink was called: a
// "fileArrived" without a url is only logged and still gives true, so callers don't report it as
// an unknown type. The sink is used at most once, and callers must fetch it again before using it
// further.
bool HandleCommonEms(const std::string& type, const TiXmlElement& ems, IRtmpPlayerSink& sink,
                     const char* logHead, EmsLogText logText) {
    if (type == "qaenable") {
        // Only the exact text "true" switches on. A missing attribute reads as "" and gives 0.
        sink.OnQaEnable(Attr(ems, "enable") == "true" ? 1 : 0);
    } else if (type == "chatenable") {
        sink.OnChatEnable(Attr(ems, "enable") == "true" ? 1 : 0);
    } else if (type == "text") {
        sink.OnLiveText(Attr(ems, "lang"), Text(&ems));
    } else if (type == "fileArrived") {
        const std::string action = Attr(ems, "action");
        const std::string name = Text(ems.FirstChildElement("filename"));
        const std::string url = Text(ems.FirstChildElement("fileurl"));
        // Text gives "" for a missing element and for an empty one, so this covers both. "append"
        // becomes 1 and "remove" becomes 2.
        if (name.empty() || url.empty())
            MX_WARNING_TRACE(logHead << " ems fileArrived filename or fileurl is null,action="
                                     << logText(action));
        else if (action == "append" || action == "remove")
            sink.OnFileArrived(action == "append" ? 1 : 2, name, url);
        else
            MX_WARNING_TRACE(logHead << " ems fileArrived unknow action=" << logText(action));
    } else {
        return false;
    }
    return true;
}

bool CConferenceEms::Handle(const TiXmlElement& ems) {
    // Copies: the player, and this handler with it, may be gone after a sink call.
    const std::shared_ptr<bool> alive = m_alive;
    IConferenceEmsHost* host = m_host;
    const CConferenceEmsRules rules = m_rules;
    // The flag is tested before the host is touched, since the host pointer dangles once the
    // player is destroyed. The copied shared_ptr keeps the flag itself readable after that.
    auto sinkNow = [&]() -> IRtmpPlayerSink* { return *alive ? host->GetEmsSink() : nullptr; };
    auto log = [&](const std::string& s) { return rules.m_logText(s); };

    IRtmpPlayerSink* sink = sinkNow();
    if (!sink)
        return false;
    const std::string type = Attr(ems, "type");
    if (HandleCommonEms(type, ems, *sink, rules.m_logHead, rules.m_logText)) {
    } else if (type == "onResInfoNotify") {
        // Without a "ResourceInfo" the loop runs zero times.
        const TiXmlElement* info = ems.FirstChildElement("ResourceInfo");
        for (const TiXmlElement* r = info ? info->FirstChildElement("Resource") : nullptr; r;
             r = r->NextSiblingElement("Resource"))
            host->OnEmsResource(Attr(r, "name"), DecU32(Attr(r, "value")));
    } else if (type == "chat") {
        std::string senderId = Attr(ems, "senderId");
        if (senderId.empty())
            senderId = Attr(ems, "senderid");
        // With neither spelling present the id is 0.
        const int64_t from = Dec(senderId);
        if (from == host->GetEmsUserId()) {
            MX_INFO_TRACE(rules.m_logHead << " ems chat own chat not call m_llUserID=" << from);
            return true;
        }
        const std::string text = Text(&ems);
        // A missing "richtext" falls back to the plain text, while one that is present but empty
        // stays empty.
        const TiXmlElement* rich = ems.FirstChildElement("richtext");
        const std::string richText = rich ? Text(rich) : text;
        const std::string sender = Attr(ems, "sender");
        const int role = int(Dec(Attr(ems, "senderRole")));
        // Read from the lower-case spelling alone: an element with just senderId="7" gives from 7
        // and sending 0.
        const int64_t sending = Dec(Attr(ems, "senderid"));
        const bool toAll =
            rules.m_groupById ? !Attr(ems, "groupid").empty() : Attr(ems, "group") == "1";
        if (toAll)
            sink->OnPublicChat(from, sender, role, text, richText, sending);
        else
            sink->OnPrivateChat(from, sender, role, text, richText, sending);
    } else if (type == "publicMsg") {
        sink->OnPublicMessage(Dec(Attr(ems, "senderid")), Text(&ems));
    } else if (type == "muteChat") {
        const bool muted = Attr(ems, "on") == "1";
        host->OnEmsChatMute(muted);
        if ((sink = sinkNow()))
            sink->OnChatMuted(muted ? 1 : 0, 0);  // no sequence on these channels
    } else if (type == "onRosterInfolist") {
        // One list is read, the first found in this order, even if the element holds several.
        const TiXmlElement* list = ems.FirstChildElement("RosterInfoHistroy");
        if (!list)
            list = ems.FirstChildElement("RosterInfoNotify");
        if (!list && rules.m_rosterDisable)
            list = ems.FirstChildElement("RosterInfoDisable");
        if (!list) {
            MX_WARNING_TRACE(rules.m_logHead << " ems onRosterInfolist no list");
            return true;
        }
        for (const TiXmlElement* r = list->FirstChildElement("roster"); r;
             r = r->NextSiblingElement("roster")) {
            sink->OnRosterInfo(Dec(Attr(r, "id")), Attr(r, "rostername"),
                               int(Dec(Attr(r, "notifytype"))), Dec(Attr(r, "chatuserid")),
                               Dec(Attr(r, "userRole")));
            // Checked inside the loop because every row is a sink call, and the next row would
            // otherwise use a sink that has left.
            if (!(sink = sinkNow()))
                return false;
        }
    } else if (type == "RoleStatus") {
    } else if (type == "rollCall" || type == "rollCall2") {
        host->OnEmsRollCall(type, Attr(ems, "senderid"));
        if ((sink = sinkNow()))
            sink->OnRollCall(DecU32(Attr(ems, "timeout")));
    } else if (type == "close") {
        MX_INFO_TRACE(rules.m_logHead << " ems close reason=" << log(Attr(ems, "reason")));
        host->OnEmsClose();
    } else if (type == "ejectUser" || type == "ejectdup") {
        MX_INFO_TRACE(rules.m_logHead << " ems " << type << " reason=" << log(Attr(ems, "reason"))
                                      << " senderid=" << log(Attr(ems, "senderid")));
        host->OnEmsEjected(type == "ejectUser" ? LIVE_STOP_EJECTED : LIVE_STOP_DUPLICATE);
    } else if (type == "webvoice") {
        MX_INFO_TRACE(rules.m_logHead << " ems webvoice status=" << log(Attr(ems, "status"))
                                      << " username=" << log(Attr(ems, "username")));
    } else if (type == "webAudio") {
        const std::string cmd = Attr(ems, "cmd");
        // Other commands are turned away here, so below anything that isn't "invite" is "close".
        if (cmd != "invite" && cmd != "close") {
            MX_WARNING_TRACE(rules.m_logHead << " ems webAudio unknown cmd:" << log(cmd));
            return true;
        }
        host->OnEmsWebAudio(cmd == "invite");
        if ((sink = sinkNow()))
            sink->OnWebAudioInvite(1, cmd == "invite" ? 1 : 0);
    } else if (!host->OnOwnEms(type, ems)) {
        // Reached when the player's own types don't match either.
        MX_WARNING_TRACE(rules.m_logHead << " unknow emsType:" << log(type));
    }
    return sinkNow() != nullptr;
}
