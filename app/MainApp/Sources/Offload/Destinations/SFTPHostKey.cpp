#include "Offload/Destinations/SFTPHostKey.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

std::optional<std::string> SFTPHostKey::openSSHLine(std::span<const std::uint8_t> blob)
{
    if (blob.size() < 4) return std::nullopt;
    const std::uint32_t length = (std::uint32_t {blob[0]} << 24) | (std::uint32_t {blob[1]} << 16) |
                                 (std::uint32_t {blob[2]} << 8) | std::uint32_t {blob[3]};
    if (length == 0 || blob.size() - 4 < length) return std::nullopt;
    const QByteArray name(reinterpret_cast<const char*>(blob.data() + 4), static_cast<qsizetype>(length));
    if (QString::fromUtf8(name).toUtf8() != name) {  // not UTF-8
        return std::nullopt;
    }
    const QByteArray all(reinterpret_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.size()));
    return name.toStdString() + " " + all.toBase64().toStdString();
}

std::optional<std::string> SFTPHostKey::fingerprint(std::string_view line)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= line.size()) {
        const auto space = line.find(' ', start);
        const auto piece = line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(pieces[1].data(), static_cast<qsizetype>(pieces[1].size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    auto digest = QCryptographicHash::hash(decoded.decoded, QCryptographicHash::Sha256).toBase64();
    digest.replace("=", "");
    return "SHA256:" + digest.toStdString();
}
