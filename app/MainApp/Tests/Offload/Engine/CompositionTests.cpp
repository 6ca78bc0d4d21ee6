// The services as the application builds them, and what their work on the shared thread pool
// may rely on once the application lets go of them.
#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/Engine/OffloadComposition.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"
#include "TemporaryFolder.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// Keeps every thread of the shared pool busy until released, so work queued meanwhile waits.
class PoolHold {
public:
    PoolHold()
    {
        auto* pool = QThreadPool::globalInstance();
        for (int i = 0; i < pool->maxThreadCount(); ++i) {
            pool->start([this] {
                std::unique_lock lock(m_mutex);
                m_opened.wait(lock, [this] { return m_open; });
            });
        }
    }
    ~PoolHold() { release(); }
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;

    // Lets the pool go and waits until everything queued has run.
    void release()
    {
        {
            const std::scoped_lock lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

}  // namespace

// Quitting straight after saving a destination: the destinations model's lookups still queued
// read the database after the application has let go of it, so they keep it open themselves.
TEST(OffloadComposition, WorkStillQueuedKeepsTheDatabaseOpenUntilItHasRun)
{
    TemporaryFolder folder;
    AppSettings settings {SettingsFile::open(folder.path() / "settings.json"), folder.path() / "Meetings",
                          "com.tallyhollow.tests.offload-composition"};
    std::shared_ptr<MeetingsDatabase> db = MeetingsDatabase::openInMemory().value();
    const std::weak_ptr<MeetingsDatabase> watched = db;
    {
        PoolHold hold;
        {
            auto services = makeOffloadServices(OffloadWiring {
                .settings = settings,
                .meetings = db,
                .keys = nullptr,
                .toast = [](const std::string&) { },
                .meetingsDidChange = [] { },
                .exportAudio = {},
                .systemBus = QDBusConnection(QStringLiteral("tallyhollow-tests-no-bus")),
            });
            ASSERT_TRUE(services.model);
        }
        db.reset();
        EXPECT_FALSE(watched.expired()) << "the model's first load is still queued and reads the database";
        hold.release();
    }
    EXPECT_TRUE(watched.expired()) << "nothing holds the database once the queued work has run";
}
