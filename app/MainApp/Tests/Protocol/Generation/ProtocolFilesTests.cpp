#include "Protocol/Generation/ProtocolFiles.h"
#include "Protocol/Generation/ProtocolError.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

std::string read(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ProtocolFiles, WritesOwnerOnlyFilesIntoANewFolderAndReplacesAnEarlierOne)
{
    TemporaryFolder folder;
    const auto dir = folder / "nested" / "summaries";
    const auto first = ProtocolFiles::saveProtocol("first", "20240305_1430_sync_3f2a9c1d", dir);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, dir / "20240305_1430_sync_3f2a9c1d.md");
    const auto second = ProtocolFiles::saveProtocol("second", "20240305_1430_sync_3f2a9c1d", dir);
    ASSERT_TRUE(second);
    EXPECT_EQ(read(*second), "second");
    const auto transcript = ProtocolFiles::saveTranscript("[00:01] A: x", "20240305_1430_sync_3f2a9c1d", dir);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->filename(), "20240305_1430_sync_3f2a9c1d.txt");
    for (const auto& file : {*second, *transcript}) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++files;
    }
    EXPECT_EQ(files, 2u) << "no temporary is left behind";
}

TEST(ProtocolFiles, AFolderThatCannotBeMadeIsAnError)
{
    TemporaryFolder folder;
    std::ofstream(folder / "plain") << "x";
    const auto failed = ProtocolFiles::saveProtocol("t", "b", folder / "plain" / "sub");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FileSystemError::Kind::createFolder);
}

TEST(ProtocolError, SentencesOfEveryCase)
{
    const struct {
        ProtocolError error;
        const char* text;
    } cases[] = {
        {ProtocolError::cliNotFound("Codex", "/usr/bin/codex"),
         "Codex not found at '/usr/bin/codex'. Choose it in Settings, or install it"},
        {ProtocolError::cliFailed("Claude Code", 2, ""), "Claude Code exited with code 2"},
        {ProtocolError::cliFailed("Claude Code", 2, "bad flag"), "Claude Code exited with code 2: bad flag"},
        {ProtocolError::timeout("Codex"), "Codex took too long (>10 min)"},
        {ProtocolError::httpError(401, ""), "HTTP 401"},
        {ProtocolError::httpError(401, "nope"), "HTTP 401: nope"},
        {ProtocolError::connectionFailed("No response"), "Connection failed: No response"},
        {ProtocolError::modelNotDownloaded("gemma"),
         "Model 'gemma' is not downloaded. Open Settings \u2192 Summary and download it first."},
        {ProtocolError::emptyProtocol(), "Summary is empty. The assistant returned no text"},
        {ProtocolError::protocolTruncated(),
         "Summary was cut off before finishing (model hit its output/context limit). Raise the limit or shorten the "
         "transcript."},
        {ProtocolError::runtime(LlamaRuntimeError::notReady("Model missing.")), "Model missing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.userMessage(), c.text);
    }
}

}  // namespace
