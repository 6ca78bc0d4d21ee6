#include "Vault/SealedArtifact.h"

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <algorithm>
#include <limits>
#include <ostream>

namespace {

void putBigEndian(std::uint8_t* out, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        out[width - 1 - i] = std::uint8_t(value >> (8 * i));
    }
}

std::uint64_t readBigEndian(const std::uint8_t* in, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = value << 8 | in[i];
    }
    return value;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> base64Field(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    const std::string& text = it->template get_ref<const std::string&>();
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // A wrong length would break the key derivation's fixed-size contract, so it is refused.
    if (!decoded || decoded.decoded.size() != qsizetype(N)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, N> bytes{};
    std::copy(decoded.decoded.begin(), decoded.decoded.end(), bytes.begin());
    return bytes;
}

std::optional<std::uint64_t> unsignedField(const nlohmann::json& object, const char* key, std::uint64_t maximum)
{
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const auto value = it->template get<std::uint64_t>();
        return value <= maximum ? std::optional(value) : std::nullopt;
    }
    if (it->is_number_integer()) {
        const auto value = it->template get<std::int64_t>();
        return value >= 0 && std::uint64_t(value) <= maximum ? std::optional(std::uint64_t(value)) : std::nullopt;
    }
    return std::nullopt;
}

template <std::size_t N>
std::string base64Text(const std::array<std::uint8_t, N>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(N)).toBase64().toStdString();
}

}  // namespace

// --- SealedArtifactError ---------------------------------------------------------------------

std::string SealedArtifactError::userMessage() const
{
    switch (kind) {
    case Kind::unsupportedVersion:
        return "This encrypted recording uses format version " + std::to_string(version)
            + ", which this app cannot read.";
    case Kind::truncated:
        return "This encrypted recording is " + std::to_string(actualBytes) + " bytes long but should be "
            + std::to_string(expectedBytes) + ".";
    case Kind::authenticationFailed:
        return "This encrypted recording failed its integrity check at chunk " + std::to_string(chunk) + ".";
    case Kind::chunkOutOfRange:
        return "Chunk " + std::to_string(chunk) + " is outside this encrypted recording.";
    case Kind::notSealed:
        return "This file is not an encrypted recording.";
    case Kind::malformed:
        return "This encrypted recording has an unreadable header.";
    case Kind::keyUnavailable:
        return "This recording is encrypted and no key is available on this computer.";
    }
    return {};
}

