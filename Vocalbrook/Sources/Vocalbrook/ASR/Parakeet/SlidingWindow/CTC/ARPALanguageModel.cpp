#include "ARPALanguageModel.h"

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.h"
#include "Vocalbrook/Shared/AppLogger.h"

#include <fstream>
#include <utility>
#include <ostream>
#include <vector>

namespace vocalbrook {

namespace {

constexpr std::size_t arpaChunkSize = 65536;

// Hands out the lines of a file read in chunks, so the whole file is never held at once.
class ARPALineReader {
public:
    explicit ARPALineReader(const std::filesystem::path& file) : m_stream(file, std::ios::binary) {}
    bool isOpen() const { return m_stream.is_open(); }

    // The next line as raw bytes, without its line feed; none at the end.
    std::optional<std::string> readLine()
    {
        for (;;) {
            const std::size_t newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            if (m_eof) {
                if (m_buffer.empty()) return std::nullopt;
                return std::exchange(m_buffer, {});
            }
            std::string chunk(arpaChunkSize, '\0');
            m_stream.read(chunk.data(), static_cast<std::streamsize>(arpaChunkSize));
            const auto got = static_cast<std::size_t>(m_stream.gcount());
            if (got == 0) m_eof = true;
            else m_buffer.append(chunk.data(), got);
        }
    }

private:
    std::ifstream m_stream;
    std::string m_buffer;
    bool m_eof = false;
};

std::string trimmedArpaLine(std::string_view line)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && blank(line[begin])) ++begin;
    while (end > begin && blank(line[end - 1])) --end;
    return std::string(line.substr(begin, end - begin));
}

std::vector<std::string> splitArpaFields(std::string_view text, char separator)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(separator, start);
        fields.emplace_back(text.substr(start, found == std::string_view::npos ? std::string_view::npos : found - start));
        if (found == std::string_view::npos) break;
        start = found + 1;
    }
    return fields;
}

std::optional<float> parseArpaNumber(std::string_view field)
{
    return ContextBiasingConstants::parseCFloat(field);
}

// Toolkits write the words of an n-gram in one tab field separated by spaces: split them there.
std::vector<std::string> ngramFields(std::string_view line)
{
    std::vector<std::string> tabFields = splitArpaFields(line, '\t');
    if (tabFields.size() < 2) return tabFields;
    std::vector<std::string> fields{tabFields[0]};
    std::vector<std::string> words;
    for (const std::string& word : splitArpaFields(tabFields[1], ' ')) {
        if (!word.empty()) words.push_back(word);
    }
    if (words.size() <= 1) return tabFields;
    fields.insert(fields.end(), words.begin(), words.end());
    fields.insert(fields.end(), tabFields.begin() + 2, tabFields.end());
    return fields;
}

}  // namespace

std::string ARPALanguageModel::Error::userMessage() const
{
    return "Cannot open ARPA file: " + path.string();
}

std::ostream& operator<<(std::ostream& os, const ARPALanguageModel::Error& error)
{
    return os << error.userMessage();
}

std::expected<ARPALanguageModel, ARPALanguageModel::Error> ARPALanguageModel::load(const std::filesystem::path& file)
{
    ARPALineReader reader(file);
    if (!reader.isOpen()) return std::unexpected(Error{file});
    const AppLogger logger("ARPALanguageModel");
    ARPALanguageModel model;
    std::string section;
    std::size_t lineNumber = 0;
    while (auto raw = reader.readLine()) {
        ++lineNumber;
        if (!VocabularyText::isValidUtf8(*raw)) {
            logger.warning("Skipping ARPA line " + std::to_string(lineNumber) + ": not UTF-8 text");
            continue;
        }
        const std::string line = trimmedArpaLine(*raw);
        if (line.empty() || line.starts_with("\\data\\")) continue;
        if (line == "\\end\\") break;
        if (line.front() == '\\') {
            section = line;
            continue;
        }
        if (line.starts_with("ngram ")) continue;
        const std::vector<std::string> fields = section == "\\2-grams:" ? ngramFields(line) : splitArpaFields(line, '\t');
        const auto logProb = parseArpaNumber(fields[0]);
        if (!logProb) {
            logger.warning("Skipping malformed ARPA line: " + line);
            continue;
        }
        if (section == "\\1-grams:" && fields.size() >= 2) {
            const auto backoff = fields.size() >= 3 ? parseArpaNumber(fields[2]) : std::nullopt;
            model.unigrams[fields[1]] = {*logProb * log10ToNat, backoff ? *backoff * log10ToNat : 0.0f};
        } else if (section == "\\2-grams:" && fields.size() >= 3) {
            const auto backoff = fields.size() >= 4 ? parseArpaNumber(fields[3]) : std::nullopt;
            model.bigrams[fields[1]][fields[2]] = {*logProb * log10ToNat, backoff ? *backoff * log10ToNat : 0.0f};
        }
    }
    return model;
}

float ARPALanguageModel::score(std::string_view word, const std::optional<std::string>& prev) const
{
    float backoff = 0.0f;
    if (prev) {
        if (const auto pairs = bigrams.find(*prev); pairs != bigrams.end()) {
            if (const auto pair = pairs->second.find(word); pair != pairs->second.end()) return pair->second.logProb;
        }
        if (const auto unigram = unigrams.find(*prev); unigram != unigrams.end()) backoff = unigram->second.backoff;
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram != unigrams.end() ? unigram->second.logProb : unkLogProb);
}

}  // namespace vocalbrook
