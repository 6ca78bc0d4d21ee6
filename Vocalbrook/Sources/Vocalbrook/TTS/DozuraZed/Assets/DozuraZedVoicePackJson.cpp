#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedVoicePackJson.h"

#include "Vocalbrook/TTS/DozuraZed/DozuraZedConstants.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstring>

namespace vocalbrook {

std::optional<std::string> voicePackBinaryFromJson(std::string_view text)
{
    static_assert(std::endian::native == std::endian::little, "voice packs are little-endian float32");
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    constexpr int rows = DozuraZedConstants::voicePackRows;
    constexpr int cols = DozuraZedConstants::voicePackCols;
    std::string bytes(static_cast<std::size_t>(rows) * cols * sizeof(float), '\0');
    for (int row = 0; row < rows; ++row) {
        const auto found = document.find(std::to_string(row + 1));
        if (found == document.end() || !found->is_array() || found->size() != static_cast<std::size_t>(cols)) {
            return std::nullopt;
        }
        for (int col = 0; col < cols; ++col) {
            const auto& value = (*found)[static_cast<std::size_t>(col)];
            if (!value.is_number()) return std::nullopt;
            const float number = value.get<float>();
            if (!std::isfinite(number)) return std::nullopt;
            std::memcpy(bytes.data() + (static_cast<std::size_t>(row) * cols + col) * sizeof(float), &number, sizeof number);
        }
    }
    return bytes;
}

}  // namespace vocalbrook