std::string_view toString(SealedArtifactError::Kind kind)
{
    switch (kind) {
    case SealedArtifactError::Kind::unsupportedVersion:
        return "unsupportedVersion";
    case SealedArtifactError::Kind::truncated:
        return "truncated";
    case SealedArtifactError::Kind::authenticationFailed:
        return "authenticationFailed";
    case SealedArtifactError::Kind::chunkOutOfRange:
        return "chunkOutOfRange";
    case SealedArtifactError::Kind::notSealed:
        return "notSealed";
    case SealedArtifactError::Kind::malformed:
        return "malformed";
    case SealedArtifactError::Kind::keyUnavailable:
        return "keyUnavailable";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, const SealedArtifactError& error)
{
    return os << toString(error.kind) << " (" << error.userMessage() << ")";
}

// --- SealedArtifactHeader --------------------------------------------------------------------

SealedArtifactHeader SealedArtifactHeader::fresh(std::uint64_t plaintextSize, std::uint32_t chunkSize)
{
    Q_ASSERT(chunkSize != 0);
    SealedArtifactHeader header;
    vaultcrypto::fillRandom(header.keyID);
    vaultcrypto::fillRandom(header.nonceBase);
    header.chunkSize = chunkSize;
    header.plaintextSize = plaintextSize;
    return header;
}

std::array<std::uint8_t, SealedArtifactHeader::encodedSize> SealedArtifactHeader::encoded() const
{
    std::array<std::uint8_t, encodedSize> bytes{};
    std::copy(magic.begin(), magic.end(), bytes.begin());
    bytes[8] = formatVersion;
    std::copy(keyID.begin(), keyID.end(), bytes.begin() + 9);
    std::copy(nonceBase.begin(), nonceBase.end(), bytes.begin() + 25);
    putBigEndian(bytes.data() + 32, chunkSize, 4);
    putBigEndian(bytes.data() + 36, plaintextSize, 8);
    return bytes;
}

bool SealedArtifactHeader::hasMagic(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

std::expected<SealedArtifactHeader, SealedArtifactError> SealedArtifactHeader::decode(
    std::span<const std::uint8_t> bytes)
{
    if (!hasMagic(bytes)) {
        return std::unexpected(SealedArtifactError{SealedArtifactError::Kind::notSealed});
    }
    if (bytes.size() < encodedSize) {
        return std::unexpected(SealedArtifactError{SealedArtifactError::Kind::malformed});
    }
    if (bytes[8] != formatVersion) {
        return std::unexpected(SealedArtifactError::unsupported(bytes[8]));
    }
    SealedArtifactHeader header;
    header.chunkSize = std::uint32_t(readBigEndian(bytes.data() + 32, 4));
    if (header.chunkSize == 0) {
        return std::unexpected(SealedArtifactError{SealedArtifactError::Kind::malformed});
    }
    std::copy_n(bytes.begin() + 9, header.keyID.size(), header.keyID.begin());
    std::copy_n(bytes.begin() + 25, header.nonceBase.size(), header.nonceBase.begin());
    header.plaintextSize = readBigEndian(bytes.data() + 36, 8);
    return header;
}

std::string SealedArtifactHeader::keyIDHex() const
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(keyID.size() * 2);
    for (const std::uint8_t byte : keyID) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    return hex;
}

std::uint64_t SealedArtifactHeader::chunkCount() const
{
    if (plaintextSize == 0 || chunkSize == 0) {
        return 1;
    }
    return plaintextSize / chunkSize + (plaintextSize % chunkSize != 0 ? 1 : 0);
}

std::uint64_t SealedArtifactHeader::sealedByteCount() const
{
    constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t chunks = chunkCount();
    if (chunks > saturated / tagSize) {
        return saturated;
    }
    const std::uint64_t tags = chunks * tagSize;
    if (plaintextSize > saturated - encodedSize - tags) {
        return saturated;
    }
    return encodedSize + plaintextSize + tags;
}

SealedChunkLayout SealedArtifactHeader::chunkLayout(std::uint64_t index) const
{
    const std::uint64_t count = chunkCount();
    Q_ASSERT(index < count);
    SealedChunkLayout layout;
    layout.fileOffset = encodedSize + index * (std::uint64_t(chunkSize) + tagSize);
    layout.isLast = index + 1 == count;
    layout.plaintextLength = layout.isLast ? std::uint32_t(plaintextSize - (count - 1) * std::uint64_t(chunkSize))
                                           : chunkSize;
    if (plaintextSize == 0) {
        layout.plaintextLength = 0;
    }
    return layout;
}

nlohmann::json SealedArtifactHeader::toJson() const
{
    return nlohmann::json{
        {"keyID", base64Text(keyID)},
        {"nonceBase", base64Text(nonceBase)},
        {"chunkSize", chunkSize},
        {"plaintextSize", plaintextSize},
    };
}

std::optional<SealedArtifactHeader> SealedArtifactHeader::fromJson(const nlohmann::json& value)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto keyID = base64Field<16>(value, "keyID");
    const auto nonceBase = base64Field<7>(value, "nonceBase");
    const auto chunkSize = unsignedField(value, "chunkSize", std::numeric_limits<std::uint32_t>::max());
    const auto plaintextSize = unsignedField(value, "plaintextSize", std::numeric_limits<std::uint64_t>::max());
    if (!keyID || !nonceBase || !chunkSize || *chunkSize == 0 || !plaintextSize) {
        return std::nullopt;
    }
    SealedArtifactHeader header;
    header.keyID = *keyID;
    header.nonceBase = *nonceBase;
    header.chunkSize = std::uint32_t(*chunkSize);
    header.plaintextSize = *plaintextSize;
    return header;
}

