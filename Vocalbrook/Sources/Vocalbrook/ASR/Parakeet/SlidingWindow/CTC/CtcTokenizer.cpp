#include "CtcTokenizer.h"

#include "CtcModels.h"

#include <ostream>

namespace vocalbrook {

std::string CtcTokenizer::Error::userMessage() const
{
    switch (kind) {
    case Kind::tokenizerNotFound: return "tokenizer.json not found at " + folder.string();
    case Kind::missingFile: return "Missing required file '" + name + "' in " + folder.string();
    case Kind::initializationFailed: return "Failed to initialize HuggingFace tokenizer: " + message;
    case Kind::applicationSupportNotFound: return "Application Support directory not found";
    }
    return message;
}

std::ostream& operator<<(std::ostream& os, const CtcTokenizer::Error& error)
{
    return os << error.userMessage();
}

CtcTokenizer::CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer) : m_bpeTokenizer(std::move(bpeTokenizer)) {}

std::expected<std::filesystem::path, CtcTokenizer::Error> CtcTokenizer::getCtcModelDirectory()
{
    const std::filesystem::path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    if (folder.empty() || !folder.is_absolute()) {
        return std::unexpected(Error{Error::Kind::applicationSupportNotFound, {}, {}, {}});
    }
    return folder;
}

std::expected<std::shared_ptr<const CtcTokenizer>, CtcTokenizer::Error> CtcTokenizer::load()
{
    auto folder = getCtcModelDirectory();
    if (!folder) return std::unexpected(folder.error());
    return load(*folder);
}

std::expected<std::shared_ptr<const CtcTokenizer>, CtcTokenizer::Error>
CtcTokenizer::load(const std::filesystem::path& folder)
{
    std::error_code ec;
    if (!std::filesystem::exists(folder / "tokenizer.json", ec)) {
        return std::unexpected(Error{Error::Kind::tokenizerNotFound, folder, {}, {}});
    }
    auto bpe = BpeTokenizer::load(folder);
    if (!bpe) return std::unexpected(Error{Error::Kind::initializationFailed, folder, {}, bpe.error().userMessage()});
    return std::make_shared<const CtcTokenizer>(std::move(*bpe));
}

std::vector<int> CtcTokenizer::encode(std::string_view text) const
{
    return m_bpeTokenizer->encode(text, false, true);
}

std::vector<int> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const
{
    return m_bpeTokenizer->encode(text, false, false);
}

std::vector<std::vector<int>> CtcTokenizer::encodeVariants(std::string_view text) const
{
    std::vector<std::vector<int>> variants{encode(text)};
    auto without = encodeWithoutBoundary(text);
    if (without != variants.front()) variants.push_back(std::move(without));
    return variants;
}

}  // namespace vocalbrook
