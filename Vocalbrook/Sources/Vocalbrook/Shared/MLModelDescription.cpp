#include "MLModel.h"

#include "Vocalbrook/Shared/BoundedJson.h"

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

std::expected<std::vector<MLStateDescription>, MLModelError> statesFrom(const json& document)
{
    std::vector<MLStateDescription> states;
    if (!document.contains("states")) return states;
    const json& list = document.at("states");
    if (!list.is_array()) return std::unexpected(invalid("states must be a list"));
    for (const json& entry : list) {
        const auto text = [&](const char* key) -> std::optional<std::string> {
            if (!entry.is_object() || !entry.contains(key) || !entry.at(key).is_string()) return std::nullopt;
            return entry.at(key).get<std::string>();
        };
        const auto name = text("name");
        if (!name || name->empty()) return std::unexpected(invalid("states: every state needs a name"));
        MLStateDescription state;
        state.name = *name;
        const auto input = text("input");
        const auto output = text("output");
        if (!input || !output || input->empty() || output->empty())
            return std::unexpected(invalid(state.name + ": a state names the input carrying it and the output updating it"));
        state.input = *input;
        state.output = *output;
        if (!entry.contains("dataType")) return std::unexpected(invalid(state.name + ": a state declares its data type"));
        const auto type = dataTypeFrom(entry.at("dataType"));
        if (!type) return std::unexpected(invalid(state.name + ": unknown data type"));
        state.dataType = *type;
        if (!entry.contains("shape")) return std::unexpected(invalid(state.name + ": a state declares its shape"));
        auto shape = shapeFrom(entry.at("shape"), state.name);
        if (!shape) return std::unexpected(shape.error());
        if (shape->empty() || std::find(shape->begin(), shape->end(), -1) != shape->end())
            return std::unexpected(invalid(state.name + ": a state's shape is fixed"));
        state.shape = std::move(*shape);
        if (entry.contains("offsetInput")) {
            const auto offset = text("offsetInput");
            if (!offset || offset->empty()) return std::unexpected(invalid(state.name + ": offsetInput names an input"));
            state.offsetInput = *offset;
            const json axis = entry.value("axis", json(0));
            if (!axis.is_number_integer() || axis.get<std::int64_t>() < 0
                || axis.get<std::int64_t>() >= static_cast<std::int64_t>(state.shape.size()))
                return std::unexpected(invalid(state.name + ": the update axis lies outside the shape"));
            state.axis = axis.get<std::int64_t>();
        }
        const auto duplicate = std::find_if(states.begin(), states.end(), [&](const MLStateDescription& other) {
            return other.name == state.name || other.input == state.input || other.output == state.output;
        });
        if (duplicate != states.end())
            return std::unexpected(invalid(state.name + " shares a name, input or output with " + duplicate->name));
        states.push_back(std::move(state));
    }
    return states;
}

