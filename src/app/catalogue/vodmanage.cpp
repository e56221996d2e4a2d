/*
 * Fronts the recordings database: queries and updates pass straight to the shared VodDataBase and
 * return its answer, so no rows are cached here. Deletions work on two stores in turn, first the
 * folders under Documents and then the rows, and report the row result alone. A single recording's
 * paths are built from its id, which is why the id is tested before a path is made.
 */
#include "app/catalogue/vodmanage.h"

#include "app/catalogue/voddatabase.h"
#include "app/kit/store/appdirs.h"
#include "app/kit/store/files.h"

namespace {

// What Documents holds of this layer's own: never a recording's folder.
bool isOwnEntry(const std::string& name) {
    // The last three are the side files SQLite keeps beside a database called vod.sqlite, so they
    // have to change together with that name.
    static const char* const kOwn[] = {
        VodManage::kDownloadsFolder, VodManage::kOnlineFolder, "vod.sqlite",
        "vod.sqlite-journal",        "vod.sqlite-wal",         "vod.sqlite-shm"};
    for (const char* own : kOwn)
        if (name == own)
            return true;
    return false;
}

}  // namespace

VodManage* VodManage::shareManage() {
    // Made at the first call and never deleted, so the pointer stays valid until the process ends.
    static VodManage* manage = new VodManage();
    return manage;
}

std::string VodManage::downloadFolder(const std::string& downloadId) {
    // The empty result means "no folder" and has to be tested before anything is appended to it.
    if (!mx::isFolderName(downloadId))
        return std::string();
    return mx::AppDirs::documents() + "/" + kDownloadsFolder + "/" + downloadId;
}

std::optional<downItem> VodManage::findDownItem(const std::optional<std::string>& downloadId) {
    if (!downloadId)
        return std::nullopt;
    return VodDataBase::shareMyDdataBase()->searchVodItem(*downloadId);
}

std::vector<downItem> VodManage::getListDownItem() {
    return VodDataBase::shareMyDdataBase()->searchAllFiles();
}
std::vector<downItem> VodManage::getListOfUnDownloadedItem() {
    return VodDataBase::shareMyDdataBase()->searchUnDownloadItems();
}
std::vector<downItem> VodManage::searchAllNeedDownloadItems() {
    return VodDataBase::shareMyDdataBase()->searchAllNeedDownloadItems();
}
std::vector<downItem> VodManage::searchNeedDownloadAndUnFinishedItems() {
    return VodDataBase::shareMyDdataBase()->searchNeedDownloadItems();
}
std::vector<downItem> VodManage::searchUnNeedDownloadItems() {
    return VodDataBase::shareMyDdataBase()->searchUnNeedDownloadItems();
}
std::vector<downItem> VodManage::searchFinishedItems() {
    return VodDataBase::shareMyDdataBase()->searchFinishedItems();
}

bool VodManage::updateAllItemState(int from, int to) {
    return VodDataBase::shareMyDdataBase()->updateAllItemState(from, to);
}

bool VodManage::updateItem(const std::optional<downItem>& item) {
    if (!item)
        return false;
    return VodDataBase::shareMyDdataBase()->updataVodItem(*item);
}

bool VodManage::deleteItem(const std::string& downloadId) {
    // An id that fails this test skips both removals, yet its rows are still deleted below.
    if (mx::isFolderName(downloadId)) {
        // Removal errors, missing folders included, are ignored: the rows decide.
        mx::removeTree(downloadFolder(downloadId));
        // Without this test the id "onLine" could take the whole of Documents/onLine with it.
        if (!isOwnEntry(downloadId))
            mx::removeTree(mx::AppDirs::documents() + "/" + downloadId);
    }
    return VodDataBase::shareMyDdataBase()->deleteVod(downloadId);
}

bool VodManage::deleteAllItem() {
    mx::removeTree(mx::AppDirs::documents() + "/" + kDownloadsFolder);
    return VodDataBase::shareMyDdataBase()->deleteAllItems();
}
