#include "Vocalbrook/TTS/Supertonic3/Supertonic3Config.h"

#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace vocalbrook {

namespace {

using json = nlohmann::json;

std::expected<std::int64_t, std::string> integerAt(const json& object, const char* record, const char* key)
{
    if (!object.contains(key)) return std::unexpected(std::string("key '") + key + "' not found in '" + record + "'");
    const json& value = object.at(key);
    if (!value.is_number_integer()) return std::unexpected(std::string("'") + record + "." + key + "' is not an integer");
    return value.get<std::int64_t>();
}

}  // namespace

std::expected<Supertonic3Config, std::string> Supertonic3Config::decode(std::string_view text)
{
    const json document = vocalbrook::parseJson(text);
    if (document.is_discarded()) return std::unexpected("the data is not valid JSON");
    if (!document.is_object()) return std::unexpected("expected an object at the top level");
    for (const char* record : {"ae", "ttl"}) {
        if (!document.contains(record)) return std::unexpected(std::string("key '") + record + "' not found");
        if (!document.at(record).is_object()) return std::unexpected(std::string("'") + record + "' is not an object");
    }
    const json& ae = document.at("ae");
    const json& ttl = document.at("ttl");
    const auto sampleRate = integerAt(ae, "ae", "sample_rate");
    if (!sampleRate) return std::unexpected(sampleRate.error());
    const auto baseChunkSize = integerAt(ae, "ae", "base_chunk_size");
    if (!baseChunkSize) return std::unexpected(baseChunkSize.error());
    const auto compress = integerAt(ttl, "ttl", "chunk_compress_factor");
    if (!compress) return std::unexpected(compress.error());
    const auto latentDim = integerAt(ttl, "ttl", "latent_dim");
    if (!latentDim) return std::unexpected(latentDim.error());
    return Supertonic3Config{{*sampleRate, *baseChunkSize}, {*compress, *latentDim}};
}

std::string Supertonic3Config::encode() const
{
    return json{{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
                {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}}
        .dump();
}

std::string_view rawValue(Supertonic3Quantization quantization) noexcept
{
    switch (quantization) {
    case Supertonic3Quantization::int8: return "int8";
    case Supertonic3Quantization::int6: return "int6";
    case Supertonic3Quantization::int4: return "int4";
    }
    return "int8";
}

std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view raw) noexcept
{
    for (const Supertonic3Quantization q : allSupertonic3Quantizations) {
        if (rawValue(q) == raw) return q;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, Supertonic3Quantization quantization)
{
    return os << rawValue(quantization);
}

std::optional<Supertonic3Quantization> Supertonic3VectorEstimator::quantization() const noexcept
{
    if (m_kind == Kind::fp16Dynamic) return std::nullopt;
    return m_quantization;
}

std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const
{
    switch (m_kind) {
    case Kind::dynamic: return "dyn-" + std::string(rawValue(m_quantization));
    case Kind::aneBucketed: return "ane-" + std::string(rawValue(m_quantization));
    case Kind::fp16Dynamic: return std::nullopt;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, const Supertonic3VectorEstimator& option)
{
    switch (option.kind()) {
    case Supertonic3VectorEstimator::Kind::dynamic: return os << "dynamic(" << *option.quantization() << ")";
    case Supertonic3VectorEstimator::Kind::aneBucketed: return os << "aneBucketed(" << *option.quantization() << ")";
    case Supertonic3VectorEstimator::Kind::fp16Dynamic: return os << "fp16Dynamic";
    }
    return os;
}

}  // namespace vocalbrook
