#include "Vault/SealedArtifact.h"
#include "Vault/SealedArtifactFile.h"

#include "TemporaryFolder.h"
#include "VaultTestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A whole sealed file built in memory with the cipher, as the writer lays it out.
Bytes sealImage(const VaultRootKey& root, const Bytes& plaintext, std::uint32_t chunkSize)
{
    const SealedArtifactHeader header = SealedArtifactHeader::fresh(plaintext.size(), chunkSize);
    const SealedChunkCipher cipher(header, root);
    const auto encoded = header.encoded();
    Bytes image(encoded.begin(), encoded.end());
    for (std::uint64_t i = 0; i < header.chunkCount(); ++i) {
        const auto layout = header.chunkLayout(i);
        const auto begin = plaintext.begin() + std::ptrdiff_t(i * chunkSize);
        const Bytes part(begin, begin + layout.plaintextLength);
        const auto sealed = cipher.seal(part, std::int64_t(i));
        EXPECT_TRUE(sealed);
        image.insert(image.end(), sealed->begin(), sealed->end());
    }
    return image;
}

class SealedFiles : public ::testing::Test {
protected:
    std::filesystem::path write(const Bytes& image, const std::string& name = "file.sealed")
    {
        const auto path = m_folder / name;
        vaulttest::writeFile(path, image);
        return path;
    }

    // Every chunk's result through the file reader: plaintext, or the error.
    std::vector<std::expected<Bytes, SealedFileError>> readEveryChunk(const std::filesystem::path& path,
                                                                     const VaultRootKey& root)
    {
        auto reader = SealedArtifactReader::open(path, root);
        EXPECT_TRUE(reader) << (reader ? "" : reader.error().userMessage());
        std::vector<std::expected<Bytes, SealedFileError>> chunks;
        if (reader) {
            for (std::uint64_t i = 0; i < reader->header().chunkCount(); ++i) {
                chunks.push_back(reader->readChunk(i));
            }
        }
        return chunks;
    }

    TemporaryFolder m_folder;
    const VaultRootKey m_root = vaulttest::keyFromSeed(11);
};

