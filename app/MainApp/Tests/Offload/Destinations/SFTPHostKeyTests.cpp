#include "Offload/Destinations/SFTPHostKey.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

std::vector<std::uint8_t> blobOf(const std::string& type, const std::string& body)
{
    std::vector<std::uint8_t> blob {0, 0, 0, static_cast<std::uint8_t>(type.size())};
    blob.insert(blob.end(), type.begin(), type.end());
    blob.insert(blob.end(), body.begin(), body.end());
    return blob;
}

}  // namespace

TEST(SFTPHostKey, LineIsTypeAndBase64OfTheWholeBlob)
{
    const auto blob = blobOf("ssh-ed25519", std::string("\0\0\0\x20", 4) + std::string(32, 'k'));
    const auto line = SFTPHostKey::openSSHLine(blob);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("ssh-ed25519 "));
    EXPECT_EQ(line->size(), std::string("ssh-ed25519 ").size() + 68);
    const auto fingerprint = SFTPHostKey::fingerprint(*line);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(fingerprint->size(), 50u);
    EXPECT_EQ(fingerprint->find('='), std::string::npos);
    // A comment or doubled spaces change the line, not its fingerprint.
    EXPECT_EQ(SFTPHostKey::fingerprint(*line + " user@host"), fingerprint);
    EXPECT_EQ(SFTPHostKey::fingerprint("ssh-ed25519  " + line->substr(12)), fingerprint);
    EXPECT_EQ(SFTPHostKey::fingerprint("anything " + line->substr(12)), fingerprint);
}

TEST(SFTPHostKey, UnreadableInputGivesNothing)
{
    EXPECT_EQ(SFTPHostKey::openSSHLine(std::vector<std::uint8_t> {0, 0, 0}), std::nullopt);
    EXPECT_EQ(SFTPHostKey::openSSHLine(std::vector<std::uint8_t> {0, 0, 0, 0, 'x'}), std::nullopt);
    EXPECT_EQ(SFTPHostKey::openSSHLine(std::vector<std::uint8_t> {0, 0, 0, 9, 's', 's', 'h'}), std::nullopt);
    EXPECT_EQ(SFTPHostKey::openSSHLine(std::vector<std::uint8_t> {0, 0, 0, 1, 0xFF}), std::nullopt);
    for (const char* text : {"ssh-ed25519", "", "ssh-ed25519 not*base64", "   "}) {
        EXPECT_EQ(SFTPHostKey::fingerprint(text), std::nullopt) << text;
    }
}
