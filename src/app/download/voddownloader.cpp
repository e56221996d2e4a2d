/*
 * Registering and downloading are two separate paths that meet in the catalogue. An addItem
 * overload starts a login whose completion lands in onLogin, which stores a record; start later
 * looks that record up by id and hands it to download. download claims the engine's service, then
 * the folder, then a new sink, and starts the transfer. Reports travel from IDownloadSinkIOS
 * through the delegate of its VodDownSink to onStatus and OnProcess, which write the catalogue
 * before telling the application's delegate. downService, m_isDownloading and mCurrentDownloadId
 * describe the running transfer, and dropService must follow its end so that another can start.
 */
#include "app/download/voddownloader.h"

#include "api/offlineplayinstance.h"
#include "app/catalogue/voddatabase.h"
#include "app/catalogue/vodmanage.h"
#include "app/engine/vodevnmanage.h"
#include "app/kit/app.h"
#include "app/kit/log.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/store/files.h"
#include "app/kit/store/userdefaults.h"

namespace {

IDownloadService* engineCreate(long long siteId, long long userId, const std::string& userName,
                               const std::string& albAddress, const std::string& chatApiUrl) {
    return CreateDownloadService(siteId, userId, userName, albAddress, chatApiUrl);
}

int engineDestroy() {
    return static_cast<int>(DestroyDownloadService());
}

// One maker for the whole process, built with the engine's entry points on first use. Each
// downloader reads it at the moment of the call, so swapping it while a service is held would send
// the destroy to a different maker than the create.
VodDownloadServiceMaker& maker() {
    static VodDownloadServiceMaker m{&engineCreate, &engineDestroy};
    return m;
}

// Absent and empty text become the same here; use it just where the difference does not matter.
std::string textOf(const OptText& t) {
    return t ? *t : std::string();
}

}  // namespace

// ---- the engine's sink

void IDownloadSinkIOS::OnStatus(const char* strDownloadID, IDownloadSink::DownloadStatus status) {
    // Clearing the VodDownSink's delegate is how the downloader silences a sink, so a late report
    // ends at this test. A null id turns into empty text, because a std::string cannot be built
    // from a null pointer.
    if (m_owner && m_owner->delegate)
        m_owner->delegate->onStatus(strDownloadID ? strDownloadID : "", static_cast<int>(status));
}

void IDownloadSinkIOS::OnProcess(const char* strDownloadID, unsigned char percent) {
    if (m_owner && m_owner->delegate)
        m_owner->delegate->OnProcess(strDownloadID ? strDownloadID : "", percent);
}

// ---- the downloader

VodDownLoader* VodDownLoader::shareDownLoader() {
    // Made on first use and never deleted, so its destructor does not run at exit and its
    // terminate hook stays registered to the end.
    static VodDownLoader* loader = new VodDownLoader();
    return loader;
}

// The caller owns the result. It shares the service maker and the catalogue with the shared
// downloader but has its own sink, delegate and state.
std::unique_ptr<VodDownLoader> VodDownLoader::initWithDelegate(VodDownLoadDelegate* delegate) {
    auto loader = std::make_unique<VodDownLoader>();
    loader->setDelegate(delegate);
    return loader;
}

VodDownloadServiceMaker VodDownLoader::engineServiceMaker() {
    return {&engineCreate, &engineDestroy};
}

void VodDownLoader::setServiceMaker(const VodDownloadServiceMaker& m) {
    maker() = m;
}

VodDownLoader::VodDownLoader() {
    // The hook captures this, so the token is kept for the destructor to remove it; a hook left
    // behind would call into a destroyed object.
    m_terminateHook = mx::App::addTerminateHook([this] { applicationEnterBackground(); });
}

VodDownLoader::~VodDownLoader() {
    mx::App::removeTerminateHook(m_terminateHook);
    if (mdownSink)
        mdownSink->delegate = nullptr;
}

// Binds what the login result does not carry, the domain and downFlag, by value, since the
// caller's references may be gone when the answer comes. The weak copy of m_alive expires with the
// downloader, so it has to be tested before any member is touched through this.
VodLoginCompletion VodDownLoader::loginCompletion(const OptText& domain, int downFlag) {
    std::weak_ptr<int> alive = m_alive;
    return [this, alive, domain, downFlag](
               int result, const OptText& url, const OptText& downloadId, const OptText& subject,
               int64_t siteId, int64_t userId, const OptText& loginName, const OptText& albAddress,
               const OptText& tid, const OptText& storage, const OptText& starttime,
               const OptText& endtime, int64_t sc, int64_t hostId, const OptText& cdnList) {
        if (alive.expired())
            return;  // the downloader is gone
        onLogin(result, domain, downFlag, url, downloadId, subject, siteId, userId, loginName,
                albAddress, tid, storage, starttime, endtime, sc, hostId, cdnList);
    };
}

