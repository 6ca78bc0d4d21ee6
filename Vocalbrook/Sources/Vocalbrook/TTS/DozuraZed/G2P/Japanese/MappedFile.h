#pragma once

#include "CjkText.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace vocalbrook {

// A whole file mapped read-only; lookups read its bytes in place. An empty file maps nothing.
class MappedFile {
public:
    static std::expected<MappedFile, cjk::FileReadError> open(const std::filesystem::path& path);

    MappedFile() noexcept = default;

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const noexcept { return {m_data, m_size}; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size) noexcept : m_data(data), m_size(size) {}
    void release() noexcept;

    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace vocalbrook
