// Where the readers fetch a recording's chat history: one process-wide record, set through the
// entry points. Host thread only.
#pragma once

#include <string>

class CVodChatInfo {
public:
    static CVodChatInfo* Instance();

    std::string m_strURL;
    long long m_llSiteID = 0;
    long long m_llUserID = 0;
};
