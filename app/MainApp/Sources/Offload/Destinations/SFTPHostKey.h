#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The stored and shown forms of an SSH server key: "type base64(blob)" and "SHA256:" + the
// unpadded Base64 of the blob's SHA-256.
namespace SFTPHostKey {

std::optional<std::string> openSSHLine(std::span<const std::uint8_t> blob);
std::optional<std::string> fingerprint(std::string_view openSSHLine);

}  // namespace SFTPHostKey
