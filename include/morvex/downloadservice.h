// The download service's interfaces: what the application calls to copy one recording into a
// folder for offline play, and the events it gets back. Host's main thread only.
#pragma once

class IDownloadSink {
public:
    enum DownloadStatus { DS_START = 1, DS_FINISH = 2, DS_FAILURE = 3 };

    virtual void OnStatus(const char* strDownloadID, IDownloadSink::DownloadStatus status) = 0;
    virtual void OnProcess(const char* strDownloadID, unsigned char percent) = 0;

protected:
    ~IDownloadSink() = default;
};

class IDownloadService {
public:
    // Spelled so. 0 started; RV_ERROR_WRONG_STATUS while downloading; RV_ERROR_INVALID_ARG for a
    // null text.
    virtual int Downlod(const char* strURL, const char* strSaveFile, const char* strDownloadID,
                        IDownloadSink* sink) = 0;
    // Stops a running download and forgets the sink; no further event follows. 0.
    virtual int Stop() = 0;
    virtual ~IDownloadService() = default;
};