TEST(SealedArtifactHeader, EncodesThe44ByteLayoutBigEndian)
{
    SealedArtifactHeader header;
    for (std::size_t i = 0; i < 16; ++i) {
        header.keyID[i] = std::uint8_t(0xA0 + i);
    }
    for (std::size_t i = 0; i < 7; ++i) {
        header.nonceBase[i] = std::uint8_t(0xC0 + i);
    }
    header.chunkSize = 0x00010000;
    header.plaintextSize = 0x0102030405060708;
    const auto bytes = header.encoded();

    const Bytes expected = {
        'T', 'L', 'H', 'W', 'S', 'E', 'A', 'L', 1,                                                // magic, version
        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,  // key id @9
        0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6,                                                  // nonce base @25
        0x00, 0x01, 0x00, 0x00,                                                                    // chunk size @32
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,                                            // plaintext size @36
    };
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
    EXPECT_EQ(header.keyIDHex(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");

    Bytes withTrailer(bytes.begin(), bytes.end());
    withTrailer.push_back(0xFF);  // bytes after the 44th are not looked at
    const auto decoded = SealedArtifactHeader::decode(withTrailer);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, header);
    EXPECT_EQ(decoded->encoded(), bytes);
}

TEST(SealedArtifactHeader, DecodeRefusesInTheStatedOrder)
{
    const auto good = SealedArtifactHeader::fresh(10, 16).encoded();
    auto patched = [&](std::size_t offset, std::uint8_t value, std::size_t length = 44) {
        Bytes bytes(good.begin(), good.begin() + std::ptrdiff_t(length));
        if (offset < bytes.size()) {
            bytes[offset] = value;
        }
        return bytes;
    };
    Bytes zeroChunk(good.begin(), good.end());
    std::fill(zeroChunk.begin() + 32, zeroChunk.begin() + 36, 0);
    const Bytes otherMagicShort = {'X', 'L', 'H', 'W'};

    struct Case {
        const char* name;
        Bytes bytes;
        SealedArtifactError error;
    };
    const Case cases[] = {
        {"empty", {}, {SealedArtifactError::Kind::notSealed}},
        {"shorter than the magic", Bytes(good.begin(), good.begin() + 5), {SealedArtifactError::Kind::notSealed}},
        {"other magic, short", otherMagicShort, {SealedArtifactError::Kind::notSealed}},
        {"other magic", patched(0, 'X'), {SealedArtifactError::Kind::notSealed}},
        {"43 bytes with the magic", patched(99, 0, 43), {SealedArtifactError::Kind::malformed}},
        {"version 2", patched(8, 2), SealedArtifactError::unsupported(2)},
        {"version 0 before a zero chunk size", patched(8, 0), SealedArtifactError::unsupported(0)},
        {"chunk size 0", zeroChunk, {SealedArtifactError::Kind::malformed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = SealedArtifactHeader::decode(c.bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), c.error);
    }
}

TEST(SealedArtifactError, DescriptionsNameTheirNumbers)
{
    const std::pair<SealedArtifactError, std::string> cases[] = {
        {SealedArtifactError::unsupported(2), "This encrypted recording uses format version 2, which this app cannot read."},
        {SealedArtifactError::truncatedFile(65613, 65612), "This encrypted recording is 65612 bytes long but should be 65613."},
        {SealedArtifactError::authenticationFailedAt(3), "This encrypted recording failed its integrity check at chunk 3."},
        {SealedArtifactError::outOfRange(1000000), "Chunk 1000000 is outside this encrypted recording."},
        {{SealedArtifactError::Kind::notSealed}, "This file is not an encrypted recording."},
        {{SealedArtifactError::Kind::malformed}, "This encrypted recording has an unreadable header."},
        {{SealedArtifactError::Kind::keyUnavailable}, "This recording is encrypted and no key is available on this computer."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.userMessage(), text);
    }
}

TEST_F(SealedFiles, SizesFollowTheChunkRule)
{
    struct Case {
        std::uint64_t plaintext;
        std::uint64_t chunks;
        std::uint64_t sealed;
        std::uint32_t lastLength;
    };
    const Case cases[] = {
        {0, 1, 60, 0},
        {1, 1, 61, 1},
        {65535, 1, 65595, 65535},
        {65536, 1, 65596, 65536},
        {65537, 2, 65613, 1},
        {2 * 65536, 2, 44 + 2 * 65536 + 32, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plaintext);
        const Bytes plaintext = vaulttest::randomBytes(c.plaintext, std::uint32_t(c.plaintext));
        const auto source = write(plaintext, "source.wav");
        const auto destination = m_folder / "source.wav.sealed";
        const auto header = SealedRecordingWriter::seal(source, destination, m_root);
        ASSERT_TRUE(header) << header.error().userMessage();
        EXPECT_EQ(header->chunkSize, 65536u);
        EXPECT_EQ(header->plaintextSize, c.plaintext);
        EXPECT_EQ(header->chunkCount(), c.chunks);
        EXPECT_EQ(header->sealedByteCount(), c.sealed);
        EXPECT_EQ(std::filesystem::file_size(destination), c.sealed);
        const auto last = header->chunkLayout(c.chunks - 1);
        EXPECT_TRUE(last.isLast);
        EXPECT_EQ(last.plaintextLength, c.lastLength);
        EXPECT_EQ(last.fileOffset, 44 + (c.chunks - 1) * (65536 + 16));
        if (c.chunks > 1) {
            EXPECT_FALSE(header->chunkLayout(0).isLast);
        }

        auto reader = SealedArtifactReader::open(destination, m_root);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->read(0, plaintext.size() + 10), plaintext);
    }
    EXPECT_EQ(SealedArtifactHeader::fresh(0, 16).chunkLayout(0), (SealedChunkLayout{44, 0, true}));
}

TEST_F(SealedFiles, RangeReadsCrossChunkBorders)
{
    const Bytes plaintext = vaulttest::randomBytes(100);  // chunks of 16: six full, one of 4
    const auto destination = m_folder / "ranges.sealed";
    ASSERT_TRUE(SealedRecordingWriter::seal(write(plaintext, "plain"), destination, m_root, 16));
    auto reader = SealedArtifactReader::open(destination, m_root);
    ASSERT_TRUE(reader);

    struct Case {
        std::uint64_t offset;
        std::size_t length;
        std::size_t expected;
    };
    const Case cases[] = {
        {0, 100, 100}, {15, 2, 2}, {16, 16, 16}, {10, 40, 40}, {31, 66, 66},
        {95, 10, 5},   {99, 1, 1}, {100, 5, 0},  {250, 1, 0},  {5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        const auto read = reader->read(c.offset, c.length);
        ASSERT_TRUE(read);
        const auto begin = plaintext.begin() + std::ptrdiff_t(std::min<std::uint64_t>(c.offset, 100));
        EXPECT_EQ(*read, Bytes(begin, begin + std::ptrdiff_t(c.expected)));
    }
    // Backwards after forwards: the one-chunk cache must not hand out the wrong chunk.
    EXPECT_EQ(reader->read(40, 30), Bytes(plaintext.begin() + 40, plaintext.begin() + 70));
    EXPECT_EQ(reader->read(2, 20), Bytes(plaintext.begin() + 2, plaintext.begin() + 22));
    const auto past = reader->readChunk(7);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().format, SealedArtifactError::outOfRange(7));
}

TEST_F(SealedFiles, EveryTamperingFailsWithItsErrorAndNoPlaintext)
{
    const Bytes plaintext = vaulttest::randomBytes(40);  // chunks of 16: 16, 16, 8
    const Bytes image = sealImage(m_root, plaintext, 16);
    ASSERT_EQ(image.size(), 44u + 40 + 3 * 16);
    const std::size_t chunk1 = 44 + 32;  // offset of chunk 1
    const auto authFailed = [](std::int64_t chunk) { return SealedFileError::of(SealedArtifactError::authenticationFailedAt(chunk)); };

    struct Case {
        const char* name;
        std::function<Bytes(Bytes)> tamper;
        std::optional<VaultRootKey> key;
        std::vector<std::optional<SealedFileError>> chunks;  // none: opens
    };
    const std::vector<Case> cases = {
        {"bit in the key id", [](Bytes b) { b[12] ^= 0x01; return b; }, std::nullopt,
         {authFailed(0), authFailed(1), authFailed(2)}},
        {"bit in the nonce base", [](Bytes b) { b[30] ^= 0x80; return b; }, std::nullopt,
         {authFailed(0), authFailed(1), authFailed(2)}},
        {"bit in a chunk's ciphertext", [&](Bytes b) { b[chunk1 + 3] ^= 0x04; return b; }, std::nullopt,
         {std::nullopt, authFailed(1), std::nullopt}},
        {"bit in a chunk's tag", [&](Bytes b) { b[chunk1 + 16 + 15] ^= 0x01; return b; }, std::nullopt,
         {std::nullopt, authFailed(1), std::nullopt}},
        {"two chunks exchanged",
         [&](Bytes b) {
             std::swap_ranges(b.begin() + 44, b.begin() + 44 + 32, b.begin() + std::ptrdiff_t(chunk1));
             return b;
         },
         std::nullopt, {authFailed(0), authFailed(1), std::nullopt}},
        {"a chunk from another file",
         [&](Bytes b) {
             const Bytes other = sealImage(m_root, plaintext, 16);
             std::copy(other.begin() + 44, other.begin() + 44 + 32, b.begin() + 44);
             return b;
         },
         std::nullopt, {authFailed(0), std::nullopt, std::nullopt}},
        {"the wrong key", [](Bytes b) { return b; }, vaulttest::keyFromSeed(99),
         {authFailed(0), authFailed(1), authFailed(2)}},
        {"cut after a chunk with the size moved so the flag lands on chunk 1",
         [&](Bytes b) {
             b.resize(chunk1 + 32);
             b[43] = 32;  // plaintextSize 40 → 32: the file length now matches again
             return b;
         },
         std::nullopt, {authFailed(0), authFailed(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write(c.tamper(image));
        const VaultRootKey key = c.key.value_or(m_root);
        const auto chunks = readEveryChunk(path, key);
        ASSERT_EQ(chunks.size(), c.chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            SCOPED_TRACE(i);
            if (c.chunks[i]) {
                ASSERT_FALSE(chunks[i]) << "a tampered chunk yielded plaintext";
                EXPECT_EQ(chunks[i].error(), *c.chunks[i]);
            } else {
                ASSERT_TRUE(chunks[i]);
                EXPECT_EQ(*chunks[i], Bytes(plaintext.begin() + std::ptrdiff_t(i * 16),
                                            plaintext.begin() + std::ptrdiff_t(std::min<std::size_t>(40, i * 16 + 16))));
            }
        }
        auto reader = SealedArtifactReader::open(path, key);
        ASSERT_TRUE(reader);
        EXPECT_FALSE(reader->read(0, 40)) << "a whole read must not pass a failing chunk";
    }
}

TEST_F(SealedFiles, AnyHeaderBitAfterTheVersionFailsEveryChunk)
{
    const Bytes plaintext = vaulttest::randomBytes(40);
    const Bytes image = sealImage(m_root, plaintext, 16);
    for (std::size_t byte = 9; byte < 44; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes header(image.begin(), image.begin() + 44);
            header[byte] ^= std::uint8_t(1 << bit);
            const auto decoded = SealedArtifactHeader::decode(header);
            if (!decoded) {
                EXPECT_EQ(decoded.error().kind, SealedArtifactError::Kind::malformed);  // chunk size became 0
                continue;
            }
            const SealedChunkCipher cipher(*decoded, m_root);
            for (std::int64_t i = 0; i < 3; ++i) {
                const std::size_t offset = 44 + std::size_t(i) * 32;
                const std::span<const std::uint8_t> sealed(image.data() + offset, i < 2 ? 32 : 24);
                const auto opened = cipher.open(sealed, i);
                ASSERT_FALSE(opened) << "byte " << byte << " bit " << bit << " chunk " << i;
                EXPECT_EQ(opened.error(), SealedArtifactError::authenticationFailedAt(i));
            }
        }
    }
}

TEST_F(SealedFiles, ReadersCheckKeyAndSizeBeforeAnyChunk)
{
    const Bytes image = sealImage(m_root, vaulttest::randomBytes(40), 16);

    Bytes cut = image;
    cut.pop_back();
    const auto shortFile = SealedArtifactReader::open(write(cut, "short"), m_root);
    ASSERT_FALSE(shortFile);
    EXPECT_EQ(shortFile.error().format, SealedArtifactError::truncatedFile(132, 131));
    EXPECT_EQ(shortFile.error().userMessage(), "This encrypted recording is 131 bytes long but should be 132.");

    Bytes atBorder = image;
    atBorder.resize(44 + 32);  // cut after chunk 0, header unchanged
    EXPECT_EQ(SealedArtifactReader::open(write(atBorder, "border"), m_root).error().format,
              SealedArtifactError::truncatedFile(132, 76));

    EXPECT_EQ(SealedArtifactReader::open(write(image, "keyless"), std::nullopt).error().format,
              SealedArtifactError{SealedArtifactError::Kind::keyUnavailable});

    const Bytes plain = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    EXPECT_EQ(SealedArtifactReader::open(write(plain, "plain.wav"), m_root).error().format,
              SealedArtifactError{SealedArtifactError::Kind::notSealed});

    // A forged size that overflows 64-bit arithmetic reads as truncated, not as a wrapped length.
    SealedArtifactHeader forged = *SealedArtifactHeader::decode(image);
    forged.chunkSize = 1;
    forged.plaintextSize = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(forged.sealedByteCount(), std::numeric_limits<std::uint64_t>::max());
    const auto encoded = forged.encoded();
    const auto opened = SealedArtifactReader::open(write(Bytes(encoded.begin(), encoded.end()), "forged"), m_root);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().format->kind, SealedArtifactError::Kind::truncated);
}

TEST(SealedChunkCipher, IndexesOutsideTheFileAreRefused)
{
    const VaultRootKey root = vaulttest::keyFromSeed(5);
    const SealedArtifactHeader header = SealedArtifactHeader::fresh(40, 16);  // N = 3
    const SealedChunkCipher cipher(header, root);
    const Bytes part(16, 0xAB);

    const auto atN = cipher.seal(part, 3);
    ASSERT_FALSE(atN);
    EXPECT_EQ(atN.error(), SealedArtifactError::outOfRange(3));
    EXPECT_EQ(atN.error().userMessage(), "Chunk 3 is outside this encrypted recording.");
    EXPECT_EQ(cipher.seal(part, -1).error(), SealedArtifactError::outOfRange(-1));

    const auto sealed = cipher.seal(part, 0);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 32u);
    EXPECT_EQ(cipher.open(*sealed, 0), part);
    EXPECT_EQ(cipher.open(*sealed, 3).error(), SealedArtifactError::authenticationFailedAt(3));
    EXPECT_EQ(cipher.open(*sealed, -2).error(), SealedArtifactError::authenticationFailedAt(-2));
    EXPECT_EQ(cipher.open(std::span(*sealed).first(15), 0).error(), SealedArtifactError::authenticationFailedAt(0));
}

TEST(SealedArtifactHeader, KeyedFormRoundTripsAndRefusesWrongTypes)
{
    const SealedArtifactHeader header = SealedArtifactHeader::fresh(123456789012, 65536);
    const nlohmann::json json = header.toJson();
    EXPECT_TRUE(json["keyID"].is_string());
    EXPECT_EQ(json["keyID"].get<std::string>().size(), 24u);  // standard base64 of 16 bytes
    EXPECT_EQ(json["chunkSize"], 65536);
    EXPECT_EQ(SealedArtifactHeader::fromJson(nlohmann::json::parse(json.dump())), header);

    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json copy = json;
        copy[key] = std::move(value);
        return SealedArtifactHeader::fromJson(copy);
    };
    EXPECT_FALSE(with("keyID", 5));
    EXPECT_FALSE(with("keyID", "not base64!"));
    EXPECT_FALSE(with("nonceBase", "AAAA"));  // 3 bytes, not 7
    EXPECT_FALSE(with("chunkSize", "65536"));
    EXPECT_FALSE(with("chunkSize", 4294967296));
    EXPECT_FALSE(with("chunkSize", 0));  // decode refuses it too
    EXPECT_FALSE(with("plaintextSize", -1));
    EXPECT_FALSE(SealedArtifactHeader::fromJson(nlohmann::json::array()));
}

