// The resolver on real processes: a fixture application installed in a folder of its own, with a
// desktop entry, whose launcher starts a worker that does the audio.
#include "Detection/CallAppResolver.h"
#include "Detection/DesktopRunningAppsProvider.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Spawned {
public:
    explicit Spawned(std::vector<std::string> argv)
    {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // A group of its own, so that ending it also ends the worker the launcher started: an
        // orphaned worker would hold the test's output open until it exits by itself.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&m_pid, args[0], nullptr, &attributes, args.data(), environ) != 0) m_pid = -1;
        posix_spawnattr_destroy(&attributes);
    }
    ~Spawned()
    {
        if (m_pid <= 0) return;
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

std::optional<pid_t> childOf(pid_t parent)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (ppid == parent) return std::stoi(name);
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

AudioProcessActivity activityOf(int32_t pid, std::optional<std::string> bundle = std::nullopt)
{
    return {.id = {7, pid}, .bundleIdentifier = std::move(bundle), .inputRunning = true, .outputRunning = false, .isRunning = true};
}

struct FixtureApp {
    FixtureApp()
    {
        fs::create_directories(bundle);
        fs::create_directories(applications);
        fs::copy_file("/bin/sh", bundle / "launcher");
        fs::copy_file("/bin/sleep", bundle / "worker");
        std::ofstream(applications / "org.example.Fixture.desktop")
            << "[Desktop Entry]\nType=Application\nName=Fixture Call\nName[de]=Fixture Anruf\nIcon=call-start\n"
            << "Exec=\"" << (bundle / "launcher").string() << "\" --new-window %U\n";
        std::ofstream(applications / "org.example.Hidden.desktop")
            << "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\nExec=/nonexistent/hidden\n";
    }
    TemporaryFolder folder;
    fs::path bundle = folder / "opt" / "fixture";
    fs::path applications = folder / "share" / "applications";
};

TEST(CallAppResolver, AHelperOfAnInstalledAppIsTheApp)
{
    FixtureApp app;
    const auto index = DesktopApplicationIndex::loadFrom({app.applications}, "de_DE.UTF-8");
    ASSERT_EQ(index.applications().size(), 2u);
    EXPECT_FALSE(index.applications()[0].visible && index.applications()[1].visible);

    Spawned launcher({(app.bundle / "launcher").string(), "-c", (app.bundle / "worker").string() + " 30; exit 0"});
    ASSERT_GT(launcher.pid(), 0);
    const auto worker = childOf(launcher.pid());
    ASSERT_TRUE(worker);

    const CallAppResolver resolver(index, getpid());
    EXPECT_EQ(resolver.resolve(activityOf(*worker, "sleep"), {}),
              (ResolvedCallApp{"org.example.Fixture", "Fixture Anruf", launcher.pid(), true}));
    EXPECT_EQ(resolver.resolve(activityOf(*worker), {"ORG.example.fixture"}), std::nullopt) << "ignored, letter case aside";
}

TEST(CallAppResolver, FallsBackToWhatTheServerSaysThenToThePid)
{
    FixtureApp app;
    const CallAppResolver resolver(DesktopApplicationIndex::loadFrom({app.applications}, "C"), getpid());
    Spawned plain({"/bin/sleep", "30"});  // a shared bin folder: no bundle, no entry
    const int32_t pid = plain.pid();
    const std::string pidText = std::to_string(pid);

    struct Case {
        const char* name;
        std::optional<std::string> bundle;
        std::optional<std::string> applicationName;
        std::set<std::string> ignored;
        std::optional<ResolvedCallApp> expected;
    };
    const Case cases[] = {
        {"nothing known", std::nullopt, std::nullopt, {},
         ResolvedCallApp{"pid." + pidText, "Audio process " + pidText, pid, false}},
        {"the server's identifier", "org.example.Call", std::nullopt, {}, ResolvedCallApp{"org.example.Call", "org.example.Call", pid, true}},
        {"the server's name", "org.example.Call", "Example Call", {}, ResolvedCallApp{"org.example.Call", "Example Call", pid, true}},
        {"ignored by the user", "org.example.Call", std::nullopt, {"org.example.call"}, std::nullopt},
        {"a speech service", "speech-dispatcher", std::nullopt, {}, std::nullopt},
        {"the sound server", "PipeWire", std::nullopt, {}, std::nullopt},
        {"this program under another pid", "com.tallyhollow.TALLYHOLLOW", std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolver.resolve(activityOf(pid, c.bundle), c.ignored, c.applicationName), c.expected);
    }
    EXPECT_EQ(resolver.resolve(activityOf(getpid(), "org.example.Call"), {}), std::nullopt) << "this program itself";
}

TEST(CallAppResolver, AnApplicationsOwnFolderIsItsBundleAndSharedFoldersAreNot)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/zoom/zoom", "/opt/zoom"},
        {"/usr/lib/firefox/firefox", "/usr/lib/firefox"},
        {"/home/ada/Apps/Call/call", "/home/ada/Apps/Call"},
        {"/usr/bin/firefox", nullptr},
        {"/usr/local/sbin/tool", nullptr},
        {"/tmp/a.out", nullptr},
        {"/opt/loose-binary", nullptr},
        {"/usr/lib/helper", nullptr},
        {"/usr/libexec/helper", nullptr},
        {"/usr/local/helper", nullptr},
        {"/init", nullptr},
        {"relative", nullptr},
    };
    for (const auto& [executable, bundle] : cases) {
        SCOPED_TRACE(executable);
        EXPECT_EQ(CallAppResolver::bundleOf(executable), bundle ? std::optional<fs::path>(bundle) : std::nullopt);
    }
}