// --- SealedChunkCipher -----------------------------------------------------------------------

SealedChunkCipher::SealedChunkCipher(const SealedArtifactHeader& header, const VaultRootKey& root)
    : m_header(header)
    , m_key(VaultKeyDerivation::artifactKey(root, header.keyID))
    , m_authenticatedData(header.encoded())
{
}

std::array<std::uint8_t, 12> SealedChunkCipher::nonce(std::uint64_t chunkIndex) const
{
    // nonce base (7) ‖ index (u32 big-endian) ‖ 1 for the last chunk, else 0. The flag makes a
    // file cut at a chunk border fail; the index makes reordered chunks fail.
    std::array<std::uint8_t, 12> bytes{};
    std::copy(m_header.nonceBase.begin(), m_header.nonceBase.end(), bytes.begin());
    putBigEndian(bytes.data() + 7, chunkIndex, 4);
    bytes[11] = chunkIndex + 1 == m_header.chunkCount() ? 1 : 0;
    return bytes;
}

std::expected<void, SealedArtifactError> SealedChunkCipher::sealInto(std::span<const std::uint8_t> plaintext,
                                                                     std::int64_t chunkIndex,
                                                                     std::vector<std::uint8_t>& out) const
{
    // The nonce holds a 32-bit index, so a chunk past that cannot be sealed either.
    if (chunkIndex < 0 || std::uint64_t(chunkIndex) >= m_header.chunkCount()
        || std::uint64_t(chunkIndex) > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(SealedArtifactError::outOfRange(chunkIndex));
    }
    out.resize(plaintext.size() + SealedArtifactHeader::tagSize);
    const auto nonceBytes = nonce(std::uint64_t(chunkIndex));
    vaultcrypto::aesGcmSeal(m_key.bytes(), nonceBytes, m_authenticatedData, plaintext, out);
    return {};
}

std::expected<void, SealedArtifactError> SealedChunkCipher::openInto(std::span<const std::uint8_t> sealedChunk,
                                                                     std::int64_t chunkIndex,
                                                                     std::vector<std::uint8_t>& out) const
{
    if (sealedChunk.size() < SealedArtifactHeader::tagSize || chunkIndex < 0
        || std::uint64_t(chunkIndex) > std::numeric_limits<std::uint32_t>::max()) {
        out.clear();
        return std::unexpected(SealedArtifactError::authenticationFailedAt(chunkIndex));
    }
    out.resize(sealedChunk.size() - SealedArtifactHeader::tagSize);
    const auto nonceBytes = nonce(std::uint64_t(chunkIndex));
    if (!vaultcrypto::aesGcmOpen(m_key.bytes(), nonceBytes, m_authenticatedData, sealedChunk, out)) {
        out.clear();
        return std::unexpected(SealedArtifactError::authenticationFailedAt(chunkIndex));
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, SealedArtifactError> SealedChunkCipher::seal(
    std::span<const std::uint8_t> plaintext, std::int64_t chunkIndex) const
{
    std::vector<std::uint8_t> out;
    if (auto sealed = sealInto(plaintext, chunkIndex, out); !sealed) {
        return std::unexpected(sealed.error());
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, SealedArtifactError> SealedChunkCipher::open(
    std::span<const std::uint8_t> sealedChunk, std::int64_t chunkIndex) const
{
    std::vector<std::uint8_t> out;
    if (auto opened = openInto(sealedChunk, chunkIndex, out); !opened) {
        return std::unexpected(opened.error());
    }
    return out;
}
