#include "Settings/Store/SettingsFile.h"

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

namespace {

using Value = SettingsFile::Value;

jsonenc::Timestamp fixedClock()
{
    // 2024-01-02T03:04:05.678Z
    return testTime(1704164645678);
}

TEST(SettingsFile, EveryKindReadsBackUnchangedAfterReopening)
{
    SettingsFolder folder;
    const std::vector<std::pair<std::string, Value>> values = {
        {"bool", true},
        {"intMin", std::numeric_limits<std::int64_t>::min()},
        {"intMax", std::numeric_limits<std::int64_t>::max()},
        {"double", 0.1 + 0.2},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"float", 0.1F},
        {"string", std::string("Grüße \"quoted\" \\ / \n")},
        {"strings", std::vector<std::string>{"b", "", "a"}},
        {"map", std::map<std::string, std::string>{{"com.example.app", "Example"}, {"x", ""}}},
        {"date", testTime(-86'400'001)},  // before 1970, with milliseconds
        {"data", SettingsData{std::string("\0\xff\x01text", 7)}},
    };
    {
        SettingsFile file = folder.openFile();
        for (const auto& [key, value] : values) {
            file.set(key, value);
        }
        ASSERT_TRUE(file.commit());
    }
    const SettingsFile reopened = folder.openFile();
    EXPECT_FALSE(reopened.loadReport().problem);
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key);
        ASSERT_NE(reopened.value(key), nullptr);
        EXPECT_EQ(*reopened.value(key), value);
    }
    // NaN has no JSON number; it is kept in words and still reads back as NaN.
    {
        SettingsFile file = folder.openFile();
        file.set("nan", std::numeric_limits<double>::quiet_NaN());
        ASSERT_TRUE(file.commit());
    }
    EXPECT_TRUE(std::isnan(folder.openFile().number("nan").value_or(0)));
}

