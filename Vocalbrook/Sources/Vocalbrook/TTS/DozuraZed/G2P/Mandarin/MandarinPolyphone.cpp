#include "MandarinPolyphone.h"

#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/MLMultiArray.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

namespace vocalbrook {

namespace {

bool isColumnSpace(char32_t c) { return c == U'\t' || c == U' ' || cjk::isSpaceSeparator(c); }

}  // namespace

// MARK: catalogue

std::expected<MandarinPolyphoneCatalog, MandarinPolyphoneCatalog::LoadError>
MandarinPolyphoneCatalog::parse(std::string_view text)
{
    MandarinPolyphoneCatalog catalog;
    std::unordered_map<std::string, std::vector<std::string>> readings;
    std::set<std::string> allReadings;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const auto piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const std::string line = cjk::trimmed(piece, &isColumnSpace);
        if (line.empty() || line.front() == '#') continue;
        const auto separator = line.find_first_of(" \t");
        if (separator == std::string::npos)
            return std::unexpected(LoadError{"expected '<hanzi><sep><bopomofo>', got '" + line + "'"});
        const std::string character = line.substr(0, separator);
        const std::string reading = cjk::nfc(cjk::trimmed(std::string_view(line).substr(separator + 1), &isColumnSpace));
        if (cjk::graphemeCount(character) != 1)
            return std::unexpected(LoadError{"expected single hanzi in column 1, got '" + character + "'"});
        if (!readings.contains(character)) catalog.chars.push_back(character);
        readings[character].push_back(reading);
        allReadings.insert(reading);
    }
    // std::string compares UTF-8 bytes, which is code-point order.
    catalog.labels.assign(allReadings.begin(), allReadings.end());
    for (std::size_t i = 0; i < catalog.chars.size(); ++i) {
        const auto& character = catalog.chars[i];
        auto& indices = catalog.candidatesByChar[character];
        for (const auto& reading : readings[character]) {
            const auto index = static_cast<std::int64_t>(
                std::lower_bound(catalog.labels.begin(), catalog.labels.end(), reading) - catalog.labels.begin());
            if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
        }
        catalog.charIndex[character] = static_cast<std::int64_t>(i);
    }
    return catalog;
}

std::expected<MandarinPolyphoneCatalog, std::variant<MandarinPolyphoneCatalog::LoadError, cjk::FileReadError>>
MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL)
{
    using Error = std::variant<LoadError, cjk::FileReadError>;
    cjk::FileReadError readError;
    const auto text = cjk::readWholeFile(fileURL, readError);
    if (!text) return std::unexpected(Error(readError));
    if (!cjk::isValidUtf8(*text)) return std::unexpected(Error(cjk::FileReadError{fileURL, EILSEQ}));
    auto catalog = parse(*text);
    if (!catalog) return std::unexpected(Error(catalog.error()));
    return std::move(*catalog);
}

