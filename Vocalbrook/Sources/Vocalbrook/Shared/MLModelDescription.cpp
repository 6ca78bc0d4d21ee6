#include "MLModel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>

namespace vocalbrook {

namespace {

using json = nlohmann::json;

MLModelError invalid(std::string detail)
{
    return MLModelError{MLModelError::Kind::invalidDescription, std::move(detail)};
}

std::optional<MLMultiArrayDataType> dataTypeFrom(const json& value)
{
    using Type = MLMultiArrayDataType;
    if (value.is_number_integer()) {
        for (const Type type : {Type::float16, Type::float32, Type::float64, Type::int32}) {
            if (value.get<std::int64_t>() == static_cast<std::int64_t>(type)) return type;
        }
        return std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    const auto text = value.get<std::string>();
    if (text == "float16") return Type::float16;
    if (text == "float32") return Type::float32;
    if (text == "float64" || text == "double") return Type::float64;
    if (text == "int32") return Type::int32;
    return std::nullopt;
}

std::expected<std::vector<std::int64_t>, MLModelError> shapeFrom(const json& value, const std::string& where)
{
    if (!value.is_array()) return std::unexpected(invalid(where + ": a shape must be a list of sizes"));
    std::vector<std::int64_t> shape;
    for (const json& dimension : value) {
        if (!dimension.is_number_integer() || dimension.get<std::int64_t>() < -1
            || dimension.get<std::int64_t>() == 0) {
            return std::unexpected(invalid(where + ": sizes are positive, or -1 for any"));
        }
        shape.push_back(dimension.get<std::int64_t>());
    }
    return shape;
}

std::expected<std::vector<MLFeatureDescription>, MLModelError> featuresFrom(const json& document, const char* key)
{
    std::vector<MLFeatureDescription> features;
    if (!document.contains(key)) return features;
    const json& list = document.at(key);
    if (!list.is_array()) return std::unexpected(invalid(std::string(key) + " must be a list"));
    for (const json& entry : list) {
        if (!entry.is_object() || !entry.contains("name") || !entry.at("name").is_string()) {
            return std::unexpected(invalid(std::string(key) + ": every feature needs a name"));
        }
        MLFeatureDescription feature;
        feature.name = entry.at("name").get<std::string>();
        if (entry.contains("type") && entry.at("type") != "multiArray") {
            return std::unexpected(invalid(feature.name + ": only multiArray features are supported"));
        }
        if (entry.contains("dataType")) {
            const auto type = dataTypeFrom(entry.at("dataType"));
            if (!type) return std::unexpected(invalid(feature.name + ": unknown data type"));
            feature.dataType = *type;
        } else {
            feature.declaresDataType = false;
        }
        if (entry.contains("shape")) {
            auto shape = shapeFrom(entry.at("shape"), feature.name);
            if (!shape) return std::unexpected(shape.error());
            feature.shape = std::move(*shape);
        }
        if (entry.contains("enumeratedShapes")) {
            const json& shapes = entry.at("enumeratedShapes");
            if (!shapes.is_array()) return std::unexpected(invalid(feature.name + ": enumeratedShapes must be a list"));
            for (const json& shapeValue : shapes) {
                auto shape = shapeFrom(shapeValue, feature.name);
                if (!shape) return std::unexpected(shape.error());
                feature.enumeratedShapes.push_back(std::move(*shape));
            }
        }
        if (entry.contains("sizeRanges")) {
            const json& ranges = entry.at("sizeRanges");
            if (!ranges.is_array()) return std::unexpected(invalid(feature.name + ": sizeRanges must be a list"));
            for (const json& range : ranges) {
                if (!range.is_array() || range.size() != 2 || !range[0].is_number_integer()
                    || !range[1].is_number_integer() || range[0].get<std::int64_t>() < 0
                    || (range[1].get<std::int64_t>() != -1 && range[1].get<std::int64_t>() < range[0].get<std::int64_t>()))
                    return std::unexpected(invalid(feature.name + ": a size range is [lower, upper], upper -1 for none"));
                feature.sizeRanges.emplace_back(range[0].get<std::int64_t>(), range[1].get<std::int64_t>());
            }
        }
        if (entry.contains("optional")) {
            if (!entry.at("optional").is_boolean())
                return std::unexpected(invalid(feature.name + ": optional is true or false"));
            feature.isOptional = entry.at("optional").get<bool>();
        }
        const auto duplicate = std::find_if(features.begin(), features.end(), [&](const MLFeatureDescription& other) {
            return other.name == feature.name;
        });
        if (duplicate != features.end()) return std::unexpected(invalid(feature.name + " is declared twice"));
        features.push_back(std::move(feature));
    }
    return features;
}

std::expected<std::map<std::string, std::string>, MLModelError> textMap(const json& document, const char* key)
{
    std::map<std::string, std::string> map;
    if (!document.contains(key)) return map;
    const json& object = document.at(key);
    if (!object.is_object()) return std::unexpected(invalid(std::string(key) + " must be an object"));
    for (const auto& [name, value] : object.items()) {
        if (!value.is_string()) return std::unexpected(invalid(std::string(key) + " values are texts"));
        map[name] = value.get<std::string>();
    }
    return map;
}

json featuresTo(const std::vector<MLFeatureDescription>& features)
{
    json list = json::array();
    for (const auto& feature : features) {
        json entry = {{"name", feature.name}, {"type", "multiArray"}};
        if (feature.declaresDataType) entry["dataType"] = std::string(toString(feature.dataType));
        if (!feature.shape.empty()) entry["shape"] = feature.shape;
        if (!feature.enumeratedShapes.empty()) entry["enumeratedShapes"] = feature.enumeratedShapes;
        if (!feature.sizeRanges.empty()) {
            json ranges = json::array();
            for (const auto& [lower, upper] : feature.sizeRanges) ranges.push_back({lower, upper});
            entry["sizeRanges"] = std::move(ranges);
        }
        if (feature.isOptional) entry["optional"] = true;
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace

std::string_view toString(MLComputeUnits units) noexcept
{
    switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, MLComputeUnits units)
{
    return os << toString(units);
}

bool MLFeatureDescription::accepts(const std::vector<std::int64_t>& arrayShape) const
{
    const auto fits = [&](const std::vector<std::int64_t>& pattern) {
        if (pattern.size() != arrayShape.size()) return false;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] != -1 && pattern[i] != arrayShape[i]) return false;
        }
        return true;
    };
    if (!enumeratedShapes.empty()) return std::any_of(enumeratedShapes.begin(), enumeratedShapes.end(), fits);
    if (!sizeRanges.empty()) {
        if (sizeRanges.size() != arrayShape.size()) return false;
        for (std::size_t i = 0; i < arrayShape.size(); ++i) {
            const auto [lower, upper] = sizeRanges[i];
            if (arrayShape[i] < lower || (upper != -1 && arrayShape[i] > upper)) return false;
        }
        return true;
    }
    return shape.empty() || fits(shape);
}

const MLFeatureDescription* MLModelDescription::input(std::string_view name) const
{
    const auto found
        = std::find_if(inputs.begin(), inputs.end(), [&](const auto& feature) { return feature.name == name; });
    return found == inputs.end() ? nullptr : &*found;
}

const MLFeatureDescription* MLModelDescription::output(std::string_view name) const
{
    const auto found
        = std::find_if(outputs.begin(), outputs.end(), [&](const auto& feature) { return feature.name == name; });
    return found == outputs.end() ? nullptr : &*found;
}

std::expected<MLModelDescription, MLModelError> MLModelDescription::parse(std::string_view text)
{
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::unexpected(invalid("not a JSON object"));
    MLModelDescription description;
    auto inputs = featuresFrom(document, "inputs");
    if (!inputs) return std::unexpected(inputs.error());
    auto outputs = featuresFrom(document, "outputs");
    if (!outputs) return std::unexpected(outputs.error());
    description.inputs = std::move(*inputs);
    description.outputs = std::move(*outputs);
    if (description.inputs.empty()) return std::unexpected(invalid("the model declares no inputs"));
    auto metadata = textMap(document, "metadata");
    if (!metadata) return std::unexpected(metadata.error());
    description.metadata = std::move(*metadata);
    auto graphNames = textMap(document, "graphNames");
    if (!graphNames) return std::unexpected(graphNames.error());
    for (const auto& [feature, graphName] : *graphNames) {
        if (!description.input(feature) && !description.output(feature))
            return std::unexpected(invalid("graphNames: " + feature + " is not a declared feature"));
    }
    description.graphNames = std::move(*graphNames);
    if (document.contains("program")) {
        const json& program = document.at("program");
        if (!program.is_object() || !program.contains("builtin") || !program.at("builtin").is_string())
            return std::unexpected(invalid("program names a built-in program"));
        description.builtinProgram = program.at("builtin").get<std::string>();
        const json parameters = program.value("parameters", json::object());
        if (!parameters.is_object()) return std::unexpected(invalid("program parameters must be an object"));
        description.programParameters = parameters.dump();
    }
    return description;
}

std::string MLModelDescription::serialized() const
{
    json document = {{"formatVersion", 1}, {"inputs", featuresTo(inputs)}, {"outputs", featuresTo(outputs)}};
    if (!metadata.empty()) document["metadata"] = metadata;
    if (!graphNames.empty()) document["graphNames"] = graphNames;
    if (!builtinProgram.empty()) {
        document["program"] = {{"builtin", builtinProgram},
                               {"parameters", json::parse(programParameters.empty() ? "{}" : programParameters,
                                                          nullptr, false)}};
    }
    return document.dump(2);
}

}  // namespace vocalbrook