TEST_F(SealedFiles, WriterReplacesAndLeavesNoStagingFile)
{
    const Bytes plaintext = vaulttest::randomBytes(1000);
    const auto source = write(plaintext, "s_mix.wav");
    const auto destination = m_folder / "s_mix.wav.sealed";
    vaulttest::writeText(destination, "old content");
    vaulttest::writeText(m_folder / "s_mix.wav.sealed.partial", "left by a crash");

    const auto first = SealedRecordingWriter::seal(source, destination, m_root);
    ASSERT_TRUE(first);
    EXPECT_FALSE(std::filesystem::exists(m_folder / "s_mix.wav.sealed.partial"));
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const Bytes firstImage = vaulttest::readFile(destination);

    const auto second = SealedRecordingWriter::seal(source, destination, m_root);
    ASSERT_TRUE(second);
    EXPECT_NE(first->keyID, second->keyID);
    EXPECT_NE(first->nonceBase, second->nonceBase);
    EXPECT_NE(vaulttest::readFile(destination), firstImage);
    EXPECT_EQ(vaulttest::readFile(source), plaintext);  // the source is left untouched

    const auto missing = SealedRecordingWriter::seal(m_folder / "missing.wav", m_folder / "missing.sealed", m_root);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, SealedFileError::Kind::openSource);
    EXPECT_FALSE(std::filesystem::exists(m_folder / "missing.sealed.partial"));
}

}  // namespace
