// The application's catalogue facade: queries, updates and deletions over the process's
// catalogue, the deletions removing a recording's folders too. Main loop thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/catalogue/downitem.h"
#include "morvex/export.h"

class MX_EXPORT VodManage {
public:
    static constexpr const char* kDownloadsFolder = "MorvexVodDownloads";
    static constexpr const char* kOnlineFolder = "onLine";

    static VodManage* shareManage();

    std::optional<downItem> findDownItem(const std::optional<std::string>& downloadId);
    std::vector<downItem> getListDownItem();
    std::vector<downItem> getListOfUnDownloadedItem();
    std::vector<downItem> searchAllNeedDownloadItems();
    std::vector<downItem> searchNeedDownloadAndUnFinishedItems();
    std::vector<downItem> searchUnNeedDownloadItems();
    std::vector<downItem> searchFinishedItems();
    bool updateAllItemState(int from, int to);
    bool updateItem(const std::optional<downItem>& item);
    // Removes the id's download folder and Documents/id (real folders only, never the layer's
    // own entries), then its rows; the result is the rows' deletion.
    bool deleteItem(const std::string& downloadId);
    bool deleteAllItem();

    // Documents/MorvexVodDownloads/<id>, or "" for an id that names no folder.
    static std::string downloadFolder(const std::string& downloadId);

private:
    VodManage() = default;
};
