// Qt Quick Tests of the storage pane, its usage bar and its sheets, offscreen, over the real
// inventory and pane model with measuring sources the test controls.
#include "Storage/StorageInventory.h"
#include "Storage/UI/StoragePaneModel.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_StoragePlugin)

namespace {

// Sizes the test sets; measuring waits while the gate is closed.
struct Sources {
    std::mutex mutex;
    std::condition_variable opened;
    bool gateOpen = true;
    std::map<StorageCategory, StorageSize> sizes;
    std::atomic<int> measurements {0};
    std::atomic<int> removals {0};
    std::atomic<int> removeAll {0};
};

StorageDetailRow row(std::string id, std::int64_t bytes, bool isProtected = false)
{
    return {id, id, isProtected ? "Speakers" : "Nothing", "Dec 1, 2026", bytes, isProtected,
            isProtected ? std::optional<std::string>("In use") : std::nullopt};
}

}  // namespace

class StorageTestBench : public QObject {
    Q_OBJECT
    Q_PROPERTY(int measurements READ measurements CONSTANT)
    Q_PROPERTY(int removals READ removals CONSTANT)
    Q_PROPERTY(int removeAllCalls READ removeAllCalls CONSTANT)
public:
    ~StorageTestBench() override { open(); }

    int measurements() const { return m_sources->measurements; }
    int removals() const { return m_sources->removals; }
    int removeAllCalls() const { return m_sources->removeAll; }

    // A pane over a fresh inventory; `sizes` maps category raw values to bytes (-1: unknown).
    Q_INVOKABLE QObject* makePane(const QVariantMap& sizes, bool withDetail)
    {
        {
            const std::lock_guard lock(m_sources->mutex);
            m_sources->sizes.clear();
            for (auto it = sizes.begin(); it != sizes.end(); ++it) {
                const auto category = fromRawValue<StorageCategory>(it.key().toStdString());
                const auto bytes = it.value().toLongLong();
                if (category) m_sources->sizes[*category] = bytes < 0 ? StorageSize::unknown() : StorageSize::of(bytes);
            }
        }
        StorageMeasuring measuring;
        measuring.availableBytes = [sources = m_sources]() -> std::optional<std::int64_t> {
            ++sources->measurements;
            std::unique_lock lock(sources->mutex);
            sources->opened.wait(lock, [&] { return sources->gateOpen; });
            return 50'000'000'000;
        };
        measuring.measure = [sources = m_sources](StorageCategory category, const std::filesystem::path&) {
            const std::lock_guard lock(sources->mutex);
            const auto found = sources->sizes.find(category);
            return found == sources->sizes.end() ? StorageSize::of(0) : found->second;
        };
        m_inventories.push_back(std::make_unique<StorageInventory>([] { return std::filesystem::path(); }, measuring));
        StoragePaneInput input;
        input.inventory = m_inventories.back().get();
        input.onRemove = [sources = m_sources](StorageCategory, const std::set<std::string>&) { ++sources->removals; };
        input.onRemoveAllData = [sources = m_sources] { ++sources->removeAll; };
        input.counts = [] { return StorageMeetingCounts {1234, 2, 5}; };
        if (withDetail) {
            auto detail = std::make_shared<StorageDetailProvider>();
            detail->models = [] { return std::vector<StorageDetailRow> {row("small", 2'000), row("diarizer", 30'000'000, true), row("big", 900'000'000)}; };
            detail->recordings = [] { return std::vector<StorageDetailRow> {row("m1", 5'000'000), row("m2", 7'000'000)}; };
            detail->files = [](StorageCategory) { return std::vector<StorageDetailRow> {row("diagnostics-2026-12-15.log", 4'000)}; };
            detail->meetingTextBreakdown = [] { return StorageDetail::breakdown({3, 1, 2}); };
            input.detail = detail;
        }
        m_panes.push_back(makeStoragePane(std::move(input)));
        QQmlEngine::setObjectOwnership(m_panes.back().get(), QQmlEngine::CppOwnership);  // the bench keeps it
        return m_panes.back().get();
    }
    Q_INVOKABLE void close()
    {
        const std::lock_guard lock(m_sources->mutex);
        m_sources->gateOpen = false;
    }
    Q_INVOKABLE void open()
    {
        {
            const std::lock_guard lock(m_sources->mutex);
            m_sources->gateOpen = true;
        }
        m_sources->opened.notify_all();
    }

private:
    std::shared_ptr<Sources> m_sources = std::make_shared<Sources>();
    std::vector<std::unique_ptr<StorageInventory>> m_inventories;
    std::vector<std::unique_ptr<QObject>> m_panes;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_benches.push_back(std::make_unique<StorageTestBench>());
        engine->rootContext()->setContextProperty(QStringLiteral("bench"), m_benches.back().get());
    }
    void cleanupTestCase()
    {
        for (auto& bench : m_benches) bench->open();
    }

private:
    std::vector<std::unique_ptr<StorageTestBench>> m_benches;
};

QUICK_TEST_MAIN_WITH_SETUP(storage, Setup)

#include "StorageQuickTests.moc"
