#pragma once

#include "Vocalbrook/TTS/Supertonic3/Supertonic3Error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The ten stock voices; raw values "F1" … "F5", "M1" … "M5".
enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

inline constexpr Supertonic3Voice allSupertonic3Voices[] = {
    Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3, Supertonic3Voice::f4, Supertonic3Voice::f5,
    Supertonic3Voice::m1, Supertonic3Voice::m2, Supertonic3Voice::m3, Supertonic3Voice::m4, Supertonic3Voice::m5};
inline constexpr Supertonic3Voice defaultSupertonic3Voice = Supertonic3Voice::m1;

std::string_view rawValue(Supertonic3Voice voice) noexcept;
// "voice_styles/" + raw value + ".json", relative to the repository folder.
std::string fileName(Supertonic3Voice voice);
// Exact and case-sensitive: "M1" gives m1, "m1" none.
std::optional<Supertonic3Voice> supertonic3VoiceFromRawValue(std::string_view raw) noexcept;
// Upper-cased (locale-independently) first: "m1" and "M1" both give m1.
std::optional<Supertonic3Voice> supertonic3VoiceNamed(std::string_view name) noexcept;
std::ostream& operator<<(std::ostream& os, Supertonic3Voice voice);

// The content of one voice-style file.
struct Supertonic3VoiceStyleData {
    struct Component {
        std::vector<std::vector<std::vector<float>>> data;
        std::vector<std::int64_t> dims;
        std::string type;  // kept, never interpreted
        friend bool operator==(const Component&, const Component&) = default;
    };
    Component styleTtl;  // "style_ttl"
    Component styleDp;  // "style_dp"

    // Both members and their three keys are required. The error is the decoder's description.
    static std::expected<Supertonic3VoiceStyleData, std::string> decode(std::string_view json);
    std::string encode() const;
    friend bool operator==(const Supertonic3VoiceStyleData&, const Supertonic3VoiceStyleData&) = default;
};

// A loaded voice style, flattened row-major as the synthesizer turns it into tensors.
struct Supertonic3VoiceStyle {
    std::string name;
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // Reads, checks the shapes ([1, 50, 256] then [1, 8, 16]) and flattens a style file.
    static std::expected<Supertonic3VoiceStyle, Supertonic3Error> load(const std::filesystem::path& file);
    friend bool operator==(const Supertonic3VoiceStyle&, const Supertonic3VoiceStyle&) = default;
};

}  // namespace vocalbrook
