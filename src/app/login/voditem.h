// Logging a recording in with the site's web server: the parameters and replies (vodItem), the
// sequence of access, login and record XML requests (VodItem) and its one completion, the
// process-wide switch that adds the record XML request, and the application's parameter
// record. Main loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/text/json.h"
#include "morvex/export.h"

using OptText = std::optional<std::string>;

// The layer's own result codes; any other value is the web server's result.
enum VodResult : int {
    VodResultSuccess = 1,
    VodResultDownloadStartFailed = 13,
    VodResultRequestFailed = 14,
    VodResultNotForDevice = 18,
};

// result, record XML URL, download id, subject, site id, user id, login name, balancer address,
// tid, storage, start time, end time, sc, host id, CDN list.
using VodLoginCompletion = std::function<void(
    int result, const OptText& url, const OptText& downloadId, const OptText& subject,
    int64_t siteId, int64_t userId, const OptText& loginName, const OptText& albAddress,
    const OptText& tid, const OptText& storage, const OptText& starttime, const OptText& endtime,
    int64_t sc, int64_t hostId, const OptText& cdnList)>;

struct MX_EXPORT vodItem {
    static constexpr int kDevice = 136;
    static constexpr int64_t kUidFloor = 1000000000;  // uid is sent only above it

    bool loginRequired = false;
    bool pwdRequired = false;
    bool oldVersion = false;
    int downFlag = 0;
    OptText domain;
    OptText number;
    OptText loginName;
    OptText vodPassword;
    OptText loginPassword;
    OptText serverType;
    OptText nickName;
    OptText subject;
    OptText vodId;
    OptText userId;
    OptText tid;
    OptText siteId;
    OptText albServer;
    OptText streamurl;
    OptText token;
    int64_t customUserID = 0;
    OptText cdnList;
    int64_t hostId = 0;

    static vodItem init(const OptText& domain, const OptText& number, const OptText& logname,
                        const OptText& vodPwd, const OptText& lpwd, const OptText& serType,
                        bool oldVersion, const OptText& kToken, int64_t customUserID, int downFlag);
    static vodItem init(const OptText& domain, const OptText& number, const OptText& logname,
                        const OptText& nickName, const OptText& vodPwd, const OptText& lpwd,
                        const OptText& serType, bool oldVersion, const OptText& kToken,
                        int64_t customUserID, int downFlag);

    // The request URLs; absent when the domain is not a host[:port] or the server type cannot
    // be one path segment (nothing is then sent).
    OptText GetStringOfAccessVodInfo() const;
    OptText GetStringOfVodLogin() const;
    OptText GetStringOfVodLoginEx() const;

private:
    OptText loginUrl(const std::string& loginPwd, const std::string& vodPwd) const;
    OptText base() const;
};

// One login sequence; alive until its completion has been delivered.
class MX_EXPORT VodItem : public std::enable_shared_from_this<VodItem> {
public:
    static std::shared_ptr<VodItem> initVod(const OptText& domain, const OptText& number,
                                            const OptText& loginName, const OptText& vodPassword,
                                            const OptText& loginPassword, const OptText& serType,
                                            VodLoginCompletion block, bool oldVersion,
                                            const OptText& kToken, int64_t customUserID,
                                            int downFlag);
    static std::shared_ptr<VodItem> initVod(const OptText& domain, const OptText& number,
                                            const OptText& loginName, const OptText& vodPassword,
                                            const OptText& loginPassword, const OptText& serType,
                                            const OptText& vodid, VodLoginCompletion block,
                                            bool oldVersion, const OptText& kToken,
                                            int64_t customUserID, int downFlag);
    static std::shared_ptr<VodItem> initVod(const OptText& domain, const OptText& number,
                                            const OptText& loginName, const OptText& nickName,
                                            const OptText& vodPassword,
                                            const OptText& loginPassword, const OptText& serType,
                                            bool isBox, VodLoginCompletion block, bool oldVersion,
                                            const OptText& kToken, int64_t customUserID,
                                            int downFlag, const OptText& vodid);

    void login();
    void checkVodDomain(const mx::Json& access);
    void checkVodDomainEx();
    void requireMoreByXml(const OptText& url);
    void anyniseXml(const OptText& text);
    void showErrorMsg(int code);

    int64_t sc = 0;
    bool isBox = false;
    vodItem item;

    VodItem(const VodItem&) = delete;
    VodItem& operator=(const VodItem&) = delete;
    VodItem(vodItem params, bool box, VodLoginCompletion block);

private:
    void onLoginReply(bool ok, const mx::Json& reply, bool afterAccess);
    void setScFrom(const mx::Json& reply);
    void deliver(const OptText& storage, const OptText& start, const OptText& end);

    VodLoginCompletion m_completion;  // cleared once delivered
};

class MX_EXPORT VodGlobaleConfig {
public:
    static VodGlobaleConfig* sharedInstance();
    bool vodTimeFlag = false;

private:
    VodGlobaleConfig() = default;
};

// The application's parameters of one login.
struct MX_EXPORT VodParam {
    bool oldVersion = false;
    bool isBox = false;
    int downFlag = 0;
    OptText domain;
    OptText vodID;
    OptText number;
    OptText vodPassword;
    OptText nickName;
    OptText loginName;
    OptText loginPassword;
    OptText thirdToken;
    int64_t customUserID = 0;
    OptText serviceType;
};
