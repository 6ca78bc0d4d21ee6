// Pictures of the storage pane under Xvfb, light and dark: measuring and measured, every
// detail sheet, the remove-all sheet and the bar's popover. The sizes are measured from a
// folder of real files.
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/app/MainApp/Tests/Storage/UI/storage_screens <folder>
#include "ScreensPalette.h"
#include "Storage/StorageInventory.h"
#include "Storage/UI/StoragePaneModel.h"

#include "TemporaryFolder.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_StoragePlugin)

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::size_t bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

StorageDetailRow row(std::string id, std::string name, std::string context, std::string detail, std::int64_t bytes,
                     std::optional<std::string> reason = std::nullopt)
{
    return {std::move(id), std::move(name), std::move(context), std::move(detail), bytes, reason.has_value(), reason};
}

QQuickItem* find(QObject* root, const QString& name)
{
    return root->findChild<QQuickItem*>(name);
}

void save(QQuickWindow* window, const QString& path)
{
    QTest::qWait(250);
    window->grabWindow().save(path);
}

void shoot(const QString& folder, const QString& scheme)
{
    TemporaryFolder root;
    const fs::path data = root.path() / "data";
    write(data / "recordings" / "a_mix.wav", 42'000'000);
    write(data / "recordings" / "b_mix.wav", 18'000'000);
    write(data / "meetings.sqlite", 3'500'000);
    write(data / "vault.sqlite", 400'000);
    write(data / "ops.sqlite", 200'000);
    write(data / "capture" / "X" / "c_mix.wav", 500'000);
    write(root.path() / "logs" / "diagnostics-2026-12-15.log", 120'000);
    write(root.path() / "exports" / "Weekly sync.md", 9'000);
    write(root.path() / "bin" / "Tallyhollow", 38'000'000);
    fs::create_directories(root.path() / "cache");
    fs::permissions(root.path() / "cache", fs::perms::none);  // "Unknown" even for root? only when not root

    auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto open = std::make_shared<bool>(false);
    StorageMeasuring live = StorageSources::live({data, root.path() / "logs", root.path() / "cache", {root.path() / "bin" / "Tallyhollow"}},
                                                 [] { return std::int64_t {0}; }, [] { return std::int64_t {1'240'000'000}; });
    StorageMeasuring gated = live;
    gated.availableBytes = [live, gate, open] {
        std::unique_lock lock(gate->first);
        gate->second.wait(lock, [&] { return *open; });
        return live.availableBytes();
    };
    StorageInventory inventory([&root] { return root.path() / "exports"; }, gated);
    auto detail = std::make_shared<StorageDetailProvider>();
    detail->models = [] {
        return std::vector<StorageDetailRow> {row("asr", "Parakeet TDT 0.6B", "Transcription", "Dec 2, 2026", 640'000'000, "In use"),
                                              row("seg", "Speaker segmentation 3.0", "Speakers", "Dec 2, 2026", 6'000'000, "In use"),
                                              row("chat", "Qwen3 4B", "Nothing", "Nov 20, 2026", 594'000'000)};
    };
    detail->recordings = [] {
        return std::vector<StorageDetailRow> {row("m1", "Weekly sync", "Personal", "Dec 14, 2026", 42'000'000),
                                              row("m2", "Design review", "Work", "Dec 15, 2026", 18'000'000, "Still writing up")};
    };
    detail->files = [&root](StorageCategory category) {
        return StorageDetail::fileRows(category == StorageCategory::logs ? root.path() / "logs" : root.path() / "exports");
    };
    detail->meetingTextBreakdown = [] { return StorageDetail::breakdown({12, 9, 4}); };
    StoragePaneInput input;
    input.inventory = &inventory;
    input.detail = detail;
    input.counts = [] { return StorageMeetingCounts {12, 9, 4}; };
    auto pane = makeStoragePane(input);
    auto* model = static_cast<StoragePaneModel*>(pane.get());

    // Hosted as the Settings window hosts it: a scrolling form 24 points in.
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setColor(QGuiApplication::palette().color(QPalette::Window));
    view.setInitialProperties({{QStringLiteral("paneModel"), QVariant::fromValue<QObject*>(model)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl::fromLocalFile(QStringLiteral(STORAGE_SCREENS_HOST)));
    if (!view.rootObject()) {
        std::cerr << "the pane did not load\n";
        return;
    }
    view.resize(760, 980);
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
    save(&view, folder + "/" + scheme + "-pane-measuring.png");
    {
        const std::lock_guard lock(gate->first);
        *open = true;
    }
    gate->second.notify_all();
    (void)QTest::qWaitFor([&] { return !inventory.isMeasuring(); }, 10'000);
    save(&view, folder + "/" + scheme + "-pane-measured.png");

    if (QQuickItem* bar = find(view.rootObject(), QStringLiteral("storage-usage-bar"))) {
        bar->setProperty("hovered", QStringLiteral("recordings"));  // as the pointer resting on it does
        save(&view, folder + "/" + scheme + "-bar-popover.png");
        bar->setProperty("hovered", QString());
    }
    for (const char* category : {"models", "recordings", "meetingText", "logs", "exports"}) {
        model->open(QString::fromLatin1(category));
        (void)QTest::qWaitFor([&] { return model->detailOpen(); }, 5000);
        if (QString::fromLatin1(category) == QStringLiteral("models")) {
            model->select(QStringLiteral("chat"), false);
            model->select(QStringLiteral("asr"), true);
        }
        if (QString::fromLatin1(category) == QStringLiteral("recordings")) {
            model->select(QStringLiteral("m1"), false);
        }
        save(&view, folder + "/" + scheme + "-detail-" + category + ".png");
        model->closeDetail();
        QTest::qWait(100);
    }
    find(view.rootObject(), QStringLiteral("storagePaneView"))->setProperty("confirmingRemoveAll", true);
    QTest::qWait(200);
    if (auto* field = view.rootObject()->window()->contentItem()->findChild<QQuickItem*>(QStringLiteral("removeAllConfirmField"))) {
        field->setProperty("text", QStringLiteral("Remove"));
    }
    save(&view, folder + "/" + scheme + "-sheet-remove-all.png");
    find(view.rootObject(), QStringLiteral("storagePaneView"))->setProperty("confirmingRemoveAll", false);
    fs::permissions(root.path() / "cache", fs::perms::owner_all);
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: storage_screens <folder>\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    shoot(folder, QStringLiteral("light"));
    const QPalette dark = darkScreensPalette();
    QGuiApplication::setPalette(dark);
    shoot(folder, QStringLiteral("dark"));
    return 0;
}