TEST(SettingsFile, ReadsOnlyTheKindAsked)
{
    SettingsFolder folder;
    folder.writeValues({
        {"int", SettingsFolder::tagged("int", 30)},
        {"double", SettingsFolder::tagged("double", 2.5)},
        {"text", SettingsFolder::tagged("string", "true")},
        {"unknownTag", SettingsFolder::tagged("colour", "red")},
        {"badValue", SettingsFolder::tagged("bool", "yes")},
        {"notTagged", 5},
    });
    const SettingsFile file = folder.openFile();
    EXPECT_EQ(file.integer("int"), 30);
    EXPECT_EQ(file.number("int"), 30.0) << "an integer is also a number";
    EXPECT_EQ(file.integer("double"), std::nullopt) << "a double is no integer";
    EXPECT_EQ(file.float32("double"), 2.5F);
    EXPECT_EQ(file.boolean("text"), std::nullopt);
    EXPECT_EQ(file.string("int"), std::nullopt);
    for (const char* key : {"unknownTag", "badValue", "notTagged"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(file.contains(key));
        EXPECT_EQ(file.boolean(key), std::nullopt);
        EXPECT_EQ(file.string(key), std::nullopt);
        EXPECT_EQ(file.integer(key), std::nullopt);
    }
    EXPECT_EQ(file.string("missing"), std::nullopt);
}

TEST(SettingsFile, EntriesItCannotReadSurviveAWrite)
{
    SettingsFolder folder;
    const nlohmann::json newer = SettingsFolder::tagged("colour", {{"r", 1}});
    folder.writeValues({{"fromNewerBuild", newer}, {"notTagged", {1, 2}}});
    SettingsFile file = folder.openFile();
    file.set("other", true);
    ASSERT_TRUE(file.commit());
    const nlohmann::json values = folder.values();
    EXPECT_EQ(values.at("fromNewerBuild"), newer);
    EXPECT_EQ(values.at("notTagged"), nlohmann::json({1, 2}));
}

TEST(SettingsFile, WritesAnOwnerOnlyFileInAPrivateFolder)
{
    SettingsFolder folder;
    SettingsFile file = folder.openFile();
    EXPECT_FALSE(std::filesystem::exists(folder.file())) << "opening writes nothing";
    file.set("key", std::string("value"));
    ASSERT_TRUE(file.commit());
    struct stat info {};
    ASSERT_EQ(::stat(folder.file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.values().at("key"), SettingsFolder::tagged("string", "value"));
}

TEST(SettingsFile, ADamagedFileIsSetAsideAndTheDomainStartsEmpty)
{
    const std::string valid = nlohmann::json{{"format", "com.tallyhollow.settings"},
                                             {"version", 1},
                                             {"values", {{"micName", SettingsFolder::tagged("string", "Ann")}}}}
                                  .dump();
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"truncated", valid.substr(0, valid.size() / 2)},
        {"not JSON", "micName=Ann"},
        {"an array", "[1,2]"},
        {"values not an object", R"({"format":"com.tallyhollow.settings","version":1,"values":[]})"},
        {"no values", R"({"format":"com.tallyhollow.settings","version":1})"},
        {"invalid UTF-8", "{\"values\":{\"micName\":{\"type\":\"string\",\"value\":\"\xff\"}}}"},
        // Overflowed the stack before nesting was limited, so every launch crashed before setting it aside.
        {"nested 100,000 deep", "{\"values\":{\"micName\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder folder;
        folder.writeRaw(c.bytes);

        SettingsFile file = folder.openFile(fixedClock);
        EXPECT_TRUE(file.keys().empty());
        const auto& report = file.loadReport();
        ASSERT_TRUE(report.problem);
        EXPECT_EQ(report.problem->kind, SettingsFileError::Kind::corrupt);
        const auto aside = folder.file().parent_path() / "settings.json.corrupt-20240102-030405";
        EXPECT_EQ(report.setAsideAs, aside);
        EXPECT_FALSE(std::filesystem::exists(folder.file()));
        std::ifstream kept(aside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.bytes) << "kept byte for byte";

        file.set("micName", std::string("Bo"));
        EXPECT_TRUE(file.commit()) << "a fresh file takes its place";
    }
}

TEST(SettingsFile, ASecondDamagedFileInTheSameSecondGetsItsOwnName)
{
    SettingsFolder folder;
    folder.writeRaw("{");
    (void)folder.openFile(fixedClock);
    folder.writeRaw("[");
    const SettingsFile second = folder.openFile(fixedClock);
    EXPECT_EQ(second.loadReport().setAsideAs,
              folder.file().parent_path() / "settings.json.corrupt-20240102-030405-2");
}

TEST(SettingsFile, ADamagedFileThatCannotBeMovedIsNeverOverwritten)
{
    // The set-aside name would exceed the file system's name limit, so the rename fails.
    TemporaryFolder folder;
    const auto path = folder / (std::string(240, 's') + ".json");
    {
        std::ofstream(path) << "{\"values\":";
    }
    SettingsFile file = SettingsFile::open(path, fixedClock);
    ASSERT_TRUE(file.loadReport().problem);
    EXPECT_EQ(file.loadReport().problem->kind, SettingsFileError::Kind::setAsideFailed);
    EXPECT_FALSE(file.loadReport().setAsideAs);

    file.set("micName", std::string("Bo"));
    const auto written = file.commit();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, SettingsFileError::Kind::writesRefused);
    EXPECT_FALSE(written.error().userMessage().empty());
    std::ifstream kept(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{\"values\":");
}

TEST(SettingsFile, AFailedWriteIsReportedAndRetriedByTheNextCommit)
{
    SettingsFolder folder;
    SettingsFile file = folder.openFile();
    file.set("a", true);
    ASSERT_TRUE(file.commit());
    // A folder in the file's place makes the final rename fail.
    std::filesystem::remove(folder.file());
    std::filesystem::create_directory(folder.file());
    file.set("a", false);
    const auto failed = file.commit();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, SettingsFileError::Kind::writeFailed);
    EXPECT_NE(failed.error().systemError, 0);
    EXPECT_TRUE(file.hasUncommittedChanges());

    std::filesystem::remove(folder.file());
    ASSERT_TRUE(file.commit());
    EXPECT_FALSE(file.hasUncommittedChanges());
    EXPECT_EQ(folder.values().at("a"), SettingsFolder::tagged("bool", false));
}

TEST(SettingsFile, DefaultLocationFollowsTheXdgConfigFolder)
{
    const struct {
        SettingsFile::Environment environment;
        std::filesystem::path expected;
    } cases[] = {
        {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, "/cfg/com.tallyhollow.app/settings.json"},
        {{{"XDG_CONFIG_HOME", "relative/cfg"}, {"HOME", "/home/u"}}, "/home/u/.config/com.tallyhollow.app/settings.json"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/com.tallyhollow.app/settings.json"},
        {{{"HOME", "/home/u"}}, "/home/u/.config/com.tallyhollow.app/settings.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsFile::defaultLocation(c.environment), c.expected);
    }
}

}  // namespace
