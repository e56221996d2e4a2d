// The application's entry to offline recordings: registers a recording by logging it in and
// storing its catalogue record, downloads it through the engine's download service into
// Documents/MorvexVodDownloads/<id>, keeps the catalogue's state and progress in step with the
// service's reports, and tells the application's delegate. One download at a time. Main loop
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/catalogue/downitem.h"
#include "app/login/voditem.h"
#include "morvex/downloadservice.h"
#include "morvex/export.h"

// The application's side; every method may be left out (the event is then dropped).
class MX_EXPORT VodDownLoadDelegate {
public:
    virtual ~VodDownLoadDelegate() = default;
    virtual void onAddItemResult(int /*result*/, const std::optional<downItem>& /*voditem*/) {}
    virtual void onDLStart(const std::string& /*downloadId*/) {}
    virtual void onDLPosition(const std::string& /*downloadId*/, int /*percent*/) {}
    virtual void onDLFinish(const std::string& /*downloadId*/) {}
    virtual void onDLError(const std::string& /*downloadId*/, int /*Status*/) {}
    virtual void onDLStop(const std::string& /*downloadId*/) {}
};

class MX_EXPORT VodDownSinkDelegate {
public:
    virtual ~VodDownSinkDelegate() = default;
    virtual void onStatus(const std::string& /*downloadId*/, int /*status*/) {}
    virtual void OnProcess(const char* /*downloadId*/, unsigned char /*nPercent*/) {}
};

class VodDownSink;

// The engine's sink, forwarding to its VodDownSink.
class MX_EXPORT IDownloadSinkIOS : public IDownloadSink {
public:
    explicit IDownloadSinkIOS(VodDownSink* owner) : m_owner(owner) {}
    virtual ~IDownloadSinkIOS() = default;
    void OnStatus(const char* strDownloadID, IDownloadSink::DownloadStatus status) override;
    void OnProcess(const char* strDownloadID, unsigned char percent) override;

private:
    VodDownSink* m_owner;  // owns this adapter
};

class MX_EXPORT VodDownSink {
public:
    VodDownSink() : psink(new IDownloadSinkIOS(this)) {}
    VodDownSink(const VodDownSink&) = delete;
    VodDownSink& operator=(const VodDownSink&) = delete;

    std::unique_ptr<IDownloadSinkIOS> psink;
    VodDownSinkDelegate* delegate = nullptr;  // not owned
};

// How the downloader reaches the engine's service; by default the exported entry points.
struct MX_EXPORT VodDownloadServiceMaker {
    IDownloadService* (*create)(long long siteId, long long userId, const std::string& userName,
                                const std::string& albAddress, const std::string& chatApiUrl);
    int (*destroy)();
};

class MX_EXPORT VodDownLoader : public VodDownSinkDelegate {
public:
    static constexpr const char* kSaveFile = "record.xml";
    static constexpr const char* kAutoDownloadKey = "autodownload";

    static VodDownLoader* shareDownLoader();
    static std::unique_ptr<VodDownLoader> initWithDelegate(VodDownLoadDelegate* delegate);
    // Replaces the service maker (tests); the engine's entry points by default.
    static void setServiceMaker(const VodDownloadServiceMaker& maker);
    static VodDownloadServiceMaker engineServiceMaker();

    VodDownLoader();
    ~VodDownLoader() override;
    VodDownLoader(const VodDownLoader&) = delete;
    VodDownLoader& operator=(const VodDownLoader&) = delete;

    void addItem(const VodParam& param);
    void addItem(const OptText& domain, const OptText& number, const OptText& loginName,
                 const OptText& nickName, const OptText& vodPassword, const OptText& loginPassword,
                 int downFlag, const OptText& serType, bool isBox, bool oldVersion,
                 const OptText& kToken, int64_t customUserID);
    void addItem(const OptText& domain, const OptText& number, const OptText& loginName,
                 const OptText& vodPassword, const OptText& loginPassword, const OptText& vodid,
                 int downFlag, const OptText& serType, bool oldVersion, const OptText& kToken,
                 int64_t customUserID);
    void addItem(const OptText& domain, const OptText& number, const OptText& loginName,
                 const OptText& vodPassword, const OptText& loginPassword, int downFlag,
                 const OptText& serType, bool oldVersion, const OptText& kToken,
                 int64_t customUserID);
    bool addItemToDataBase(const downItem& item);
    void download(const downItem& item, bool chatPost);
    void start(const OptText& downloadId, bool chatPost);
    void stop(const std::string& downloadId);
    // "delete" of the application's interface (a C++ keyword).
    bool deleteItem(const std::string& downloadId);
    // Documents/MorvexVodDownloads/<id>, made when missing; absent for an id that names no
    // folder or a folder that cannot be made.
    OptText vodDownloadPath(const std::string& downloadId);
    void setVodTimeFlag(bool flag);
    bool vodTimeFlag() const { return m_vodTimeFlag; }
    void setAutoDownloading(bool on);
    bool isAutoDownloading() const;
    VodDownLoadDelegate* delegate() const { return m_delegate; }
    void setDelegate(VodDownLoadDelegate* delegate) { m_delegate = delegate; }
    // Run before the application ends: a running download is marked stopped.
    void applicationEnterBackground();

    bool isDownloading() const { return m_isDownloading; }
    const std::string& currentDownloadId() const { return mCurrentDownloadId; }

    // VodDownSinkDelegate
    void onStatus(const std::string& downloadId, int status) override;
    void OnProcess(const char* downloadId, unsigned char nPercent) override;

private:
    void onLogin(int result, const OptText& domain, int downFlag, const OptText& url,
                 const OptText& downloadId, const OptText& subject, int64_t siteId, int64_t userId,
                 const OptText& loginName, const OptText& albAddress, const OptText& tid,
                 const OptText& storage, const OptText& starttime, const OptText& endtime,
                 int64_t sc, int64_t hostId, const OptText& cdnList);
    VodLoginCompletion loginCompletion(const OptText& domain, int downFlag);
    void dropService();
    void replaceSink();
    void report(int result);

    IDownloadService* downService = nullptr;
    std::unique_ptr<VodDownSink> mdownSink;
    bool m_isDownloading = false;
    bool m_vodTimeFlag = false;
    VodDownLoadDelegate* m_delegate = nullptr;
    std::string mCurrentDownloadId;
    unsigned long m_terminateHook = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // liveness token of completions
};
