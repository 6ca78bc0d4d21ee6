#include "Support/Digest.h"

#include <openssl/evp.h>

#include <array>

namespace digest {

std::string sha256Hex(std::span<const std::byte> bytes)
{
    std::array<unsigned char, 32> hash{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), hash.data(), &length, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(digits[hash[i] >> 4]);
        hex.push_back(digits[hash[i] & 0x0f]);
    }
    return hex;
}

std::string sha256Hex(std::string_view text)
{
    return sha256Hex(std::as_bytes(std::span(text.data(), text.size())));
}

std::string sha256Prefix(std::string_view text, std::size_t hexDigits)
{
    return sha256Hex(text).substr(0, hexDigits);
}

}  // namespace digest
