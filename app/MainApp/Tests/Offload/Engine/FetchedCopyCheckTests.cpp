// The check beside a download: whatever block sizes and restarts the download hands it, the
// digest is the file's as it lies on the disk, and a changed byte fails.
#include "Offload/Engine/FetchedCopyCheck.h"

#include "Audio/Store/AudioFileIntegrity.h"
#include "OffloadTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace offloadtest;

namespace {

struct Handout {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::size_t block = 0;
};

// Writes `bytes` to `copy` in the handouts' order and block sizes, handing each block to the
// check once it is in the file, as a download does.
std::expected<AudioFileIntegrity::Digest, RecordingStoreError> fetchAs(const std::vector<std::uint8_t>& bytes,
                                                                       const fs::path& copy, const VaultRootKey& key,
                                                                       const std::vector<Handout>& handouts)
{
    FetchedCopyCheck check(copy, key, bytes.size());
    std::fstream file(copy, std::ios::out | std::ios::binary | std::ios::trunc);
    file.close();
    file.open(copy, std::ios::in | std::ios::out | std::ios::binary);
    for (const Handout& handout : handouts) {
        for (std::uint64_t offset = handout.from; offset < handout.to;) {
            const auto length = std::size_t(std::min<std::uint64_t>(handout.block, handout.to - offset));
            const std::span<const std::uint8_t> block(bytes.data() + offset, length);
            file.seekp(std::streamoff(offset));
            file.write(reinterpret_cast<const char*>(block.data()), std::streamsize(length));
            file.flush();
            if (!check.written(block, offset)) break;
            offset += length;
        }
    }
    file.close();
    return check.finish({});
}

}  // namespace

TEST(FetchedCopyCheck, DigestIsTheFilesWhateverTheDownloadHandsOn)
{
    TemporaryFolder folder;
    const VaultRootKey key = VaultRootKey::generate();
    // Larger than the check's queue, so a download that outruns the check is held back.
    writeBytes(folder.path() / "plain", randomBytes(17 * 1024 * 1024 + 3, 11));
    ASSERT_TRUE(SealedRecordingWriter::seal(folder.path() / "plain", folder.path() / "sealed", key));
    const auto sealed = readBytes(folder.path() / "sealed");
    const auto expected = AudioFileIntegrity::inspect(folder.path() / "sealed", key);
    ASSERT_TRUE(expected);
    const std::uint64_t size = sealed.size();

    struct Case {
        const char* name;
        std::vector<Handout> handouts;
    };
    const Case cases[] = {
        {"64 KiB blocks", {{0, size, 65536}}},
        {"odd blocks across chunk borders", {{0, size, 65537}}},
        {"one block larger than the queue holds", {{0, size, std::size_t(size)}}},
        {"begun again from the start", {{0, 5 * 1024 * 1024, 65536}, {0, size, 65536}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto digest = fetchAs(sealed, folder.path() / "copy", key, c.handouts);
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(*digest, *expected);
        EXPECT_EQ(readBytes(folder.path() / "copy"), sealed);
    }

    auto changed = sealed;
    changed[size / 2] ^= 0x01;
    const auto refused = fetchAs(changed, folder.path() / "copy", key, {{0, size, 65536}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RecordingStoreError::Kind::sealed) << refused.error();
}
