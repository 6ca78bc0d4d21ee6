// The built application on a fresh data folder: the guide first; once it was finished, the main
// window.
#include "AppProcessHarness.h"
#include "Settings/Store/SettingsFile.h"
#include "Settings/Store/SettingsRecords.h"
#include "Support/AppPaths.h"

#include <gtest/gtest.h>

namespace {

using apptest::AppProcess;

QString program()
{
    return QString::fromUtf8(TALLYHOLLOW_BINARY);
}

}  // namespace

TEST(SetupLaunch, AFreshStartShowsTheGuideAndAFinishedOneTheMainWindow)
{
    TemporaryFolder home;
    {
        AppProcess app(home.path());
        ASSERT_TRUE(app.start(program(), {}));
        ASSERT_TRUE(app.waitForLine("show_main target=setup")) << app.output().toStdString();
        ASSERT_TRUE(app.waitForLine("setup guide shown page=guide steps=5")) << app.output().toStdString();
        ASSERT_TRUE(app.signalAndWait(SIGTERM));
    }
    // What Done records, in the file the next start reads.
    const Environment environment {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home.path() / "config").string()}};
    {
        SettingsFile file = SettingsFile::open(SettingsFile::defaultLocation(environment));
        SetupGuideState {jsonenc::Timestamp {std::chrono::milliseconds(1'765'000'000'000)}, "0.1.0"}.persist(file);
        ASSERT_TRUE(file.commit());
    }
    AppProcess app(home.path());
    ASSERT_TRUE(app.start(program(), {}));
    ASSERT_TRUE(app.waitForLine("show_main target=main")) << app.output().toStdString();
    EXPECT_EQ(app.countLines("setup guide shown"), 0);
    ASSERT_TRUE(app.signalAndWait(SIGTERM));
}
