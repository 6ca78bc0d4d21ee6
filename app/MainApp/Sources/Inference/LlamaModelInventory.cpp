#include "Inference/LlamaModelInventory.h"

#include "Support/Logging.h"

#include <QLocale>
#include <QPointer>

TALLYHOLLOW_LOG(lcLlamaModelInventory, "LlamaModelInventory")

namespace fs = std::filesystem;
using LlamaModelCatalog::Entry;

LlamaModelInventory::LlamaModelInventory(std::vector<Entry> catalog, fs::path directory,
                                         const ModelManifest::Document& manifest, Transfer transfer,
                                         DiskSpace diskSpace, QObject* parent)
    : QObject(parent)
    , m_catalog(std::move(catalog))
    , m_directory(std::move(directory))
    , m_manifest(manifest)
    , m_transfer(std::move(transfer))
    , m_diskSpace(std::move(diskSpace))
{
    if (!m_transfer) {
        m_transfer = [this](Entry entry, fs::path destination, PinnedModelStore::ProgressHandler progress) {
            return liveDownload(std::move(entry), std::move(destination), std::move(progress));
        };
    }
}

fs::path LlamaModelInventory::modelPath(const Entry& entry) const
{
    return entry.modelReleaseID.empty() ? m_directory / entry.file : m_directory / entry.modelReleaseID / entry.file;
}

void LlamaModelInventory::setState(const std::string& id, LlamaModelState state)
{
    const auto found = m_states.find(id);
    if (found != m_states.end() && found->second == state) {
        return;
    }
    m_states[id] = std::move(state);
    Q_EMIT statesChanged();
}

bool LlamaModelInventory::isComplete(const Entry& entry) const
{
    const auto sizeIs = [](const fs::path& file, std::int64_t bytes) {
        std::error_code error;
        const auto size = fs::file_size(file, error);
        return !error && static_cast<std::int64_t>(size) == bytes;
    };
    if (!entry.manifestStableID.empty()) {
        if (const auto* model = m_manifest.model(entry.manifestStableID)) {
            const PinnedModelStore store(m_directory, m_manifest.catalogID);
            if (!store.hasValidMarker(*model)) {
                return false;
            }
            return std::ranges::all_of(model->artifacts, [&](const ModelManifest::Artifact& artifact) {
                return sizeIs(m_directory / model->modelReleaseID / artifact.installPath, artifact.bytes);
            });
        }
    }
    return sizeIs(modelPath(entry), entry.bytes);
}

void LlamaModelInventory::refresh()
{
    for (const auto& entry : m_catalog) {
        const auto current = m_states.find(entry.id);
        if (current != m_states.end() && current->second.kind == LlamaModelState::Kind::downloading) {
            continue;
        }
        setState(entry.id, isComplete(entry) ? LlamaModelState::downloaded() : LlamaModelState::missing());
    }
}

QCoro::Task<> LlamaModelInventory::download(Entry entry)
{
    auto& flight = m_downloads[entry.id];
    if (!flight) {
        flight = std::make_unique<SingleFlight>();
    }
    // Built outside the co_await expression: GCC 12 mishandles lambda captures inside it.
    SingleFlight::Job job = [this, shared = std::make_shared<const Entry>(std::move(entry))]() -> QCoro::Task<> {
        return runDownload(*shared);
    };
    auto joined = flight->run(std::move(job));
    co_await std::move(joined);
}