// Returns before the outcome is known; success or failure arrives later through onLogin. The
// overloads differ in which VodItem::initVod they reach and in what they can pass on, and here the
// id comes from the parameter's vodID.
void VodDownLoader::addItem(const VodParam& p) {
    MXA_ASSERT_MAIN_RETURN();
    VodItem::initVod(p.domain, p.number, p.loginName, p.nickName, p.vodPassword, p.loginPassword,
                     p.serviceType, p.isBox, loginCompletion(p.domain, p.downFlag), p.oldVersion,
                     p.thirdToken, p.customUserID, p.downFlag, p.vodID);
}

void VodDownLoader::addItem(const OptText& domain, const OptText& number, const OptText& loginName,
                            const OptText& nickName, const OptText& vodPassword,
                            const OptText& loginPassword, int downFlag, const OptText& serType,
                            bool isBox, bool oldVersion, const OptText& kToken,
                            int64_t customUserID) {
    MXA_ASSERT_MAIN_RETURN();
    // This overload has no recording id to offer, so the last argument is explicitly absent.
    VodItem::initVod(domain, number, loginName, nickName, vodPassword, loginPassword, serType,
                     isBox, loginCompletion(domain, downFlag), oldVersion, kToken, customUserID,
                     downFlag, std::nullopt);
}

void VodDownLoader::addItem(const OptText& domain, const OptText& number, const OptText& loginName,
                            const OptText& vodPassword, const OptText& loginPassword,
                            const OptText& vodid, int downFlag, const OptText& serType,
                            bool oldVersion, const OptText& kToken, int64_t customUserID) {
    MXA_ASSERT_MAIN_RETURN();
    VodItem::initVod(domain, number, loginName, vodPassword, loginPassword, serType, vodid,
                     loginCompletion(domain, downFlag), oldVersion, kToken, customUserID, downFlag);
}

void VodDownLoader::addItem(const OptText& domain, const OptText& number, const OptText& loginName,
                            const OptText& vodPassword, const OptText& loginPassword, int downFlag,
                            const OptText& serType, bool oldVersion, const OptText& kToken,
                            int64_t customUserID) {
    MXA_ASSERT_MAIN_RETURN();
    VodItem::initVod(domain, number, loginName, vodPassword, loginPassword, serType,
                     loginCompletion(domain, downFlag), oldVersion, kToken, customUserID, downFlag);
}

void VodDownLoader::onLogin(int result, const OptText& domain, int downFlag, const OptText& url,
                            const OptText& downloadId, const OptText& subject, int64_t siteId,
                            int64_t userId, const OptText& loginName, const OptText& albAddress,
                            const OptText& tid, const OptText& storage, const OptText& starttime,
                            const OptText& endtime, int64_t sc, int64_t hostId,
                            const OptText& cdnList) {
    // A failed login stores nothing: the delegate gets the login's own result code and no item.
    if (result != VodResultSuccess) {
        if (m_delegate)
            m_delegate->onAddItemResult(result, std::nullopt);
        return;
    }
    downItem item;
    item.strDownloadID = textOf(downloadId);
    // strURL, name and cdnList keep the difference between absent and empty, unlike the fields
    // filled through textOf.
    item.strURL = url;
    item.name = subject;
    item.tid = textOf(tid);
    item.llUserID = userId;
    item.llSiteID = siteId;
    item.strAlbAddress = textOf(albAddress);
    item.strUserName = textOf(loginName);
    item.mDomain = textOf(domain);
    item.downFlag = downFlag;
    if (storage)
        item.fileSize = *storage;  // else the record's "0"
    item.starttime = textOf(starttime);
    item.endtime = textOf(endtime);
    item.sc = sc;
    item.hostID = hostId;
    item.cdnList = cdnList;
    // The record is stored before the delegate hears of it, so the delegate may call start with
    // the new id from inside onAddItemResult and find it.
    VodDataBase::shareMyDdataBase()->insertVodItem(item);
    if (m_delegate)
        m_delegate->onAddItemResult(VodResultSuccess, item);
}

