#include "Audio/Store/RecordingReader.h"

#include "StoreTestSupport.h"
#include "TemporaryFolder.h"
#include "Vault/SealedArtifactFile.h"

#include <gtest/gtest.h>

using namespace storetest;

namespace {

constexpr std::uint64_t chunk = 65536;

struct ReaderFixture : ::testing::Test {
    TemporaryFolder folder;
    VaultRootKey key = VaultRootKey::generate();
    std::vector<std::uint8_t> content = randomBytes(3 * chunk + 1234);
    fs::path plain = folder / "plain.wav";
    fs::path sealed = folder / "sealed.wav.sealed";

    void SetUp() override
    {
        writeBytes(plain, content);
        ASSERT_TRUE(SealedRecordingWriter::seal(plain, sealed, key));
    }

    std::vector<std::uint8_t> slice(std::uint64_t offset, std::size_t count) const
    {
        if (offset >= content.size()) return {};
        const auto end = std::min<std::uint64_t>(content.size(), offset + count);
        return {content.begin() + std::ptrdiff_t(offset), content.begin() + std::ptrdiff_t(end)};
    }
};

TEST_F(ReaderFixture, RangesEqualTheSourceAtChunkBordersAndTheEnd)
{
    const std::uint64_t size = content.size();
    const std::pair<std::uint64_t, std::size_t> ranges[] = {
        {0, 10},
        {chunk - 6, 12},               // across the first border
        {chunk, chunk},                // exactly one chunk
        {chunk - 1, 2 * chunk + 2},    // three chunks
        {3 * chunk, 1234},             // the short last chunk
        {size - 3, 10},                // past the end: 3 bytes
        {size, 10},                    // at the end: nothing
        {size + 5, 1},                 // beyond: nothing
        {0, std::size_t(size) + 100},  // everything
        {17, 0},                       // nothing asked
    };
    for (const fs::path& file : {plain, sealed}) {
        auto reader = RecordingReader::open(file, key);
        ASSERT_TRUE(reader) << reader.error().userMessage();
        EXPECT_EQ((*reader)->plaintextSize(), size);
        EXPECT_EQ((*reader)->isSealed(), file == sealed);
        for (const auto& [offset, count] : ranges) {
            SCOPED_TRACE(file.filename().string() + " @" + std::to_string(offset) + "+" + std::to_string(count));
            const auto bytes = (*reader)->read(offset, count);
            ASSERT_TRUE(bytes) << bytes.error().userMessage();
            EXPECT_EQ(*bytes, slice(offset, count));
        }
    }
}

TEST_F(ReaderFixture, OpeningClassifiesAndChecksInOrder)
{
    // Short or unmarked files are plain, whatever they hold.
    for (const std::size_t length : {0, 5, 100}) {
        const fs::path small = folder / ("small" + std::to_string(length));
        writeBytes(small, randomBytes(length));
        auto reader = RecordingReader::open(small, std::nullopt);
        ASSERT_TRUE(reader);
        EXPECT_FALSE((*reader)->isSealed());
        EXPECT_EQ((*reader)->plaintextSize(), length);
    }

    // An empty plaintext seals to 60 bytes and reads as nothing.
    const fs::path empty = folder / "empty";
    writeBytes(empty, {});
    ASSERT_TRUE(SealedRecordingWriter::seal(empty, folder / "empty.sealed", key));
    auto emptyReader = RecordingReader::open(folder / "empty.sealed", key);
    ASSERT_TRUE(emptyReader);
    EXPECT_EQ((*emptyReader)->plaintextSize(), 0u);
    EXPECT_EQ((*emptyReader)->read(0, 10), std::vector<std::uint8_t>{});

    // Length damage either way, the missing key first, a damaged header before that.
    const auto bytes = readBytes(sealed);
    auto longer = bytes;
    longer.push_back(0);
    auto shorter = bytes;
    shorter.pop_back();
    auto badHeader = shorter;
    badHeader[32] = badHeader[33] = badHeader[34] = badHeader[35] = 0;  // chunk size 0
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        bool withKey;
        SealedArtifactError expected;
    };
    const Case cases[] = {
        {"one byte long", longer, true, SealedArtifactError::truncatedFile(bytes.size(), bytes.size() + 1)},
        {"one byte short", shorter, true, SealedArtifactError::truncatedFile(bytes.size(), bytes.size() - 1)},
        {"short and no key", shorter, false, {SealedArtifactError::Kind::keyUnavailable}},
        {"damaged header, no key", badHeader, false, {SealedArtifactError::Kind::malformed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path damaged = folder / "damaged";
        writeBytes(damaged, c.file);
        auto reader = RecordingReader::open(damaged, c.withKey ? std::optional(key) : std::nullopt);
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error(), RecordingStoreError::of(c.expected));
        EXPECT_FALSE(AudioFileUse::isInUse(damaged));  // the lease went back
    }
}

TEST_F(ReaderFixture, HoldsALeaseUntilClosedAndFailsAfterwards)
{
    auto reader = RecordingReader::open(sealed, key);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(AudioFileUse::isInUse(sealed));
    (*reader)->close();
    EXPECT_FALSE(AudioFileUse::isInUse(sealed));
    EXPECT_EQ((*reader)->read(0, 0).error().kind, RecordingStoreError::Kind::readerClosed);
    (*reader)->close();
    EXPECT_EQ((*reader)->plaintextSize(), content.size());
}

TEST_F(ReaderFixture, AFileShortenedAfterOpen)
{
    auto plainReader = RecordingReader::open(plain, key);
    auto sealedReader = RecordingReader::open(sealed, key);
    ASSERT_TRUE(plainReader && sealedReader);
    fs::resize_file(plain, 100);
    fs::resize_file(sealed, 100);
    EXPECT_EQ((*plainReader)->read(50, 100)->size(), 50u);
    const auto failed = (*sealedReader)->read(0, 10);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().sealed->kind, SealedArtifactError::Kind::truncated);
}

}  // namespace
