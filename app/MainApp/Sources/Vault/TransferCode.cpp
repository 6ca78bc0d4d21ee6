#include "Vault/TransferCode.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QDebug>

#include <ostream>

TransferCode TransferCode::generate()
{
    SecretBytes<length> random;
    vaultcrypto::fillRandom(random.mutableBytes());
    TransferCode code;
    for (std::size_t i = 0; i < length; ++i) {
        code.m_symbols.mutableBytes()[i] = std::uint8_t(alphabet[random.bytes()[i] % 32]);
    }
    return code;
}

std::optional<TransferCode> TransferCode::parse(std::string_view typed)
{
    // Full Unicode upper-casing first, as a person's text may hold any letter.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(typed.data(), int32_t(typed.size())));
    text.toUpper(icu::Locale::getRoot());

    TransferCode code;
    std::size_t kept = 0;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (c == u'-' || c == u' ' || c == u'\t' || c == u'\n' || c == 0x2013 || c == 0x2014) {
            continue;
        }
        char symbol = 0;
        if (c == u'I' || c == u'L') {
            symbol = '1';
        } else if (c == u'O') {
            symbol = '0';
        } else if (c < 0x80 && alphabet.find(char(c)) != std::string_view::npos) {
            symbol = char(c);
        } else {
            return std::nullopt;
        }
        if (kept == length) {
            return std::nullopt;  // a 21st symbol
        }
        code.m_symbols.mutableBytes()[kept++] = std::uint8_t(symbol);
    }
    if (kept != length) {
        return std::nullopt;
    }
    return code;
}

std::string TransferCode::grouped() const
{
    const std::string_view symbols = normalized();
    std::string text;
    text.reserve(length + 3);
    for (std::size_t i = 0; i < length; i += 5) {
        if (i > 0) {
            text.push_back('-');
        }
        text.append(symbols.substr(i, 5));
    }
    return text;
}

std::ostream& operator<<(std::ostream& os, const TransferCode&)
{
    return os << TransferCode::description;
}

QDebug operator<<(QDebug debug, const TransferCode&)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << QLatin1String(TransferCode::description.data(), qsizetype(TransferCode::description.size()));
    return debug;
}