// Stores a ready record directly, with no login and no call to the delegate.
bool VodDownLoader::addItemToDataBase(const downItem& item) {
    return VodDataBase::shareMyDdataBase()->insertVodItem(item);
}

// Failed starts come out through onAddItemResult as well, with no item, so a delegate must tell
// them from failed logins by the result code.
void VodDownLoader::report(int result) {
    if (m_delegate)
        m_delegate->onAddItemResult(result, std::nullopt);
}

OptText VodDownLoader::vodDownloadPath(const std::string& downloadId) {
    const std::string dir = VodManage::downloadFolder(downloadId);
    // The empty test comes first so that makeFolders is not called with an empty path.
    if (dir.empty() || !mx::makeFolders(dir))
        return std::nullopt;
    return dir;
}

void VodDownLoader::replaceSink() {
    // The old sink may be the caller of this very call (a new download started from inside a
    // report): it goes at the next turn of the loop, not now.
    if (mdownSink) {
        // Cut before anything else, so that whatever the old sink still receives no longer reaches
        // this downloader.
        mdownSink->delegate = nullptr;
        // Shared ownership makes the posted task copyable, which a captured unique_ptr would not.
        // The local reference ends with this block, and the task's copy keeps the sink until the
        // loop has run it.
        std::shared_ptr<VodDownSink> old(mdownSink.release());
        mx::RunLoop::main().post([old] {});
    }
    mdownSink = std::make_unique<VodDownSink>();
    mdownSink->delegate = this;
}

// Gives the service back to the engine and clears the running flag. It does not call Stop, so a
// caller that ends a transfer early must do that first. mCurrentDownloadId and the sink are left
// as they are.
void VodDownLoader::dropService() {
    downService = nullptr;
    maker().destroy();
    m_isDownloading = false;
}

void VodDownLoader::download(const downItem& item, bool chatPost) {
    MXA_ASSERT_MAIN_RETURN();
    // The id becomes a folder name further down, so an unusable one is refused before the service
    // is claimed.
    if (!mx::isFolderName(item.strDownloadID)) {
        report(VodResultDownloadStartFailed);
        return;
    }
    VodEvnManage::shareManage()->setVodEvn(item);
    // The chat address is built just when chatPost is set; an sc of 7 makes it end in "sc=7".
    // Otherwise the service gets empty text.
    const std::string chatApi =
        chatPost ? "https://" + item.mDomain + "/clientapi/apichannel?sc=" + std::to_string(item.sc)
                 : std::string();
    IDownloadService* service =
        maker().create(item.llSiteID, item.llUserID, item.strUserName, item.strAlbAddress, chatApi);
    // Leaves downService, the sink and the running state untouched, since they may describe the
    // download in progress.
    if (!service)
        return;  // another download holds the engine's service
    const OptText folder = vodDownloadPath(item.strDownloadID);
    if (!folder) {
        // Nothing was handed to the service: give it back at once.
        maker().destroy();
        report(VodResultDownloadStartFailed);
        return;
    }
    downService = service;
    replaceSink();
    const std::string saveFile = *folder + "/" + kSaveFile;
    const std::string url = textOf(item.strURL);
    // The flag and the id are set before the call, so that a report arriving while Downlod is
    // still running finds the state in place and can end it through dropService.
    m_isDownloading = true;
    mCurrentDownloadId = item.strDownloadID;
    const int rc = service->Downlod(url.c_str(), saveFile.c_str(), item.strDownloadID.c_str(),
                                    mdownSink->psink.get());
    if (rc != 0) {
        // A refused start gives the service back, so that the next start is not stuck.
        service->Stop();
        dropService();
        // The sink object itself stays until the next replaceSink; just its link to this
        // downloader is cut.
        mdownSink->delegate = nullptr;
        MXA_WARNING("VodDownLoader: the download service refused the start (" << rc << ")");
        report(VodResultDownloadStartFailed);
    }
}

// An absent id, or one the catalogue does not know, ends here without a report.
void VodDownLoader::start(const OptText& downloadId, bool chatPost) {
    MXA_ASSERT_MAIN_RETURN();
    if (!downloadId)
        return;
    if (auto item = VodDataBase::shareMyDdataBase()->searchVodItem(*downloadId))
        download(*item, chatPost);
}

