#include "app/login/voditem.h"

#include <json-c/json.h>

#include "app/kit/log.h"
#include "app/kit/net/urlparts.h"
#include "app/kit/text/numbers.h"
#include "app/login/vodrequirenet.h"
#include "app/xml/xmlpharse.h"

namespace {

std::string q(const OptText& value) {
    return mx::percentEncode(value ? *value : std::string());
}

}  // namespace

// ---- vodItem

vodItem vodItem::init(const OptText& domain, const OptText& number, const OptText& logname,
                      const OptText& vodPwd, const OptText& lpwd, const OptText& serType,
                      bool oldVersion, const OptText& kToken, int64_t customUserID, int downFlag) {
    return init(domain, number, logname, std::nullopt, vodPwd, lpwd, serType, oldVersion, kToken,
                customUserID, downFlag);
}

vodItem vodItem::init(const OptText& domain, const OptText& number, const OptText& logname,
                      const OptText& nickName, const OptText& vodPwd, const OptText& lpwd,
                      const OptText& serType, bool oldVersion, const OptText& kToken,
                      int64_t customUserID, int downFlag) {
    vodItem v;
    v.domain = domain;
    v.number = number;
    v.loginName = logname;
    v.nickName = nickName;
    v.vodPassword = vodPwd;
    v.loginPassword = lpwd;
    v.serverType = serType;
    v.oldVersion = oldVersion;
    v.token = kToken;
    v.customUserID = customUserID;
    v.downFlag = downFlag;
    return v;
}

OptText vodItem::base() const {
    // The domain is the authority of a URL that carries the passwords: host[:port] only.
    const std::string host = domain ? *domain : std::string();
    const std::string type = serverType ? *serverType : std::string();
    if (!mx::isHostPort(host) || !mx::isPathSegment(type)) {
        MXA_ERROR("vodItem: the domain or server type cannot be used in a request");
        return std::nullopt;
    }
    return "https://" + host + "/" + mx::percentEncode(type) + "/site/";
}

OptText vodItem::GetStringOfAccessVodInfo() const {
    OptText b = base();
    if (!b)
        return b;
    return *b + "accessVodInfo?number=" + q(number) + "&domain=" + q(domain);
}

OptText vodItem::loginUrl(const std::string& loginPwd, const std::string& vodPwd) const {
    OptText b = base();
    if (!b)
        return b;
    std::string url = *b + (oldVersion ? "loginVod" : "loginVodEnhanced") + "?vodId=" + q(vodId) +
                      "&loginPassword=" + q(loginPwd) + "&password=" + q(vodPwd) +
                      "&loginName=" + q(loginName) + "&nickName=" + q(nickName);
    if (oldVersion)
        return url + "&device=" + std::to_string(kDevice);
    url += "&k=" + q(token) + "&device=" + std::to_string(kDevice);
    if (customUserID > kUidFloor)
        url += "&uid=" + std::to_string(customUserID);
    return url + "&download=" + (downFlag ? "true" : "false");
}

OptText vodItem::GetStringOfVodLogin() const {
    return loginUrl(loginRequired && loginPassword ? *loginPassword : std::string(),
                    pwdRequired && vodPassword ? *vodPassword : std::string());
}

OptText vodItem::GetStringOfVodLoginEx() const {
    return loginUrl(loginPassword ? *loginPassword : std::string(),
                    vodPassword ? *vodPassword : std::string());
}

// ---- VodItem

VodItem::VodItem(vodItem params, bool box, VodLoginCompletion block)
    : isBox(box), item(std::move(params)), m_completion(std::move(block)) {}

std::shared_ptr<VodItem> VodItem::initVod(const OptText& domain, const OptText& number,
                                          const OptText& loginName, const OptText& vodPassword,
                                          const OptText& loginPassword, const OptText& serType,
                                          VodLoginCompletion block, bool oldVersion,
                                          const OptText& kToken, int64_t customUserID,
                                          int downFlag) {
    auto v = std::make_shared<VodItem>(
        vodItem::init(domain, number, loginName, vodPassword, loginPassword, serType, oldVersion,
                      kToken, customUserID, downFlag),
        false, std::move(block));
    v->login();
    return v;
}

std::shared_ptr<VodItem> VodItem::initVod(const OptText& domain, const OptText& number,
                                          const OptText& loginName, const OptText& vodPassword,
                                          const OptText& loginPassword, const OptText& serType,
                                          const OptText& vodid, VodLoginCompletion block,
                                          bool oldVersion, const OptText& kToken,
                                          int64_t customUserID, int downFlag) {
    vodItem params = vodItem::init(domain, number, loginName, vodPassword, loginPassword, serType,
                                   oldVersion, kToken, customUserID, downFlag);
    params.vodId = vodid;
    auto v = std::make_shared<VodItem>(std::move(params), false, std::move(block));
    v->login();
    return v;
}

std::shared_ptr<VodItem> VodItem::initVod(const OptText& domain, const OptText& number,
                                          const OptText& loginName, const OptText& nickName,
                                          const OptText& vodPassword, const OptText& loginPassword,
                                          const OptText& serType, bool isBox,
                                          VodLoginCompletion block, bool oldVersion,
                                          const OptText& kToken, int64_t customUserID, int downFlag,
                                          const OptText& vodid) {
    vodItem params = vodItem::init(domain, number, loginName, nickName, vodPassword, loginPassword,
                                   serType, oldVersion, kToken, customUserID, downFlag);
    params.vodId = vodid;
    auto v = std::make_shared<VodItem>(std::move(params), isBox, std::move(block));
    v->login();
    return v;
}