QCoro::Task<> LlamaModelInventory::runDownload(Entry entry)
{
    const auto volume = m_directory.parent_path();
    if (!m_diskSpace.hasRoom(entry.bytes, volume, PinnedModelStore::spaceSlack)) {
        const auto read = m_diskSpace.read(volume);
        const auto free = DiskSpace::effectiveAvailable(read.important, read.plain).value_or(0);
        const auto freeText = QLocale().formattedDataSize(free, 0, QLocale::DataSizeSIFormat).toStdString();
        setState(entry.id, LlamaModelState::failed("Not enough free space. " + entry.displayName() + " needs " +
                                                   entry.sizeGB + " plus room to work, and this computer has " + freeText +
                                                   " free."));
        co_return;
    }
    setState(entry.id, LlamaModelState::downloading(0));
    std::error_code error;
    fs::create_directories(m_directory, error);
    if (error) {
        setState(entry.id, LlamaModelState::failed(error.message()));
        co_return;
    }
    const auto destination = modelPath(entry);
    QPointer<LlamaModelInventory> self(this);
    const auto id = entry.id;
    PinnedModelStore::ProgressHandler progress = [self, id](double fraction) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, id, fraction] {
                if (!self) return;
                const auto found = self->m_states.find(id);
                if (found != self->m_states.end() && found->second.kind == LlamaModelState::Kind::downloading) {
                    self->setState(id, LlamaModelState::downloading(fraction));
                }
            },
            Qt::QueuedConnection);
    };
    auto transfer = m_transfer(entry, destination, std::move(progress));
    const auto result = co_await std::move(transfer);
    if (!result) {
        setState(entry.id, LlamaModelState::failed(result.error().userMessage()));
        co_return;
    }
    if (!entry.manifestStableID.empty()) {
        if (!isComplete(entry)) {
            setState(entry.id, LlamaModelState::failed("The verified model installation is incomplete. Try again."));
            co_return;
        }
    } else {
        const auto digest = PinnedModelStore::sha256(destination);
        if (!digest) {
            setState(entry.id, LlamaModelState::failed(digest.error()));
            co_return;
        }
        if (*digest != entry.sha256) {
            fs::remove(destination, error);
            qCCritical(lcLlamaModelInventory).noquote() << "llama_model_digest_mismatch id=" + QString::fromStdString(id);
            setState(entry.id, LlamaModelState::failed("The download was corrupted. Try again."));
            co_return;
        }
    }
    setState(entry.id, LlamaModelState::downloaded());
    qCInfo(lcLlamaModelInventory).noquote() << "llama_model_ready id=" + QString::fromStdString(id);
    if (onInventoryChanged) {
        onInventoryChanged();
    }
}

QCoro::Task<std::expected<void, PinnedModelStoreError>> LlamaModelInventory::liveDownload(
    Entry entry, fs::path destination, PinnedModelStore::ProgressHandler progress)
{
    const auto* model = m_manifest.model(entry.manifestStableID);
    if (!model) {
        co_return std::unexpected(PinnedModelStoreError::modelUnavailable(entry.manifestStableID));
    }
    PinnedModelStore store(destination.parent_path().parent_path(), m_manifest.catalogID);
    auto installing = store.install(*model, std::move(progress));
    const auto folder = co_await std::move(installing);
    if (!folder) {
        co_return std::unexpected(folder.error());
    }
    if ((*folder / entry.file).lexically_normal() != destination.lexically_normal()) {
        co_return std::unexpected(
            PinnedModelStoreError::invalidInstallation("catalog path does not match the Llama release path"));
    }
    co_return std::expected<void, PinnedModelStoreError>{};
}

std::vector<LlamaModelSlot> LlamaModelInventory::slots(const std::string& chatID, const std::string& embeddingID,
                                                       int contextTokens) const
{
    const auto downloadedEntry = [this](const std::string& id) -> const Entry* {
        const auto state = m_states.find(id);
        if (state == m_states.end() || state->second.kind != LlamaModelState::Kind::downloaded) {
            return nullptr;
        }
        for (const auto& entry : m_catalog) {
            if (entry.id == id) return &entry;
        }
        return nullptr;
    };
    std::vector<LlamaModelSlot> result;
    if (const auto* chat = downloadedEntry(chatID); chat && chat->role == LlamaModelCatalog::Role::chat) {
        const int context = chat->maxContextTokens ? int(std::min<std::int64_t>(*chat->maxContextTokens, contextTokens))
                                                   : contextTokens;
        result.push_back({chat->slot, modelPath(*chat), context, std::nullopt});
    }
    if (const auto* embedding = downloadedEntry(embeddingID); embedding && embedding->pooling) {
        result.push_back({embedding->slot, modelPath(*embedding), std::nullopt, embedding->pooling});
    }
    return result;
}
