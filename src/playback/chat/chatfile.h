// The chat file of a recording as it is built from the chat history service's replies, and the
// service's request text. One thread at a time.
#pragma once

#include <string>

#include <tinyxml.h>

#include "base/rvresult.h"

// The request for one page of a conference's chat history: the ids XML-escaped into
// "<chatHistory .../>". RV_ERROR_INVALID_ARG (out unchanged) when the text would not fit the 1023
// bytes the service reads.
RvResult FormatChatHistoryRequest(const std::string& confId, long long userId, long long siteId,
                                  int page, std::string& out);

// Collects the messages of the replies that fall within [start, end] (seconds, as the index reader
// holds its start and end time) into a chat file: groups "chat" with a "timestamp" in seconds
// from the start, each holding messages "ems" whose text is a CDATA section.
class CChatFileWriter {
public:
    CChatFileWriter(long long start, long long end);
    CChatFileWriter(const CChatFileWriter&) = delete;
    CChatFileWriter& operator=(const CChatFileWriter&) = delete;

    // Reads one reply. RV_ERROR_FAILURE for a body that is no chat history. Sets `done` when the
    // reply says no page follows ("more" other than "true") or a message lies after the end; leaves
    // it otherwise.
    RvResult AddReply(const std::string& body, unsigned char& done);
    // True once a message was written (only then is there a file to save).
    bool HasMessages() const { return m_module != nullptr; }
    // Writes the chat file; RV_ERROR_FAILURE when it cannot be written.
    RvResult Save(const std::string& path);

private:
    long long m_start;
    long long m_end;
    TiXmlDocument m_doc;
    TiXmlElement* m_module = nullptr;  // owned by m_doc
};
