#include "LoopbackHTTP/TokenFile.h"

#include "Support/Logging.h"

#include <QFile>
#include <QUuid>

#include <openssl/rand.h>

TALLYHOLLOW_LOG(lcSecurity, "LoopbackServerSecurity")

namespace LoopbackServerSecurity {

bool systemRandomBytes(std::span<std::uint8_t> buffer)
{
    return RAND_bytes(buffer.data(), int(buffer.size())) == 1;
}

std::expected<std::string, FileSystemError> rotateToken(const std::filesystem::path& location, const RandomBytes& source)
{
    std::array<std::uint8_t, 32> bytes {};
    std::string token;
    if (source(bytes)) {
        static constexpr char digits[] = "0123456789abcdef";
        for (const std::uint8_t byte : bytes) {
            token += digits[byte >> 4];
            token += digits[byte & 0x0F];
        }
    } else {
        qCCritical(lcSecurity, "random source failed; using UUID fallback");
        token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    }
    std::error_code ignored;
    std::filesystem::create_directories(location.parent_path(), ignored);
    AtomicWriteOptions options;
    options.mode = 0600;
    const auto written = writeFileAtomically(location, token, options);
    if (!written) {
        return std::unexpected(written.error());
    }
    return token;
}

std::optional<std::string> readToken(const std::filesystem::path& location)
{
    QFile file(QString::fromStdString(location.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    const QString text = QString::fromUtf8(bytes);
    const QString token = text.trimmed();
    if (text.toUtf8() != bytes || token.isEmpty()) {
        return std::nullopt;
    }
    return token.toStdString();
}

}  // namespace LoopbackServerSecurity
