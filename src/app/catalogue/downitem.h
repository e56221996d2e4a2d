// One catalogue record: what the login returned about a recording, where its record XML lies
// and how far its download has come. A value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The numbers are stored in the state column and written out in the catalogue's queries, so
// changing one would alter the meaning of saved rows.
enum VodDownloadState : int {
    VodDownloadStateNew = 0,
    VodDownloadStateDownloading = 1,
    VodDownloadStateStopped = 2,
    VodDownloadStateFinished = 3,
    VodDownloadStateFailed = 4,
};

// A new field must also be added to operator==, or two differing records compare equal; to be
// saved it needs a column, a bind and a read.
struct downItem {
    int state = VodDownloadStateNew;
    int nServiceType = 0;
    int downFlag = 0;
    std::string strDownloadID;
    // Without a value this is saved as empty text and read back as a present, empty string, so the
    // reloaded record no longer compares equal. The same holds for name and cdnList.
    std::optional<std::string> strURL;
    std::optional<std::string> name;
    std::string tid;
    std::string fileSize = "0";
    std::string downLoadedSize;
    int64_t llSiteID = 0;
    int64_t llUserID = 0;
    std::string strUserName;
    std::string strAlbAddress;
    std::string mDomain;
    std::string endtime;
    std::string starttime;
    int64_t sc = 0;
    int64_t hostID = 0;
    std::optional<std::string> cdnList;

    bool operator==(const downItem& o) const {
        return state == o.state && nServiceType == o.nServiceType && downFlag == o.downFlag &&
               strDownloadID == o.strDownloadID && strURL == o.strURL && name == o.name &&
               tid == o.tid && fileSize == o.fileSize && downLoadedSize == o.downLoadedSize &&
               llSiteID == o.llSiteID && llUserID == o.llUserID && strUserName == o.strUserName &&
               strAlbAddress == o.strAlbAddress && mDomain == o.mDomain && endtime == o.endtime &&
               starttime == o.starttime && sc == o.sc && hostID == o.hostID && cdnList == o.cdnList;
    }
};
