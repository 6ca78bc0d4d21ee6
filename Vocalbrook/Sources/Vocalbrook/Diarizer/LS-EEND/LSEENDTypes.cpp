#include "LSEENDTypes.h"

#include "Vocalbrook/Shared/ANEMemoryUtils.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <ostream>

namespace vocalbrook {

std::string_view toString(LSEENDError::Kind kind) noexcept
{
    switch (kind) {
    case LSEENDError::Kind::initializationFailed: return "initializationFailed";
    case LSEENDError::Kind::inferenceFailed: return "inferenceFailed";
    case LSEENDError::Kind::invalidInputSize: return "invalidInputSize";
    case LSEENDError::Kind::notInitialized: return "notInitialized";
    case LSEENDError::Kind::cancelled: return "cancelled";
    case LSEENDError::Kind::modelFailed: return "modelFailed";
    case LSEENDError::Kind::audioFailed: return "audioFailed";
    case LSEENDError::Kind::timelineFailed: return "timelineFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, LSEENDError::Kind kind)
{
    return os << toString(kind);
}

std::ostream& operator<<(std::ostream& os, const LSEENDError& error)
{
    return os << error.kind << ": " << error.message;
}

std::string camelCaseKey(std::string_view key)
{
    std::string out;
    bool upper = false;
    bool first = true;
    for (const char c : key) {
        if (c == '_') {
            upper = !first || upper;
            continue;
        }
        out.push_back(upper && !first ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
        upper = false;
        first = false;
    }
    return out;
}

std::int64_t LSEENDMetadata::nFFT() const noexcept
{
    if (winLength <= 0) return 0;
    return static_cast<std::int64_t>(std::bit_ceil(static_cast<std::uint64_t>(winLength)));
}

namespace {

using Field = std::int64_t LSEENDMetadata::*;

struct IntegerField {
    std::string_view name;
    Field field;
    std::int64_t minimum;
    std::int64_t maximum;
};

// Wide enough for any real export, tight enough that no size can overflow or exhaust memory.
const std::array<IntegerField, 15>& integerFields()
{
    static const std::array<IntegerField, 15> fields{{
        {"chunkSize", &LSEENDMetadata::chunkSize, 1, 4096},
        {"maxSpeakers", &LSEENDMetadata::maxSpeakers, 1, 64},
        {"sampleRate", &LSEENDMetadata::sampleRate, 1000, 192000},
        {"maxNspks", &LSEENDMetadata::maxNspks, 1, 64},
        {"hopLength", &LSEENDMetadata::hopLength, 1, 16384},
        {"winLength", &LSEENDMetadata::winLength, 1, 16384},
        {"nMels", &LSEENDMetadata::nMels, 1, 1024},
        {"contextSize", &LSEENDMetadata::contextSize, 0, 4096},
        {"subsampling", &LSEENDMetadata::subsampling, 1, 64},
        {"convDelay", &LSEENDMetadata::convDelay, 0, 4096},
        {"nUnits", &LSEENDMetadata::nUnits, 1, 8192},
        {"nHeads", &LSEENDMetadata::nHeads, 1, 256},
        {"encNLayers", &LSEENDMetadata::encNLayers, 1, 256},
        {"decNLayers", &LSEENDMetadata::decNLayers, 1, 256},
        {"convKernelSize", &LSEENDMetadata::convKernelSize, 1, 4096},
    }};
    return fields;
}

constexpr std::array<std::string_view, 16> kFieldOrder{
    "chunkSize", "frameDurationSeconds", "maxSpeakers", "sampleRate", "maxNspks", "hopLength",
    "winLength", "nMels", "contextSize", "subsampling", "convDelay", "nUnits",
    "nHeads", "encNLayers", "decNLayers", "convKernelSize"};

}  // namespace

std::expected<LSEENDMetadata, LSEENDError> LSEENDMetadata::decode(std::string_view text)
{
    const auto document = vocalbrook::parseJson(text);
    if (document.is_discarded() || !document.is_object()) {
        return std::unexpected(LSEENDError::modelFailed("The model description is not a JSON object"));
    }
    nlohmann::json fields = nlohmann::json::object();
    for (const auto& [key, value] : document.items()) fields[camelCaseKey(key)] = value;
    LSEENDMetadata metadata;
    for (const std::string_view name : kFieldOrder) {
        if (!fields.contains(name)) {
            return std::unexpected(LSEENDError::modelFailed("The model description lacks \"" + std::string(name) + "\""));
        }
    }
    for (const IntegerField& field : integerFields()) {
        const auto& value = fields.at(field.name);
        if (!value.is_number_integer()) {
            return std::unexpected(LSEENDError::modelFailed("\"" + std::string(field.name) + "\" is not an integer"));
        }
        const auto number = value.get<std::int64_t>();
        if (number < field.minimum || number > field.maximum) {
            return std::unexpected(LSEENDError::initializationFailed("Model description value out of range: " +
                                                                     std::string(field.name) + "=" +
                                                                     std::to_string(number)));
        }
        metadata.*field.field = number;
    }
    const auto& duration = fields.at("frameDurationSeconds");
    if (!duration.is_number()) {
        return std::unexpected(LSEENDError::modelFailed("\"frameDurationSeconds\" is not a number"));
    }
    metadata.frameDurationSeconds = duration.get<float>();
    if (!(metadata.frameDurationSeconds > 0.0F) || !std::isfinite(metadata.frameDurationSeconds)) {
        return std::unexpected(LSEENDError::initializationFailed("Model description value out of range: frameDurationSeconds"));
    }
    // The mel queue's whole context (left and right) and the audio queue's right context are not negative.
    if (2 * metadata.contextSize + 1 < metadata.subsampling || metadata.nFFT() / 2 < metadata.hopLength ||
        metadata.nUnits < metadata.nHeads) {
        return std::unexpected(LSEENDError::initializationFailed("Model description sizes do not fit together"));
    }
    return metadata;
}

std::string LSEENDMetadata::encode() const
{
    nlohmann::ordered_json document;
    document["chunkSize"] = chunkSize;
    document["frameDurationSeconds"] = frameDurationSeconds;
    for (const IntegerField& field : integerFields()) {
        if (field.name != "chunkSize") document[std::string(field.name)] = this->*field.field;
    }
    // Field order as declared.
    nlohmann::ordered_json ordered;
    for (const std::string_view name : kFieldOrder) ordered[std::string(name)] = document[std::string(name)];
    return ordered.dump();
}

namespace {

std::expected<MLMultiArray::Pointer, LSEENDError> zeroed(const std::vector<std::int64_t>& shape)
{
    auto array = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    if (!array) return std::unexpected(LSEENDError::modelFailed("Could not allocate a cache: " + std::string(toString(array.error()))));
    (*array)->resetData(0.0);
    return *array;
}

std::array<MLMultiArray::Pointer LSEENDState::*, 6> kCaches{&LSEENDState::encRetKv,    &LSEENDState::encRetScale,
                                                           &LSEENDState::encConvCache, &LSEENDState::cnnWindow,
                                                           &LSEENDState::decRetKv,     &LSEENDState::decRetScale};

}  // namespace

std::expected<LSEENDState, LSEENDError> LSEENDState::make(const LSEENDMetadata& m)
{
    const std::int64_t head = m.headDim();
    const std::array<std::vector<std::int64_t>, 6> shapes{{
        {m.encNLayers, 1, m.nHeads, head, head},
        {m.encNLayers, 1},
        {m.encNLayers, 1, m.convKernelSize, m.nUnits},
        {1, m.nUnits, 2 * m.convDelay},
        {m.decNLayers, m.maxNspks, m.nHeads, head, head},
        {m.decNLayers, 1},
    }};
    LSEENDState state;
    for (std::size_t i = 0; i < kCaches.size(); ++i) {
        auto array = zeroed(shapes[i]);
        if (!array) return std::unexpected(array.error());
        state.*kCaches[i] = std::move(*array);
    }
    return state;
}

std::expected<LSEENDState, LSEENDError> LSEENDState::copy() const
{
    LSEENDState copied;
    for (const auto cache : kCaches) {
        const MLMultiArray& source = *(this->*cache);
        auto array = ANEMemoryUtils::createAlignedArray(source.shape(), source.dataType(), true);
        if (!array) return std::unexpected(LSEENDError::modelFailed("Could not allocate a cache: " + std::string(toString(array.error()))));
        ANEMemoryUtils::strideAwareCopy(source, **array);
        copied.*cache = std::move(*array);
    }
    return copied;
}

void LSEENDState::copy(LSEENDState& to) const
{
    for (const auto cache : kCaches) ANEMemoryUtils::strideAwareCopy(*(this->*cache), *(to.*cache));
}

void LSEENDState::reset()
{
    for (const auto cache : kCaches) {
        if (this->*cache) (this->*cache)->resetData(0.0);
    }
}

}  // namespace vocalbrook
