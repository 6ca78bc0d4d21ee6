#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vocalbrook {

// The model configuration of the repository's "tts.json", with compiled-in defaults.
struct Supertonic3Config {
    struct AEConfig {
        std::int64_t sampleRate = 44100;
        std::int64_t baseChunkSize = 512;
        friend bool operator==(const AEConfig&, const AEConfig&) = default;
    };
    struct TTLConfig {
        std::int64_t chunkCompressFactor = 6;
        std::int64_t latentDim = 24;
        friend bool operator==(const TTLConfig&, const TTLConfig&) = default;
    };

    AEConfig ae;
    TTLConfig ttl;

    static Supertonic3Config defaults() { return {}; }

    // All six keys are required ("ae": "sample_rate", "base_chunk_size"; "ttl":
    // "chunk_compress_factor", "latent_dim"), each an integer; other keys are ignored. The error
    // is the decoder's description.
    static std::expected<Supertonic3Config, std::string> decode(std::string_view json);
    std::string encode() const;

    friend bool operator==(const Supertonic3Config&, const Supertonic3Config&) = default;
};

enum class Supertonic3Quantization { int8, int6, int4 };

inline constexpr Supertonic3Quantization allSupertonic3Quantizations[] = {
    Supertonic3Quantization::int8, Supertonic3Quantization::int6, Supertonic3Quantization::int4};

std::string_view rawValue(Supertonic3Quantization quantization) noexcept;  // "int8", "int6", "int4"
// Exactly one of the three raw values, case-sensitively.
std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view raw) noexcept;
std::ostream& operator<<(std::ostream& os, Supertonic3Quantization quantization);

// Which vector estimator the engine runs: one quantized model for any latent length, fixed-length
// quantized models per length bucket, or the repository's base model.
class Supertonic3VectorEstimator {
public:
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {Kind::aneBucketed, q}; }
    static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int8}; }
    static Supertonic3VectorEstimator defaultOption() { return aneBucketed(Supertonic3Quantization::int4); }

    Kind kind() const noexcept { return m_kind; }
    // The payload of dynamic and aneBucketed; none for fp16Dynamic.
    std::optional<Supertonic3Quantization> quantization() const noexcept;
    // "dyn-int6", "ane-int4"; none for fp16Dynamic.
    std::optional<std::string> downloadVariant() const;

    friend bool operator==(const Supertonic3VectorEstimator& a, const Supertonic3VectorEstimator& b) noexcept
    {
        return a.m_kind == b.m_kind && (a.m_kind == Kind::fp16Dynamic || a.m_quantization == b.m_quantization);
    }

private:
    Supertonic3VectorEstimator(Kind kind, Supertonic3Quantization q) : m_kind(kind), m_quantization(q) {}
    Kind m_kind;
    Supertonic3Quantization m_quantization;
};

std::ostream& operator<<(std::ostream& os, const Supertonic3VectorEstimator& option);

}  // namespace vocalbrook
