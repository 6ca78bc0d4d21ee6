#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsG2p.h"

#include <utility>

namespace vocalbrook {

struct LuxTtsG2p::Tables {
    std::unordered_map<std::string, Row> entries;
    std::unordered_map<std::string, PhraseEntry> phrases;
    std::size_t maxPhraseLength = 1;
    std::unordered_map<std::string, std::map<std::string, std::string>> homographs;
    FlagSets flagSets;
    std::unordered_map<std::string, std::string> letters;
};

LuxTtsG2p::LuxTtsG2p(std::shared_ptr<const Tables> tables)
    : m_tables(std::move(tables))
{
}

std::filesystem::path LuxTtsG2p::resourceDirectory() { return {}; }

std::expected<LuxTtsG2p, LuxTtsError> LuxTtsG2p::load()
{
    return std::unexpected(LuxTtsError::tokenizerFailed("bundled G2P resources missing"));
}

std::expected<LuxTtsG2p, LuxTtsError> LuxTtsG2p::load(const std::filesystem::path&, const std::filesystem::path&)
{
    return std::unexpected(LuxTtsError::tokenizerFailed("bundled G2P resources missing"));
}

const LuxTtsG2p::Row* LuxTtsG2p::lookup(std::string_view) const { return nullptr; }
std::string LuxTtsG2p::phonemize(std::string_view) const { return {}; }
std::string LuxTtsG2p::phonemizeNormalized(std::string_view) const { return {}; }

const std::unordered_map<std::string, LuxTtsG2p::Row>& LuxTtsG2p::entries() const { return m_tables->entries; }
const std::unordered_map<std::string, LuxTtsG2p::PhraseEntry>& LuxTtsG2p::phrases() const { return m_tables->phrases; }
std::size_t LuxTtsG2p::maxPhraseLength() const { return m_tables->maxPhraseLength; }
const std::unordered_map<std::string, std::map<std::string, std::string>>& LuxTtsG2p::homographs() const { return m_tables->homographs; }
const LuxTtsG2p::FlagSets& LuxTtsG2p::flagSets() const { return m_tables->flagSets; }
const std::unordered_map<std::string, std::string>& LuxTtsG2p::letters() const { return m_tables->letters; }

}  // namespace vocalbrook
