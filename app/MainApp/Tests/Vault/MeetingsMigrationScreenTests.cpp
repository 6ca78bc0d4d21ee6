// The start-up window of a long migration, over a real encrypted meetings database.
#include "Meetings/Database/MeetingsDatabase.h"
#include "Vault/UI/MeetingsMigrationScreen.h"

#include "TemporaryFolder.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_VaultPlugin)

namespace {

using namespace std::chrono_literals;

// A file at v37 holding `rows` search rows, so the next open remakes the index (v38).
void writeFileAwaitingTheIndexRemake(const std::filesystem::path& path, const MeetingsDatabase::DatabaseKey& key,
                                     int rows)
{
    auto opened = MeetingsDatabase::open(path, &key);
    ASSERT_TRUE(opened);
    const auto& migrations = MeetingsDatabase::migrator().migrations();
    const auto v37 = std::ranges::find(migrations, std::string("v37"), &Migration::identifier);
    ASSERT_NE(v37, migrations.end());
    const auto written = (*opened)->queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
        const auto filled = connection.run(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO meeting_search (meeting_id, field, idx, start_seconds, speaker, content) "
            "SELECT printf('%08d-0000-0000-0000-000000000000', i / 50), 'transcript', i % 50, i, 'Speaker 1', "
            "'the quarterly budget review moves to thursday ' || i FROM n",
            {std::int64_t {rows}});
        if (!filled) {
            return std::unexpected(filled.error());
        }
        if (const auto back = v37->apply(connection); !back) {
            return back;
        }
        const auto forgotten =
            connection.run(std::string("DELETE FROM ") + Migrator::ledgerTable + " WHERE identifier = 'v38'");
        if (!forgotten) {
            return std::unexpected(forgotten.error());
        }
        return {};
    });
    ASSERT_TRUE(written) << written.error().detail;
}

QQuickWindow* shownMigrationWindow()
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == QLatin1String("meetings-migration") && window->isVisible()) {
            return qobject_cast<QQuickWindow*>(window);
        }
    }
    return nullptr;
}

TEST(MeetingsMigrationScreen, ProgressOfTheIndexRemakeReachesTheWindowWhileItRuns)
{
    TemporaryFolder folder;
    const auto path = folder / "vault.sqlite";
    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x5a);
    writeFileAwaitingTheIndexRemake(path, key, 10000);

    // The migration waits half-way through its slices until the window has shown where it is,
    // so what is checked is seen while it runs, however busy the machine.
    std::mutex mutex;
    std::condition_variable changed;
    int shownPercent = -1;
    bool windowSeen = false;
    std::atomic<int> midwayReports {0};

    MeetingsMigrationScreen screen;
    QObject::connect(&screen.model(), &MeetingsMigrationModel::presentationChanged, &screen.model(), [&] {
        const auto& presentation = screen.model().presentation();
        if (!presentation.percent || *presentation.percent <= 0 || *presentation.percent >= 100) {
            return;
        }
        const std::scoped_lock lock(mutex);
        shownPercent = *presentation.percent;
        if (QQuickWindow* window = shownMigrationWindow()) {
            windowSeen = true;
            const QString pictures = qEnvironmentVariable("TALLYHOLLOW_SCREENSHOT_DIR");
            if (!pictures.isEmpty()) {
                window->grabWindow().save(pictures + "/meetings-migration.png");
            }
        }
        changed.notify_all();
    });

    std::expected<std::shared_ptr<MeetingsDatabase>, MeetingsDatabaseError> migrated =
        std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::archiveFromNewerVersion));
    screen.run([&](const MeetingsMigrationScreen::Report& report) {
        migrated = MeetingsDatabase::open(path, &key, [&](const MigrationProgress& progress) {
            report(progress.fraction());
            if (progress.identifier == "v38" && progress.withinStep >= 0.5 && midwayReports++ == 0) {
                std::unique_lock lock(mutex);
                changed.wait_for(lock, 120s, [&] { return windowSeen; });
            }
        });
    });

    ASSERT_TRUE(migrated);
    EXPECT_TRUE(windowSeen);
    EXPECT_GT(shownPercent, 0);
    EXPECT_FALSE(screen.model().shown()) << "the window goes once the open is done";
    EXPECT_EQ(shownMigrationWindow(), nullptr);

    // The remade index answers as before.
    const auto hits = (*migrated)->queue().read([](Connection& connection) {
        return connection.scalar("SELECT count(*) FROM meeting_search WHERE meeting_search MATCH 'quart*'");
    });
    ASSERT_TRUE(hits && *hits);
    EXPECT_EQ(std::get<std::int64_t>(**hits), 10000);
}

}  // namespace