const std::vector<std::int64_t>* MandarinPolyphoneCatalog::candidates(std::string_view character) const
{
    const auto it = candidatesByChar.find(std::string(character));
    return it == candidatesByChar.end() ? nullptr : &it->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(std::int64_t label) const
{
    if (label < 0 || label >= static_cast<std::int64_t>(labels.size())) return std::nullopt;
    return labels[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(std::int64_t label) const
{
    const auto text = bopomofo(label);
    if (!text) return std::nullopt;
    return toneDigitForm(*text);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view label)
{
    if (label.empty()) return {};
    const auto all = cjk::scalars(label);
    const auto withoutLast = std::string(label.substr(0, all.back().offset));
    switch (all.back().value) {
    case 0x02CA: return withoutLast + "2";
    case 0x02C7: return withoutLast + "3";
    case 0x02CB: return withoutLast + "4";
    case 0x02D9: return withoutLast + "5";
    default: return std::string(label) + "1";
    }
}

// MARK: model

std::string MandarinG2pwError::userMessage() const
{
    switch (kind) {
    case Kind::missingOutput: return "g2pW model output '" + detail + "' is missing";
    case Kind::shapeMismatch: return "g2pW shape mismatch: " + detail;
    case Kind::cancelled: return "g2pW disambiguation was cancelled";
    case Kind::model: return modelError.userMessage();
    }
    return {};
}

std::expected<std::shared_ptr<MandarinG2pwModel>, std::string> MandarinG2pwModel::load(const std::filesystem::path& folder)
{
    auto tokenizer = MandarinBertTokenizer::load(folder / "vocab.txt");
    if (!tokenizer)
        return std::unexpected(std::visit([](const auto& e) { return e.userMessage(); }, tokenizer.error()));
    auto catalog = MandarinPolyphoneCatalog::load(folder / "POLYPHONIC_CHARS.txt");
    if (!catalog) return std::unexpected(std::visit([](const auto& e) { return e.userMessage(); }, catalog.error()));
    auto model = MLModel::load(folder / "g2pw.mlmodelc", MLModelConfiguration{MLComputeUnits::cpuOnly});
    if (!model) return std::unexpected(model.error().userMessage());
    return std::make_shared<MandarinG2pwModel>(std::move(*model), std::move(*tokenizer), std::move(*catalog),
                                               MandarinBertTokenizer::defaultMaxLength);
}

std::expected<std::vector<float>, MandarinG2pwError> MandarinG2pwModel::run(const MandarinBertTokenizer::Encoded& encoded,
                                                                           std::int64_t position) const
{
    using Kind = MandarinG2pwError::Kind;
    if (position < std::numeric_limits<std::int32_t>::min() || position > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(MandarinG2pwError{Kind::shapeMismatch, "target position out of the 32-bit range", {}});
    const auto makeArray = [](const std::vector<std::int64_t>& shape,
                              const std::vector<std::int32_t>& values) -> std::expected<MLMultiArray::Pointer, MandarinG2pwError> {
        std::int64_t product = 1;
        for (const auto d : shape) product *= d;
        if (product != static_cast<std::int64_t>(values.size()))
            return std::unexpected(MandarinG2pwError{Kind::shapeMismatch,
                                                     "expected " + std::to_string(product) + " elements for shape " +
                                                         shapeText(shape) + ", got " + std::to_string(values.size()),
                                                     {}});
        auto array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
        if (!array) return std::unexpected(MandarinG2pwError{Kind::model, {}, array.error()});
        std::memcpy((*array)->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
        return *array;
    };
    const std::int64_t n = static_cast<std::int64_t>(encoded.inputIds.size());
    std::map<std::string, MLFeatureValue, std::less<>> features;
    for (const auto& [name, values] : {std::pair{"input_ids", &encoded.inputIds}, std::pair{"attention_mask", &encoded.attentionMask},
                                       std::pair{"token_type_ids", &encoded.tokenTypeIds}}) {
        auto array = makeArray({1, n}, *values);
        if (!array) return std::unexpected(array.error());
        features.emplace(name, MLFeatureValue::fromMultiArray(*array));
    }
    auto target = makeArray({1}, {static_cast<std::int32_t>(position)});
    if (!target) return std::unexpected(target.error());
    features.emplace("target_position", MLFeatureValue::fromMultiArray(*target));

    const auto output = m_model->prediction(MLDictionaryFeatureProvider(std::move(features)));
    if (!output) return std::unexpected(MandarinG2pwError{Kind::model, {}, output.error()});
    const auto value = (*output)->featureValue("logits");
    const auto logits = value ? value->multiArrayValue() : nullptr;
    if (!logits) return std::unexpected(MandarinG2pwError{Kind::missingOutput, "logits", {}});
    std::vector<float> scores(static_cast<std::size_t>(logits->count()));
    for (std::int64_t i = 0; i < logits->count(); ++i) scores[static_cast<std::size_t>(i)] = static_cast<float>((*logits)[i]);
    return scores;
}

std::expected<std::map<std::int64_t, std::string>, MandarinG2pwError>
MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars, const std::vector<std::int64_t>& targets,
                                std::stop_token stop) const
{
    std::map<std::int64_t, std::string> result;
    if (targets.empty()) return result;
    const std::scoped_lock lock(m_mutex);
    const auto encoded = m_tokenizer.encode(chars, m_maxLength);
    for (const std::int64_t index : targets) {
        if (stop.stop_requested()) return std::unexpected(MandarinG2pwError{MandarinG2pwError::Kind::cancelled, {}, {}});
        if (index < 0 || index >= static_cast<std::int64_t>(chars.size()) ||
            index >= static_cast<std::int64_t>(encoded.tokenPositionForChar.size()))
            continue;
        const auto* candidates = m_catalog.candidates(chars[static_cast<std::size_t>(index)]);
        if (candidates == nullptr || candidates->empty()) continue;
        auto scores = run(encoded, encoded.tokenPositionForChar[static_cast<std::size_t>(index)]);
        if (!scores) return std::unexpected(scores.error());
        std::int64_t chosen = candidates->front();
        float best = -std::numeric_limits<float>::infinity();
        for (const std::int64_t candidate : *candidates) {
            if (candidate < 0 || candidate >= static_cast<std::int64_t>(scores->size())) continue;
            const float score = (*scores)[static_cast<std::size_t>(candidate)];
            if (score > best) {
                best = score;
                chosen = candidate;
            }
        }
        if (const auto label = m_catalog.bopomofo(chosen)) result[index] = *label;
    }
    return result;
}

}  // namespace vocalbrook
