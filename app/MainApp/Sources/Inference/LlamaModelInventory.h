#pragma once

#include "Inference/LlamaLaunchPlan.h"
#include "Inference/LlamaModelCatalog.h"
#include "Inference/ModelManifest.h"
#include "Inference/PinnedModelStore.h"
#include "Support/DiskSpace.h"
#include "Support/SingleFlight.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

struct LlamaModelState {
    enum class Kind { downloading, failed, missing, downloaded };
    Kind kind = Kind::missing;
    double fraction = 0;  // downloading
    std::string message;  // failed

    static LlamaModelState downloading(double f) { return {Kind::downloading, f, {}}; }
    static LlamaModelState failed(std::string m) { return {Kind::failed, 0, std::move(m)}; }
    static LlamaModelState missing() { return {Kind::missing, 0, {}}; }
    static LlamaModelState downloaded() { return {Kind::downloaded, 0, {}}; }
    friend bool operator==(const LlamaModelState&, const LlamaModelState&) = default;
};

// Whether each local model's files are here, downloads on request, and the runtime's slots.
class LlamaModelInventory : public QObject {
    Q_OBJECT
public:
    using Transfer = std::function<QCoro::Task<std::expected<void, PinnedModelStoreError>>(
        LlamaModelCatalog::Entry entry, std::filesystem::path destination, PinnedModelStore::ProgressHandler)>;

    LlamaModelInventory(std::vector<LlamaModelCatalog::Entry> catalog, std::filesystem::path directory,
                        const ModelManifest::Document& manifest, Transfer transfer = {}, DiskSpace diskSpace = {},
                        QObject* parent = nullptr);

    const std::map<std::string, LlamaModelState>& states() const { return m_states; }
    std::function<void()> onInventoryChanged;

    std::filesystem::path modelPath(const LlamaModelCatalog::Entry& entry) const;
    void refresh();
    // A second call for an entry already downloading joins that download.
    QCoro::Task<> download(LlamaModelCatalog::Entry entry);
    std::vector<LlamaModelSlot> slots(const std::string& chatID, const std::string& embeddingID,
                                      int contextTokens) const;

Q_SIGNALS:
    void statesChanged();

private:
    void setState(const std::string& id, LlamaModelState state);
    bool isComplete(const LlamaModelCatalog::Entry& entry) const;
    QCoro::Task<> runDownload(LlamaModelCatalog::Entry entry);
    QCoro::Task<std::expected<void, PinnedModelStoreError>> liveDownload(LlamaModelCatalog::Entry entry,
                                                                        std::filesystem::path destination,
                                                                        PinnedModelStore::ProgressHandler progress);

    std::vector<LlamaModelCatalog::Entry> m_catalog;
    std::filesystem::path m_directory;
    const ModelManifest::Document& m_manifest;
    Transfer m_transfer;
    DiskSpace m_diskSpace;
    std::map<std::string, LlamaModelState> m_states;
    std::map<std::string, std::unique_ptr<SingleFlight>> m_downloads;
};
