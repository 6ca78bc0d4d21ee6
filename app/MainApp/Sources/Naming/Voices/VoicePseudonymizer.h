#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// What a saved voice's name is written as in a log line: "speaker_" and 8 hex digits of an
// HMAC-SHA256 of the name. Keyed, because an unkeyed short hash is reversed by hashing a list
// of likely names; the key comes from the vault root key, or is random for one run.
class VoicePseudonymizer {
public:
    using Key = std::array<std::uint8_t, 32>;

    explicit VoicePseudonymizer(const Key& key) : m_key(key) {}
    // HKDF-SHA256 of the vault root key, so the same name reads the same across runs.
    static VoicePseudonymizer fromRootKey(std::span<const std::uint8_t> rootKey);
    // A fresh random key: names stay comparable within this run only.
    static VoicePseudonymizer random();

    std::string pseudonym(std::string_view name) const;

private:
    Key m_key;
};