// Checks that one function's (or the folder's) features fit beside the states.
std::expected<void, MLModelError> checkAgainstStates(const std::vector<MLFeatureDescription>& inputs,
                                                     const std::vector<MLFeatureDescription>& outputs,
                                                     const std::map<std::string, std::string>& graphNames,
                                                     const std::vector<MLStateDescription>& states)
{
    const auto declared = [](const std::vector<MLFeatureDescription>& features, const std::string& name) {
        return std::any_of(features.begin(), features.end(), [&](const auto& feature) { return feature.name == name; });
    };
    for (const MLStateDescription& state : states) {
        if (declared(inputs, state.input) || declared(outputs, state.output))
            return std::unexpected(invalid(state.name + ": a state's input and output are not features"));
        if (!state.offsetInput.empty() && !inputs.empty() && !declared(inputs, state.offsetInput))
            return std::unexpected(invalid(state.name + ": the offset input " + state.offsetInput + " is not declared"));
    }
    for (const auto& [feature, graphName] : graphNames) {
        const bool stateName = std::any_of(states.begin(), states.end(), [&](const MLStateDescription& state) {
            return state.input == feature || state.output == feature;
        });
        if (!declared(inputs, feature) && !declared(outputs, feature) && !stateName)
            return std::unexpected(invalid("graphNames: " + feature + " is not a declared feature"));
    }
    return {};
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

const MLStateDescription* MLModelDescription::state(std::string_view name) const
{
    const auto found
        = std::find_if(states.begin(), states.end(), [&](const auto& state) { return state.name == name; });
    return found == states.end() ? nullptr : &*found;
}

const MLFeatureDescription* MLModelDescription::output(std::string_view name) const
{
    const auto found
        = std::find_if(outputs.begin(), outputs.end(), [&](const auto& feature) { return feature.name == name; });
    return found == outputs.end() ? nullptr : &*found;
}

std::expected<MLModelDescription, MLModelError> MLModelDescription::parse(std::string_view text)
{
    const json document = vocalbrook::parseJson(text);
    if (document.is_discarded() || !document.is_object()) return std::unexpected(invalid("not a JSON object"));
    MLModelDescription description;
    auto inputs = featuresFrom(document, "inputs");
    if (!inputs) return std::unexpected(inputs.error());
    auto outputs = featuresFrom(document, "outputs");
    if (!outputs) return std::unexpected(outputs.error());
    description.inputs = std::move(*inputs);
    description.outputs = std::move(*outputs);
    auto states = statesFrom(document);
    if (!states) return std::unexpected(states.error());
    description.states = std::move(*states);
    if (document.contains("functions")) {
        const json& list = document.at("functions");
        if (!list.is_array() || list.empty()) return std::unexpected(invalid("functions must be a list of functions"));
        for (const json& entry : list) {
            if (!entry.is_object() || !entry.contains("name") || !entry.at("name").is_string()
                || !entry.contains("program") || !entry.at("program").is_string())
                return std::unexpected(invalid("functions: every function has a name and a program file"));
            MLFunctionDescription function;
            function.name = entry.at("name").get<std::string>();
            function.program = entry.at("program").get<std::string>();
            const std::string program = function.program;
            if (program.empty() || program.find('/') != std::string::npos || program == "." || program == "..")
                return std::unexpected(invalid(function.name + ": the program is a file inside the folder"));
            auto functionInputs = featuresFrom(entry, "inputs");
            if (!functionInputs) return std::unexpected(functionInputs.error());
            auto functionOutputs = featuresFrom(entry, "outputs");
            if (!functionOutputs) return std::unexpected(functionOutputs.error());
            auto functionNames = textMap(entry, "graphNames");
            if (!functionNames) return std::unexpected(functionNames.error());
            function.inputs = std::move(*functionInputs);
            function.outputs = std::move(*functionOutputs);
            function.graphNames = std::move(*functionNames);
            if (function.inputs.empty()) return std::unexpected(invalid(function.name + " declares no inputs"));
            if (auto fits = checkAgainstStates(function.inputs, function.outputs, function.graphNames,
                                               description.states);
                !fits)
                return std::unexpected(fits.error());
            if (description.functions.end()
                != std::find_if(description.functions.begin(), description.functions.end(),
                                [&](const MLFunctionDescription& other) { return other.name == function.name; }))
                return std::unexpected(invalid(function.name + " is declared twice"));
            description.functions.push_back(std::move(function));
        }
    }
    if (document.contains("defaultFunction")) {
        if (!document.at("defaultFunction").is_string()) return std::unexpected(invalid("defaultFunction is a name"));
        description.defaultFunction = document.at("defaultFunction").get<std::string>();
        if (std::none_of(description.functions.begin(), description.functions.end(),
                         [&](const MLFunctionDescription& function) { return function.name == description.defaultFunction; }))
            return std::unexpected(invalid("defaultFunction: no function " + description.defaultFunction));
    }
    if (description.inputs.empty() && description.functions.empty())
        return std::unexpected(invalid("the model declares no inputs"));
    auto metadata = textMap(document, "metadata");
    if (!metadata) return std::unexpected(metadata.error());
    description.metadata = std::move(*metadata);
    auto graphNames = textMap(document, "graphNames");
    if (!graphNames) return std::unexpected(graphNames.error());
    if (auto fits = checkAgainstStates(description.inputs, description.outputs, *graphNames, description.states); !fits)
        return std::unexpected(fits.error());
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
    if (!states.empty()) {
        json list = json::array();
        for (const MLStateDescription& state : states) {
            json entry = {{"name", state.name}, {"dataType", std::string(toString(state.dataType))},
                          {"shape", state.shape}, {"input", state.input}, {"output", state.output}};
            if (!state.offsetInput.empty()) {
                entry["offsetInput"] = state.offsetInput;
                entry["axis"] = state.axis;
            }
            list.push_back(std::move(entry));
        }
        document["states"] = std::move(list);
    }
    if (!functions.empty()) {
        json list = json::array();
        for (const MLFunctionDescription& function : functions) {
            json entry = {{"name", function.name}, {"program", function.program},
                          {"inputs", featuresTo(function.inputs)}, {"outputs", featuresTo(function.outputs)}};
            if (!function.graphNames.empty()) entry["graphNames"] = function.graphNames;
            list.push_back(std::move(entry));
        }
        document["functions"] = std::move(list);
    }
    if (!defaultFunction.empty()) document["defaultFunction"] = defaultFunction;
    if (!builtinProgram.empty()) {
        document["program"] = {{"builtin", builtinProgram},
                               {"parameters", vocalbrook::parseJson(programParameters.empty() ? "{}" : programParameters)}};
    }
    return document.dump(2);
}

}  // namespace vocalbrook