TEST(CallAppResolver, SystemExclusions)
{
    const std::pair<const char*, bool> cases[] = {
        {"com.apple.SIRI", true},
        {"com.apple.speech.recognition", true},
        {"com.apple.DictationIM", true},
        {"com.apple.corespeechd", true},
        {"org.example.assistant", false},
        {"com.apple.FaceTime", false},
        {"speech-dispatcher", true},
        {"sd_espeak-ng", true},
        {"wireplumber", true},
        {"org.mozilla.firefox", false},
    };
    for (const auto& [id, excluded] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(CallAppResolver::isSystemExcluded(id), excluded);
    }
}

TEST(DesktopRunningAppsProvider, ListsARunningEntryOnceUnderItsLauncher)
{
    FixtureApp app;
    DesktopRunningAppsProvider provider(DesktopApplicationIndex::loadFrom({app.applications}, "C"));
    EXPECT_TRUE(provider.runningApps().empty()) << "nothing of the fixture runs yet";

    Spawned launcher({(app.bundle / "launcher").string(), "-c", (app.bundle / "worker").string() + " 30; exit 0"});
    ASSERT_TRUE(childOf(launcher.pid()));
    EXPECT_EQ(provider.runningApps(),
              (std::vector<RunningApp>{{launcher.pid(), "Fixture Call", "org.example.Fixture", "call-start"}}));
}

TEST(DesktopRunningAppsProvider, ReadsTheEntriesAtTheFirstListingOnly)
{
    FixtureApp app;
    int reads = 0;
    DesktopRunningAppsProvider provider(std::function<DesktopApplicationIndex()>([&] {
        ++reads;
        return DesktopApplicationIndex::loadFrom({app.applications}, "C");
    }));
    EXPECT_EQ(reads, 0) << "made before any picker opens";

    Spawned launcher({(app.bundle / "launcher").string(), "-c", (app.bundle / "worker").string() + " 30; exit 0"});
    ASSERT_TRUE(childOf(launcher.pid()));
    EXPECT_EQ(provider.runningApps(),
              (std::vector<RunningApp>{{launcher.pid(), "Fixture Call", "org.example.Fixture", "call-start"}}));
    EXPECT_EQ(provider.runningApps().size(), 1u);
    EXPECT_EQ(reads, 1);
}

}  // namespace
