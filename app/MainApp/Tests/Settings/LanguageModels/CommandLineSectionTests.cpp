// The Claude Code and Codex sections on the stand-in tools in a fake home: the real probes,
// adoption, and results overtaken by a newer choice.
#include "Settings/LanguageModels/ProviderSectionModels.h"

#include "EventLoopWait.h"
#include "SettingsTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class CommandLineSectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "SHELL"}) {
            if (const char* value = std::getenv(name)) {
                m_saved.emplace_back(name, value);
            }
        }
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        std::ofstream(home / "shell") << "#!/bin/sh\nexit 0\n";
        fs::permissions(home / "shell", fs::perms(0755));
        ::setenv("SHELL", (home / "shell").c_str(), 1);
        settings = folder.openSettings();
        services.home = home.path();
        services.formatDate = [](jsonenc::Timestamp) { return std::string("today"); };
        services.now = [] { return jsonenc::Timestamp {}; };
        services.probeClaude = [this](std::string selected) -> QCoro::Task<ClaudeCodeProbeResult> {
            ++started;
            // The real tool starts as a large program and runs four model probes at once:
            // beside a full build that outlasts the product's limits, which other tests hold to.
            const ClaudeCodeProbe::Limits generous {60s, 60s, 120s, 30s};
            auto result = co_await ClaudeCodeProbe::run(std::move(selected), searchPaths(), home / "runtime", generous);
            ++finished;
            co_return result;
        };
        services.probeCodex = [this](std::string selected) -> QCoro::Task<CodexProbeResult> {
            ++started;
            auto result = co_await CodexProbe::run(std::move(selected), searchPaths());
            ++finished;
            co_return result;
        };
    }
    void TearDown() override
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "SHELL", "STANDIN_AUTH"}) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : m_saved) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    std::string install(const char* standIn, const fs::path& path, const std::string& codexSettings = {})
    {
        fs::create_directories(path.parent_path());
        fs::copy_file(standIn, path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms(0755));
        if (!codexSettings.empty()) {
            std::ofstream(path.string() + ".json") << codexSettings;
        }
        return path.string();
    }
    std::vector<std::string> searchPaths() const
    {
        const std::string root = home.path().string();
        return AssistantBinaryDiscovery::searchDirectories(root, AssistantBinaryDiscovery::installedNodeVersions(root));
    }
    // Waits until every probe started has ended and the section shows a result.
    bool settle(CommandLineSectionModel& section)
    {
        return waitUntil([&] { return started == finished && !section.probing(); }, 240'000);
    }
    // The real programs start through Node, which can outlast the probe's time limit for the
    // version on a busy machine; a person would press Try Again, and so does the test.
    bool settleIdentified(CommandLineSectionModel& section, const QString& name)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!settle(section)) {
                return false;
            }
            if (section.statusText().startsWith(name + " ")) {
                return true;
            }
            section.recheck();
        }
        return settle(section);
    }

    TemporaryFolder home;
    SettingsFolder folder;
    std::unique_ptr<AppSettings> settings;
    LanguageModelServices services;
    int started = 0;
    int finished = 0;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

QStringList values(const QVariantList& options, const char* key = "value")
{
    QStringList list;
    for (const QVariant& option : options) {
        list << option.toMap().value(key).toString();
    }
    return list;
}

}  // namespace

TEST_F(CommandLineSectionTest, NothingInstalledOffersTheSavedValuesAlone)
{
    CommandLineSectionModel section(CommandLineSectionModel::Tool::claude, *settings, services);
    EXPECT_TRUE(section.binaryOptions().isEmpty());
    section.appeared();
    EXPECT_TRUE(section.probing());
    EXPECT_EQ(section.statusText(), "Checking this computer");
    EXPECT_TRUE(section.binaryOptions().isEmpty()) << "nothing is offered while the probe runs";
    EXPECT_TRUE(section.modelOptions().isEmpty());
    ASSERT_TRUE(settle(section));
    EXPECT_EQ(section.statusText(), "Nothing found in the usual places. Install Claude Code, or choose the file yourself");
    EXPECT_EQ(section.statusTone(), 3);
    EXPECT_EQ(values(section.binaryOptions()), QStringList {"claude"});
    EXPECT_EQ(values(section.modelOptions()), QStringList {"sonnet"});
    EXPECT_EQ(section.reasoningOptions().size(), 6);
    EXPECT_TRUE(section.reasoningEnabled());
    EXPECT_EQ(settings->claudeBin(), "claude") << "nothing adopted";
}

