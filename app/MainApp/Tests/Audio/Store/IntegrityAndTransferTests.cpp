#include "Audio/Store/AudioFileIntegrity.h"
#include "Audio/Store/OffloadTransfer.h"

#include "StoreTestSupport.h"
#include "TemporaryFolder.h"
#include "Vault/SealedArtifactFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>

using namespace storetest;

namespace {

std::string sha256sum(const fs::path& file)
{
    std::string command = "sha256sum " + quoted(file);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 65> digest{};
    if (pipe) {
        if (std::fread(digest.data(), 1, 64, pipe) != 64) digest[0] = 0;
        ::pclose(pipe);
    }
    return std::string(digest.data());
}

struct IntegrityFixture : ::testing::Test {
    TemporaryFolder folder;
    VaultRootKey key = VaultRootKey::generate();

    fs::path sealedOf(std::size_t bytes, const char* name = "s.sealed")
    {
        writeBytes(folder / "plain", randomBytes(bytes));
        EXPECT_TRUE(SealedRecordingWriter::seal(folder / "plain", folder / name, key));
        return folder / name;
    }
};

TEST_F(IntegrityFixture, DigestEqualsSha256sumWithAndWithoutKey)
{
    for (const std::size_t bytes : {std::size_t(0), std::size_t(150'000)}) {
        const fs::path sealed = sealedOf(bytes);
        for (const bool withKey : {false, true}) {
            const auto digest = AudioFileIntegrity::inspect(sealed, withKey ? std::optional(key) : std::nullopt);
            ASSERT_TRUE(digest) << digest.error().userMessage();
            EXPECT_EQ(digest->sha256, sha256sum(sealed));
            EXPECT_EQ(digest->byteSize, std::int64_t(fs::file_size(sealed)));
        }
    }
    EXPECT_EQ(AudioFileIntegrity::inspect(folder / "s.sealed", key)->byteSize, 44 + 150'000 + 3 * 16);
}

TEST_F(IntegrityFixture, TamperedFilesFail)
{
    const fs::path sealed = sealedOf(150'000);
    const auto original = readBytes(sealed);
    const auto verification = RecordingStoreError::of(OffloadError{OffloadError::Kind::verificationFailed});

    auto longer = original;
    longer.push_back(0);
    // Built from a range: a copy then pop_back() draws a false array-bounds error from GCC 12 at -O2.
    const std::vector<std::uint8_t> shorter(original.begin(), original.end() - 1);
    auto hugeChunks = original;  // a header claiming 32 MiB chunks
    hugeChunks[32] = 0x02;
    hugeChunks[33] = hugeChunks[34] = hugeChunks[35] = 0;
    auto lastTag = original;
    lastTag.back() ^= 0x01;

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool withKey;
        std::optional<RecordingStoreError> expected;  // none: passes
    };
    const Case cases[] = {
        {"one byte appended", longer, false, verification},
        {"last byte cut", shorter, false, verification},
        {"32 MiB chunk size", hugeChunks, false, verification},
        {"altered tag, no key", lastTag, false, std::nullopt},
        {"altered tag, key", lastTag, true, RecordingStoreError::of(SealedArtifactError::authenticationFailedAt(2))},
        {"a plain WAV", readBytes(toneWav(folder / "t.wav")), false,
         RecordingStoreError::of(SealedArtifactError{SealedArtifactError::Kind::notSealed})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(folder / "case", c.bytes);
        const auto digest = AudioFileIntegrity::inspect(folder / "case", c.withKey ? std::optional(key) : std::nullopt);
        if (c.expected) {
            ASSERT_FALSE(digest);
            EXPECT_EQ(digest.error(), *c.expected);
        } else {
            ASSERT_TRUE(digest);
            EXPECT_EQ(digest->sha256, sha256sum(folder / "case"));
        }
    }
    const auto missing = AudioFileIntegrity::inspect(folder / "missing", key);
    EXPECT_EQ(missing.error(), RecordingStoreError::of(OffloadError{OffloadError::Kind::localSourceMissing}));

    CancellationToken cancel;
    cancel.cancel();
    EXPECT_EQ(AudioFileIntegrity::inspect(sealed, key, cancel).error().kind, RecordingStoreError::Kind::cancelled);
}

// How a writer hands the file on: ranges [from, to) in order; to 0 means the end.
using Handing = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

std::expected<AudioFileIntegrity::Digest, RecordingStoreError> handOn(AudioFileIntegrity::FileCheck& check,
                                                                      const std::vector<std::uint8_t>& bytes,
                                                                      const Handing& handing)
{
    for (auto [from, to] : handing) {
        if (to == 0) to = bytes.size();
        for (std::uint64_t at = from; at < to;) {
            // Odd block sizes, so chunks and the header straddle blocks.
            const std::uint64_t end = std::min<std::uint64_t>(to, at + 7'001);
            if (!check.written(std::span(bytes).subspan(at, end - at), at)) break;
            at = end;
        }
    }
    return check.finish();
}

TEST_F(IntegrityFixture, AFileCheckSeesEveryByteOnceHoweverTheWriterHandsThemOn)
{
    const fs::path sealed = sealedOf(150'000);
    const auto bytes = readBytes(sealed);
    const std::uint64_t size = bytes.size();
    struct Case {
        const char* name;
        Handing handing;
        std::uint64_t read;  // bytes the check read from the file itself
    };
    const Case cases[] = {
        {"every byte in order", {{0, 0}}, 0},
        {"nothing handed on", {}, size},
        {"handed on from the middle", {{100'000, 0}}, 100'000},
        {"a gap", {{0, 10'000}, {60'000, 0}}, 50'000},
        {"begun again from the start", {{0, 80'000}, {0, 0}}, 0},
        {"begun again part-way", {{0, 80'000}, {50'000, 0}}, 50'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFileIntegrity::FileCheck check(sealed, key, size);
        const auto digest = handOn(check, bytes, c.handing);
        ASSERT_TRUE(digest) << digest.error().userMessage();
        EXPECT_EQ(digest->sha256, sha256sum(sealed));
        EXPECT_EQ(digest->byteSize, std::int64_t(size));
        EXPECT_EQ(check.bytesRead(), c.read);
        EXPECT_TRUE(check.header().has_value());
    }
}

TEST_F(IntegrityFixture, AFileCheckRefusesAChangedByteWhereverItLies)
{
    const fs::path sealed = sealedOf(150'000);
    const auto original = readBytes(sealed);
    const std::string originalDigest = sha256sum(sealed);
    auto changed = original;
    changed[5'000] ^= 0x20;  // inside the first chunk
    struct Case {
        const char* name;
        bool changedOnDisk;    // else in the bytes handed on (and written)
        Handing handing;
        bool withKey;
    };
    const Case cases[] = {
        {"in bytes kept from before a resume, key", true, {{100'000, 0}}, true},
        {"in bytes kept from before a resume, no key", true, {{100'000, 0}}, false},
        {"in bytes handed on, key", false, {{0, 0}}, true},
        {"in bytes handed on, no key", false, {{0, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(folder / "copy", changed);
        AudioFileIntegrity::FileCheck check(folder / "copy", c.withKey ? std::optional(key) : std::nullopt);
        const auto digest = handOn(check, c.changedOnDisk ? original : changed, c.handing);
        if (c.withKey) {
            ASSERT_FALSE(digest);
            EXPECT_EQ(digest.error(), RecordingStoreError::of(SealedArtifactError::authenticationFailedAt(0)));
        } else {
            // Without the key only the digest tells: it is not the recorded one.
            ASSERT_TRUE(digest);
            EXPECT_NE(digest->sha256, originalDigest);
            EXPECT_EQ(digest->sha256, sha256sum(folder / "copy"));
        }
    }

    const auto verification = RecordingStoreError::of(OffloadError{OffloadError::Kind::verificationFailed});
    // A file cut shorter than what was handed on, and a length the header does not give.
    writeBytes(folder / "copy", std::vector<std::uint8_t>(original.begin(), original.end() - 10));
    AudioFileIntegrity::FileCheck cut(folder / "copy", key);
    EXPECT_EQ(handOn(cut, original, {{0, 0}}).error(), verification);
    writeBytes(folder / "copy", original);
    AudioFileIntegrity::FileCheck otherLength(folder / "copy", key, original.size() + 1);
    EXPECT_FALSE(otherLength.written(std::span(original).first(100), 0)) << "refused at the header";
    EXPECT_EQ(otherLength.finish().error(), verification);
}

TEST(AudioTransferStream, ACarriedOnReceiveHandsOnTheKeptBytesAsTheyAreInTheFile)
{
    TemporaryFolder folder;
    const auto source = randomBytes(150'000);
    auto kept = std::vector<std::uint8_t>(source.begin(), source.begin() + 70'000);
    kept[10] ^= 0xFF;  // not what the source holds: it must come from the file
    const fs::path target = folder / "received";
    writeBytes(target, kept);

    std::vector<std::uint64_t> asked;
    std::vector<std::uint8_t> handed;
    const auto received = AudioTransferStream::receive(
        target, source.size(),
        [&](std::uint64_t offset, std::uint32_t length) -> std::expected<std::vector<std::uint8_t>, RecordingStoreError> {
            asked.push_back(offset);
            return std::vector<std::uint8_t>(source.begin() + std::ptrdiff_t(offset),
                                             source.begin() + std::ptrdiff_t(offset + length));
        },
        {},
        [&](std::span<const std::uint8_t> bytes, std::uint64_t offset) {
            EXPECT_EQ(offset, handed.size());
            handed.insert(handed.end(), bytes.begin(), bytes.end());
            return true;
        },
        true);
    ASSERT_TRUE(received) << received.error().userMessage();
    EXPECT_EQ(asked.front(), 70'000u) << "only what is missing is asked for";
    EXPECT_EQ(handed, readBytes(target));
    EXPECT_EQ(handed[10], kept[10]);

    // A receiver that refuses stops the transfer.
    fs::remove(target);
    const auto refused = AudioTransferStream::receive(
        target, source.size(),
        [&](std::uint64_t offset, std::uint32_t length) -> std::expected<std::vector<std::uint8_t>, RecordingStoreError> {
            return std::vector<std::uint8_t>(source.begin() + std::ptrdiff_t(offset),
                                             source.begin() + std::ptrdiff_t(offset + length));
        },
        {}, [](std::span<const std::uint8_t>, std::uint64_t) { return false; });
    EXPECT_EQ(refused.error(), RecordingStoreError::of(OffloadError{OffloadError::Kind::verificationFailed}));
    EXPECT_EQ(fs::file_size(target), 65'536u);
}

TEST(AudioTransferStream, ReceiveAsksInBlocksFromWhereTheLastEnded)
{
    TemporaryFolder folder;
    const auto source = randomBytes(150'000);
    struct Case {
        const char* name;
        std::uint64_t size;
        std::optional<std::size_t> shortFirstBlock;  // the first answer holds this many bytes
        std::optional<std::uint64_t> emptyAt;        // an empty answer at this offset
        std::vector<std::pair<std::uint64_t, std::uint32_t>> asks;
        bool fails;
    };
    const Case cases[] = {
        {"full blocks", 150'000, {}, {}, {{0, 65536}, {65536, 65536}, {131072, 18928}}, false},
        {"a short block", 150'000, 40'000, {}, {{0, 65536}, {40000, 65536}, {105536, 44464}}, false},
        {"an empty block", 150'000, {}, 65536, {{0, 65536}, {65536, 65536}}, true},
        {"nothing", 0, {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::uint64_t, std::uint32_t>> asks;
        const fs::path target = folder / "received";
        const auto received = AudioTransferStream::receive(
            target, c.size,
            [&](std::uint64_t offset, std::uint32_t length) -> std::expected<std::vector<std::uint8_t>, RecordingStoreError> {
                asks.emplace_back(offset, length);
                if (c.emptyAt == offset) return std::vector<std::uint8_t>{};
                std::size_t count = length;
                if (c.shortFirstBlock && asks.size() == 1) count = *c.shortFirstBlock;
                return std::vector<std::uint8_t>(source.begin() + std::ptrdiff_t(offset),
                                                 source.begin() + std::ptrdiff_t(offset + count));
            });
        EXPECT_EQ(asks, c.asks);
        EXPECT_EQ(modeOf(target), 0600u);
        if (c.fails) {
            EXPECT_EQ(received.error(), RecordingStoreError::of(OffloadError{OffloadError::Kind::verificationFailed}));
            EXPECT_EQ(fs::file_size(target), 65536u);  // what arrived stays for the caller
        } else {
            ASSERT_TRUE(received);
            EXPECT_EQ(readBytes(target), std::vector<std::uint8_t>(source.begin(), source.begin() + std::ptrdiff_t(c.size)));
        }
    }
}

TEST(AudioTransferStream, SendHandsOverEveryBlockWithItsOffset)
{
    TemporaryFolder folder;
    for (const std::size_t size : {std::size_t(0), std::size_t(150'000)}) {
        const auto bytes = randomBytes(size);
        writeBytes(folder / "f", bytes);
        std::vector<std::uint8_t> sent;
        int calls = 0;
        ASSERT_TRUE(AudioTransferStream::send(folder / "f", [&](std::span<const std::uint8_t> block, std::uint64_t offset)
                                                                  -> std::expected<void, RecordingStoreError> {
            EXPECT_EQ(offset, sent.size());
            sent.insert(sent.end(), block.begin(), block.end());
            ++calls;
            return {};
        }));
        EXPECT_EQ(sent, bytes);
        EXPECT_EQ(calls, size == 0 ? 0 : 3);
    }
}

TEST(OffloadLocalWrite, NamesAndWholeFileWrites)
{
    TemporaryFolder folder;
    const fs::path first = OffloadLocalWrite::temporaryURL(folder.path());
    EXPECT_NE(first, OffloadLocalWrite::temporaryURL(folder.path()));
    EXPECT_TRUE(first.filename().string().starts_with(".offload-transfer-"));
    EXPECT_FALSE(fs::exists(first));

    const fs::path probe = folder / "nested" / "probe";
    ASSERT_TRUE(OffloadLocalWrite::write(std::vector<std::uint8_t>{1, 2}, probe));
    ASSERT_TRUE(OffloadLocalWrite::write(std::vector<std::uint8_t>{3}, probe));
    EXPECT_EQ(readBytes(probe), std::vector<std::uint8_t>{3});
    EXPECT_FALSE(fs::exists(folder / "nested" / "probe.partial"));
}

}  // namespace