void VodItem::login() {
    if (item.vodId && !item.vodId->empty()) {
        checkVodDomainEx();
        return;
    }
    auto self = shared_from_this();
    VodRequireNet::shareNet()->requireUrl(
        item.GetStringOfAccessVodInfo(), VodJsonBlock([self](bool ok, const mx::Json& reply) {
            if (!ok) {
                self->showErrorMsg(VodResultRequestFailed);
                return;
            }
            self->setScFrom(reply);
            const int result = reply.get("result").int32().value_or(0);
            if (result != VodResultSuccess) {
                self->showErrorMsg(result);
                return;
            }
            if (!self->isBox && reply.get("ipad").int64().value_or(0) == 0) {
                self->showErrorMsg(VodResultNotForDevice);
                return;
            }
            self->checkVodDomain(reply);
        }));
}

void VodItem::setScFrom(const mx::Json& reply) {
    if (reply.has("sc"))
        sc = reply.get("sc").int64().value_or(0);
    else
        sc = item.serverType && *item.serverType == "training" ? 1 : 0;
}

void VodItem::checkVodDomain(const mx::Json& access) {
    item.loginRequired = access.get("loginRequired").boolean().value_or(false);
    item.pwdRequired = access.get("pwdRequired").boolean().value_or(false);
    item.subject = access.get("subject").text();
    item.vodId = access.get("vodId").text();
    auto self = shared_from_this();
    VodRequireNet::shareNet()->requireUrl(item.GetStringOfVodLogin(),
                                          VodJsonBlock([self](bool ok, const mx::Json& reply) {
                                              self->onLoginReply(ok, reply, true);
                                          }));
}

void VodItem::checkVodDomainEx() {
    auto self = shared_from_this();
    VodRequireNet::shareNet()->requireUrl(item.GetStringOfVodLoginEx(),
                                          VodJsonBlock([self](bool ok, const mx::Json& reply) {
                                              self->onLoginReply(ok, reply, false);
                                          }));
}

void VodItem::onLoginReply(bool ok, const mx::Json& reply, bool afterAccess) {
    if (!ok) {
        showErrorMsg(VodResultRequestFailed);
        return;
    }
    const int result = reply.get("result").int32().value_or(0);
    if (result != VodResultSuccess) {
        showErrorMsg(result);
        return;
    }
    if (afterAccess) {
        item.hostId = reply.get("hostId").int64().value_or(0);
        const mx::Json cdn = reply.get("cdnList");
        if (cdn.isArray() || cdn.isObject())
            item.cdnList = std::string(json_object_to_json_string_ext(
                cdn.raw(), JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE));
        else
            item.cdnList.reset();
    } else {
        item.subject = reply.get("vodSubject").text();
    }
    item.userId = reply.get("userId").text();
    item.tid = reply.get("tid").text();
    item.siteId = reply.get("siteId").text();
    const OptText server = reply.get("connectSvr").text();
    const std::string svr = server ? *server : std::string();
    item.albServer = svr.compare(0, 4, "http") == 0 ? svr : "http://" + svr;
    item.streamurl = reply.get("xmlUrl").text();
    if (item.streamurl && !mx::isWebUrl(*item.streamurl)) {
        // It goes into the catalogue and to the engine as the address to fetch.
        MXA_ERROR("VodItem: the login reply's record URL is not an http or https URL");
        item.streamurl.reset();
        showErrorMsg(VodResultRequestFailed);
        return;
    }
    setScFrom(reply);
    if (VodGlobaleConfig::sharedInstance()->vodTimeFlag)
        requireMoreByXml(item.streamurl);
    else
        deliver(std::nullopt, std::nullopt, std::nullopt);
}

void VodItem::requireMoreByXml(const OptText& url) {
    auto self = shared_from_this();
    VodRequireNet::shareNet()->requireUrl(url, VodTextBlock([self](bool ok, const OptText& text) {
                                              if (!ok) {
                                                  self->showErrorMsg(VodResultRequestFailed);
                                                  return;
                                              }
                                              self->anyniseXml(text);
                                          }));
}

void VodItem::anyniseXml(const OptText& text) {
    OptText storage, start, end;
    bool read = false;
    XmlPharse().pharseXml(text ? *text : std::string(), [&](std::shared_ptr<XMLElement> root) {
        storage = root->attribute("storage");
        start = root->attribute("starttime");
        end = root->attribute("endtime");
        read = true;
    });
    if (!read)
        MXA_WARNING("VodItem: the record XML is not well-formed; no storage or times");
    deliver(storage, start, end);
}

void VodItem::deliver(const OptText& storage, const OptText& start, const OptText& end) {
    VodLoginCompletion done = std::move(m_completion);
    m_completion = nullptr;
    if (!done)
        return;
    const int64_t site = item.siteId ? mx::toInt64(*item.siteId) : 0;
    const int64_t user = item.userId ? mx::toInt64(*item.userId) : 0;
    done(VodResultSuccess, item.streamurl, item.vodId, item.subject, site, user, item.loginName,
         item.albServer, item.tid, storage, start, end, sc, item.hostId, item.cdnList);
}

void VodItem::showErrorMsg(int code) {
    VodLoginCompletion done = std::move(m_completion);
    m_completion = nullptr;
    if (done)
        done(code, std::nullopt, std::nullopt, std::nullopt, 0, 0, std::nullopt, std::nullopt,
             std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0, std::nullopt);
}

VodGlobaleConfig* VodGlobaleConfig::sharedInstance() {
    static VodGlobaleConfig* config = new VodGlobaleConfig();
    return config;
}