TEST_F(CommandLineSectionTest, IdentifiedInstallationIsAdoptedThenProbedOnceMore)
{
    const std::string local = install(CLAUDE_STANDIN, home / ".local" / "bin" / "claude");
    CommandLineSectionModel section(CommandLineSectionModel::Tool::claude, *settings, services);
    section.appeared();
    ASSERT_TRUE(waitUntil([&] { return section.probes() == 2 && started == finished; }, 60'000));
    EXPECT_EQ(settings->claudeBin().toStdString(), local);
    EXPECT_EQ(started, 2) << "one probe of the setting, one of the adopted path, no more";
    EXPECT_EQ(section.statusText(), "Claude Code 2.1.3, signed in");
    EXPECT_EQ(section.statusTone(), 1);
    EXPECT_EQ(values(section.binaryOptions()), QStringList {QString::fromStdString(local)});
    EXPECT_EQ(values(section.binaryOptions(), "label"), QStringList {"2.1.3 \u00B7 Local"});
    EXPECT_EQ(values(section.modelOptions()), (QStringList {"sonnet", "opus", "haiku"}));
    EXPECT_EQ(section.modelIndex(), 0);

    // "Try Again" probes again even when nothing changed; signed out is still adopted.
    ::setenv("STANDIN_AUTH", "out", 1);
    section.recheck();
    EXPECT_TRUE(section.probing());
    ASSERT_TRUE(settle(section));
    EXPECT_EQ(started, 3);
    EXPECT_EQ(section.statusText(), "Claude Code 2.1.3, not signed in. Run claude in a terminal to sign in");
    EXPECT_EQ(section.statusTone(), 2);
}

TEST_F(CommandLineSectionTest, AChoiceWhileProbingDropsTheRunningResult)
{
    install(CLAUDE_STANDIN, home / ".local" / "bin" / "claude");
    const fs::path other = home / "my tools" / "not claude";
    fs::create_directories(other.parent_path());
    std::ofstream(other) << "#!/bin/sh\necho 'something else 1.0'\n";
    fs::permissions(other, fs::perms(0755));

    CommandLineSectionModel section(CommandLineSectionModel::Tool::claude, *settings, services);
    section.appeared();
    // "Choose…" hands over a file URL; the setting keeps the plain path, spaces and all.
    section.chooseBinary(QUrl::fromLocalFile(QString::fromStdString(other.string())).toString());
    EXPECT_EQ(settings->claudeBin().toStdString(), other.string());
    ASSERT_TRUE(settle(section));
    EXPECT_EQ(started, 2);
    EXPECT_EQ(section.probes(), 1) << "the first probe's result was dropped";
    EXPECT_EQ(section.statusText(), "That file did not identify itself as Claude Code");
    EXPECT_EQ(settings->claudeBin().toStdString(), other.string()) << "a chosen file is kept, not reverted";
    EXPECT_TRUE(values(section.binaryOptions()).contains(QString::fromStdString(other.string())));
}

TEST_F(CommandLineSectionTest, ASectionThatLeftTheViewAdoptsNothing)
{
    install(CLAUDE_STANDIN, home / ".local" / "bin" / "claude");
    CommandLineSectionModel section(CommandLineSectionModel::Tool::claude, *settings, services);
    section.appeared();
    section.disappeared();
    ASSERT_TRUE(waitUntil([&] { return started == 1 && finished == 1; }, 60'000));
    EXPECT_EQ(section.probes(), 0);
    EXPECT_EQ(settings->claudeBin(), "claude");
    settings->setClaudeBin(QStringLiteral("/usr/bin/claude"));
    EXPECT_EQ(started, 1) << "no probe once gone";
}

TEST_F(CommandLineSectionTest, CodexSectionReadsTheCatalogAndEmptiesAStaleLevel)
{
    const std::string local = install(CODEX_STANDIN, home / ".local" / "bin" / "codex",
                                      R"({"version":"codex-cli 0.40.0","login":"Logged in using ChatGPT"})");
    settings->setCodexModel(QStringLiteral("not-there"));
    settings->setCodexEffort(QStringLiteral("ultra"));
    CommandLineSectionModel section(CommandLineSectionModel::Tool::codex, *settings, services);
    section.appeared();
    ASSERT_TRUE(waitUntil([&] { return section.probes() == 2 && started == finished; }, 60'000));
    EXPECT_EQ(settings->codexBin().toStdString(), local);
    EXPECT_EQ(section.statusText(), "Codex 0.40.0, signed in with ChatGPT");
    const QStringList models = values(section.modelOptions());
    ASSERT_GE(models.size(), 3);
    EXPECT_EQ(models[1], "not-there");
    EXPECT_EQ(values(section.modelOptions(), "label")[1], "not-there (not in this catalog)");
    EXPECT_EQ(settings->codexEffort(), "") << "a level the model does not list is emptied by adoption";
    EXPECT_FALSE(section.reasoningEnabled());
}

TEST_F(CommandLineSectionTest, ThePinnedCodexSignedOutIsIdentifiedAndAdopted)
{
    const fs::path codex = fs::path(NODE_BIN) / "codex";
    if (!fs::exists(codex)) {
        GTEST_SKIP() << "npm has not installed codex in " << NODE_BIN;
    }
    const std::string real = fs::canonical(codex).string();
    settings->setCodexBin(QString::fromStdString(real));
    CommandLineSectionModel section(CommandLineSectionModel::Tool::codex, *settings, services);
    section.appeared();
    ASSERT_TRUE(settleIdentified(section, "Codex"));
    EXPECT_TRUE(section.statusText().startsWith("Codex ")) << section.statusText().toStdString();
    EXPECT_TRUE(section.statusText().endsWith(", not signed in. Run codex login in a terminal")) << section.statusText().toStdString();
    EXPECT_EQ(section.statusTone(), 2);
    EXPECT_EQ(settings->codexBin().toStdString(), real);
}

// The Claude Code that npm pinned, with no account in the fake home: identified by the version
// it prints, told signed out by "auth status", adopted, and its aliases offered by the models
// they resolve to.
TEST_F(CommandLineSectionTest, ThePinnedClaudeCodeSignedOutIsIdentifiedAndAdopted)
{
    const fs::path claude = fs::path(NODE_BIN) / "claude";
    if (!fs::exists(claude)) {
        GTEST_SKIP() << "npm has not installed claude in " << NODE_BIN;
    }
    const std::string real = fs::canonical(claude).string();
    settings->setClaudeBin(QString::fromStdString(real));
    CommandLineSectionModel section(CommandLineSectionModel::Tool::claude, *settings, services);
    section.appeared();
    ASSERT_TRUE(settleIdentified(section, "Claude Code"));
    const std::string status = section.statusText().toStdString();
    EXPECT_TRUE(status.starts_with("Claude Code ")) << status;
    EXPECT_TRUE(status.ends_with(", not signed in. Run claude in a terminal to sign in")) << status;
    EXPECT_EQ(section.statusTone(), 2);
    EXPECT_EQ(settings->claudeBin().toStdString(), real);
    EXPECT_TRUE(values(section.binaryOptions()).contains(QString::fromStdString(real)));
    const QStringList aliases = values(section.modelOptions());
    EXPECT_TRUE(aliases.contains("sonnet")) << aliases.join(',').toStdString();
    EXPECT_FALSE(values(section.modelOptions(), "label").join(',').contains("(not in this version)"))
        << "the saved alias is one this version resolves";
}