// Stops whatever is running, even when another id is named. With "A" running, stop("B") marks both
// as stopped, makes "B" the current id and tells the delegate about "B" alone. With no service
// held it does nothing, not even to the catalogue.
void VodDownLoader::stop(const std::string& downloadId) {
    MXA_ASSERT_MAIN_RETURN();
    if (!downService)
        return;
    VodDataBase* db = VodDataBase::shareMyDdataBase();
    // The running download was stopped too, whichever id was named.
    if (m_isDownloading && mCurrentDownloadId != downloadId)
        db->updataVodState(mCurrentDownloadId, VodDownloadStateStopped);
    m_isDownloading = false;
    db->updataVodState(downloadId, VodDownloadStateStopped);
    mCurrentDownloadId = downloadId;
    IDownloadService* service = downService;
    // Silenced before Stop, so that a report made while stopping cannot overwrite the stopped
    // state or drop the service a second time.
    if (mdownSink)
        mdownSink->delegate = nullptr;
    service->Stop();
    dropService();
    // Told last, when the service has been given back, so the delegate may start another download
    // from inside onDLStop.
    if (m_delegate)
        m_delegate->onDLStop(downloadId);
}

bool VodDownLoader::deleteItem(const std::string& downloadId) {
    MXA_ASSERT_MAIN_RETURN(false);
    // stop ends the running transfer whichever id it is given, so it is called just when this very
    // item is running. It has to come before the folder is removed, as the transfer writes there.
    if (downService && m_isDownloading && mCurrentDownloadId == downloadId)
        stop(downloadId);
    const std::string dir = VodManage::downloadFolder(downloadId);
    // An empty path means the id has no folder, and removeTree must not be given it. The return
    // value speaks for the catalogue record alone.
    if (!dir.empty())
        mx::removeTree(dir);
    return VodDataBase::shareMyDdataBase()->deleteVod(downloadId);
}

// The flag is kept twice: the member answers vodTimeFlag() for this object, while the global
// configuration holds the value set last by any downloader.
void VodDownLoader::setVodTimeFlag(bool flag) {
    m_vodTimeFlag = flag;
    VodGlobaleConfig::sharedInstance()->vodTimeFlag = flag;
}

// Stored inverted: switching it on writes false under kAutoDownloadKey. isAutoDownloading inverts
// it back, so the two must change together, and other readers of the key must negate it too.
void VodDownLoader::setAutoDownloading(bool on) {
    mx::UserDefaults::standard().setBool(kAutoDownloadKey, !on);
}

bool VodDownLoader::isAutoDownloading() const {
    return !mx::UserDefaults::standard().boolForKey(kAutoDownloadKey);
}

// Changes the catalogue record and nothing else, so that a transfer cut off by the application's
// end is not listed as downloading at the next launch.
void VodDownLoader::applicationEnterBackground() {
    if (m_isDownloading)
        VodDataBase::shareMyDdataBase()->updataVodState(mCurrentDownloadId,
                                                        VodDownloadStateStopped);
}

// The catalogue is written first in each case, so a delegate that reads it from its callback sees
// the new state.
void VodDownLoader::onStatus(const std::string& downloadId, int status) {
    VodDataBase* db = VodDataBase::shareMyDdataBase();
    switch (status) {
        case IDownloadSink::DS_START:
            db->updataVodState(downloadId, VodDownloadStateDownloading);
            if (m_delegate)
                m_delegate->onDLStart(downloadId);
            mCurrentDownloadId = downloadId;
            break;
        case IDownloadSink::DS_FINISH:
            db->updataVodState(downloadId, VodDownloadStateFinished);
            // The service is destroyed from inside its own report, which it allows.
            dropService();
            // The service is already free here, so the delegate may start the next download from
            // onDLFinish.
            if (m_delegate)
                m_delegate->onDLFinish(downloadId);
            break;
        case IDownloadSink::DS_FAILURE:
            db->updataVodState(downloadId, VodDownloadStateFailed);
            // The report carries no error code, so the delegate gets a fixed 0.
            if (m_delegate)
                m_delegate->onDLError(downloadId, 0);
            dropService();
            break;
        default:
            break;
    }
}

void VodDownLoader::OnProcess(const char* downloadId, unsigned char nPercent) {
    const std::string id = downloadId ? downloadId : "";
    // The percentage is kept as decimal text. to_string takes the unsigned char as a number, so 45
    // is stored as "45" and not as the character with that code.
    VodDataBase::shareMyDdataBase()->updataVodDownLoadSize(id, std::to_string(nPercent));
    if (m_delegate)
        m_delegate->onDLPosition(id, nPercent);
}
