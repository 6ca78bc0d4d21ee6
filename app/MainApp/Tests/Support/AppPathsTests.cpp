#include "Support/AppPaths.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

PlatformFolders folders()
{
    PlatformFolders f;
    f.home = "/home/ada";
    f.applicationSupport = "/home/ada/.local/share";
    f.documents = "/home/ada/Documents";
    f.userRuntime = "/run/user/1000";
    return f;
}

TEST(AppPaths, DataFolderResolution)
{
    struct Case {
        const char* name;
        std::optional<std::string> variable;
        bool hasApplicationSupport;
        fs::path expected;
    };
    const Case cases[] = {
        {"absolute override", "/srv/meetings", true, "/srv/meetings"},
        {"empty override counts as unset", "", true, "/home/ada/.local/share/com.tallyhollow.app"},
        {"tilde and slash", "~/Meetings/data", true, "/home/ada/Meetings/data"},
        {"tilde alone", "~", true, "/home/ada"},
        {"tilde of another user is left alone", "~bob/x", true, "~bob/x"},
        {"relative override kept relative", "rel/dir", true, "rel/dir"},
        {"unset", std::nullopt, true, "/home/ada/.local/share/com.tallyhollow.app"},
        {"no application support folder", std::nullopt, false, "/home/ada/.com.tallyhollow.app"},
        {"override wins without application support", "/srv/x", false, "/srv/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Environment environment{{"HOME", "/elsewhere"}};
        if (c.variable) {
            environment[AppPaths::dataDirVariable] = *c.variable;
        }
        PlatformFolders platform = folders();
        if (!c.hasApplicationSupport) {
            platform.applicationSupport.reset();
        }
        EXPECT_EQ(AppPaths::resolveDataDir(environment, platform), c.expected);
    }
}

TEST(AppPaths, EveryDataLocationMovesWithTheDataFolder)
{
    const AppPaths paths = AppPaths::resolve({{AppPaths::dataDirVariable, "~/th"}}, folders());
    const fs::path data = "/home/ada/th";
    EXPECT_EQ(paths.dataDir, data);
    EXPECT_EQ(paths.storeDir, paths.dataDir);
    const std::pair<fs::path, const char*> children[] = {
        {paths.ipcDir, "ipc"},
        {paths.captureDir, "capture"},
        {paths.protocolsDir, "protocols"},
        {paths.meetingsDB, "meetings.sqlite"},
        {paths.opsDB, "ops.sqlite"},
        {paths.vaultDB, "vault.sqlite"},
        {paths.vaultDBStaging, "vault.sqlite.migrating"},
        {paths.transferEnvelope, "transfer-envelope.json"},
        {paths.localModelsDir, "llm-models.noindex"},
        {paths.pinnedModelsDir, "pinned-models.noindex"},
    };
    for (const auto& [path, name] : children) {
        EXPECT_EQ(path, data / name);
    }
    EXPECT_EQ(paths.documentsExportDir, "/home/ada/Documents/Tallyhollow");
}

TEST(AppPaths, ExportFolderFallsBackToProtocolsWithoutDocuments)
{
    PlatformFolders platform = folders();
    platform.documents.reset();
    const AppPaths paths = AppPaths::resolve({{AppPaths::dataDirVariable, "/srv/th"}}, platform);
    EXPECT_EQ(paths.documentsExportDir, fs::path("/srv/th/protocols"));
}

TEST(AppPaths, ScratchFoldersArePrivateAndKeptApartPerDataFolder)
{
    const AppPaths first = AppPaths::resolve({{AppPaths::dataDirVariable, "/srv/one"}}, folders());
    const AppPaths second = AppPaths::resolve({{AppPaths::dataDirVariable, "/srv/two"}}, folders());
    for (const AppPaths* paths : {&first, &second}) {
        EXPECT_EQ(paths->privateTempRoot.parent_path(), fs::path("/run/user/1000/tallyhollow"));
        EXPECT_EQ(paths->runtimeDir, paths->privateTempRoot / "TallyhollowRuntime");
        EXPECT_EQ(paths->workDir, paths->privateTempRoot / "work");
    }
    EXPECT_NE(first.privateTempRoot, second.privateTempRoot);

    // Without a user runtime folder the scratch space stays inside the data folder, never in /tmp.
    PlatformFolders noRuntime = folders();
    noRuntime.userRuntime.reset();
    const AppPaths fallback = AppPaths::resolve({{AppPaths::dataDirVariable, "/srv/one"}}, noRuntime);
    EXPECT_EQ(fallback.privateTempRoot, fs::path("/srv/one/.private-tmp"));
    EXPECT_EQ(fallback.runtimeDir, fs::path("/srv/one/.private-tmp/TallyhollowRuntime"));
    // Decrypted recordings stay on the data folder's disk whether or not a runtime folder exists.
    EXPECT_EQ(first.scratchDir, fs::path("/srv/one/.scratch"));
    EXPECT_EQ(fallback.scratchDir, fs::path("/srv/one/.scratch"));
}

TEST(AppPaths, ResolvingCreatesNothing)
{
    TemporaryFolder folder;
    const AppPaths paths = AppPaths::resolve({{AppPaths::dataDirVariable, (folder / "data").string()}},
                                             PlatformFolders::fromSystem({{"HOME", folder.path().string()},
                                                                          {"XDG_RUNTIME_DIR", folder.path().string()}}));
    EXPECT_EQ(paths.dataDir, folder / "data");
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(PlatformFolders, FollowTheXdgVariables)
{
    TemporaryFolder folder;
    struct Case {
        const char* name;
        Environment environment;
        std::optional<fs::path> applicationSupport;
        std::optional<fs::path> userRuntime;
    };
    const Case cases[] = {
        {"defaults under home", {{"HOME", "/home/ada"}}, fs::path("/home/ada/.local/share"), std::nullopt},
        {"absolute data home", {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/data"}}, fs::path("/data"), std::nullopt},
        {"relative data home is ignored",
         {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "data"}},
         fs::path("/home/ada/.local/share"),
         std::nullopt},
        {"existing runtime folder",
         {{"HOME", "/home/ada"}, {"XDG_RUNTIME_DIR", folder.path().string()}},
         fs::path("/home/ada/.local/share"),
         folder.path()},
        {"missing runtime folder",
         {{"HOME", "/home/ada"}, {"XDG_RUNTIME_DIR", (folder / "gone").string()}},
         fs::path("/home/ada/.local/share"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlatformFolders platform = PlatformFolders::fromSystem(c.environment);
        EXPECT_EQ(platform.home, fs::path("/home/ada"));
        EXPECT_EQ(platform.applicationSupport, c.applicationSupport);
        EXPECT_EQ(platform.userRuntime, c.userRuntime);
    }
}

}  // namespace
