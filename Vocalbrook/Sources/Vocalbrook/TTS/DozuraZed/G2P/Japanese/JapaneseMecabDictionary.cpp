#include "JapaneseMecabDictionary.h"

#include <cstring>

namespace vocalbrook {

namespace {

constexpr std::uint64_t headerSize = 72;
constexpr std::uint64_t charRecordCount = 65'535;

std::uint32_t u32At(std::span<const std::uint8_t> b, std::uint64_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t u16At(std::span<const std::uint8_t> b, std::uint64_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::unexpected<DozuraZedError> failure(std::string text)
{
    return std::unexpected(DozuraZedError::modelNotLoaded(std::move(text)));
}

std::string n(std::uint64_t value) { return std::to_string(value); }

const std::string times = "\u00D7";

std::vector<std::string> splitColumns(std::string_view text)
{
    std::vector<std::string> columns;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        columns.emplace_back(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return columns;
}

}  // namespace

std::string userMessage(const JapaneseLoadError& error)
{
    if (const auto* engine = std::get_if<DozuraZedError>(&error)) return engine->userMessage();
    return std::get<cjk::FileReadError>(error).userMessage();
}

// MARK: checks. Sizes are summed in 64 bits so a crafted header cannot wrap past them.

std::expected<void, DozuraZedError> JapaneseMecabDictionary::validateLexicon(std::span<const std::uint8_t> bytes,
                                                                             std::string_view name)
{
    const std::string prefix = "MeCab dictionary " + std::string(name);
    if (bytes.size() < headerSize) return failure(prefix + " is truncated");
    const std::uint32_t version = u32At(bytes, 4);
    if (version != 102) return failure(prefix + " has version " + n(version) + ", expected 102");
    const std::uint64_t entries = u32At(bytes, 12), left = u32At(bytes, 16), right = u32At(bytes, 20);
    const std::uint64_t d = u32At(bytes, 24), t = u32At(bytes, 28), f = u32At(bytes, 32);
    if (entries == 0 || left == 0 || right == 0 || d == 0 || t == 0 || f == 0 || d % 8 != 0 || t % 16 != 0)
        return failure(prefix + " has an empty section");
    const std::uint64_t implied = headerSize + d + t + f;
    if (bytes.size() != implied)
        return failure(prefix + " is " + n(bytes.size()) + " bytes, header implies " + n(implied));
    return {};
}

std::expected<void, DozuraZedError> JapaneseMecabDictionary::validateCharCategories(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4) return failure("MeCab char.bin is truncated");
    const std::uint64_t count = u32At(bytes, 0);
    if (count == 0 || bytes.size() != 32 * count + 4 + 4 * charRecordCount)
        return failure("MeCab char.bin is " + n(bytes.size()) + " bytes with " + n(count) + " categories");
    return {};
}

std::expected<void, DozuraZedError> JapaneseMecabDictionary::validateConnectionMatrix(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4) return failure("MeCab matrix.bin is truncated");
    const std::uint64_t left = u16At(bytes, 0), right = u16At(bytes, 2);
    if (left == 0 || right == 0 || bytes.size() != 2 * left * right + 4)
        return failure("MeCab matrix.bin is " + n(bytes.size()) + " bytes for " + n(left) + times + n(right) + " contexts");
    return {};
}

std::expected<void, JapaneseLoadError> JapaneseMecabDictionary::validateAsset(std::string_view name,
                                                                              const std::filesystem::path& at)
{
    auto file = MappedFile::open(at);
    if (!file) return std::unexpected(JapaneseLoadError(file.error()));
    const auto bytes = file->bytes();
    std::expected<void, DozuraZedError> checked;
    if (name == "sys.dic" || name == "unk.dic") checked = validateLexicon(bytes, name);
    else if (name == "char.bin") checked = validateCharCategories(bytes);
    else if (name == "matrix.bin") checked = validateConnectionMatrix(bytes);
    else if (bytes.empty()) checked = failure("Japanese G2P asset " + std::string(name) + " is empty");
    if (!checked) return std::unexpected(JapaneseLoadError(checked.error()));
    return {};
}

// MARK: lexicon

JapaneseMecabDictionary::Lexicon::Lexicon(Key, MappedFile file) : m_file(std::move(file)), m_data(m_file.bytes())
{
    const std::uint64_t d = u32At(m_data, 24), t = u32At(m_data, 28), f = u32At(m_data, 32);
    m_dartsUnits = d / 8;
    m_tokensOffset = headerSize + d;
    m_tokenCount = t / 16;
    m_featuresOffset = headerSize + d + t;
    m_featuresLength = f;
    m_leftSize = u32At(m_data, 16);
    m_rightSize = u32At(m_data, 20);
}

std::expected<std::shared_ptr<const JapaneseMecabDictionary::Lexicon>, JapaneseLoadError>
JapaneseMecabDictionary::Lexicon::open(const std::filesystem::path& url)
{
    auto file = MappedFile::open(url);
    if (!file) return std::unexpected(JapaneseLoadError(file.error()));
    if (auto checked = validateLexicon(file->bytes(), url.filename().string()); !checked)
        return std::unexpected(JapaneseLoadError(checked.error()));
    return std::make_shared<const Lexicon>(Key{}, std::move(*file));
}

std::int32_t JapaneseMecabDictionary::Lexicon::base(std::uint64_t unit) const noexcept
{
    return static_cast<std::int32_t>(u32At(m_data, m_dartsOffset + 8 * unit));
}

std::uint32_t JapaneseMecabDictionary::Lexicon::check(std::uint64_t unit) const noexcept
{
    return u32At(m_data, m_dartsOffset + 8 * unit + 4);
}

std::vector<std::pair<std::int32_t, std::size_t>>
JapaneseMecabDictionary::Lexicon::commonPrefixSearch(std::span<const std::uint8_t> bytes, std::size_t from) const
{
    std::vector<std::pair<std::int32_t, std::size_t>> found;
    if (m_dartsUnits == 0) return found;
    const auto units = static_cast<std::int64_t>(m_dartsUnits);
    const auto recordIfKey = [&](std::int64_t b, std::size_t length) {
        if (b < 0 || b >= units) return;
        const std::int32_t value = base(static_cast<std::uint64_t>(b));
        if (check(static_cast<std::uint64_t>(b)) == static_cast<std::uint32_t>(b) && value < 0)
            found.emplace_back(-(value + 1), length);
    };
    std::int64_t b = base(0);
    for (std::size_t i = from; i < bytes.size(); ++i) {
        recordIfKey(b, i - from);
        const std::int64_t p = b + bytes[i] + 1;
        if (p < 0 || p >= units) return found;
        if (check(static_cast<std::uint64_t>(p)) != static_cast<std::uint32_t>(b)) return found;
        b = base(static_cast<std::uint64_t>(p));
    }
    if (from <= bytes.size()) recordIfKey(b, bytes.size() - from);
    return found;
}

std::vector<JapaneseMecabDictionary::Entry>
JapaneseMecabDictionary::Lexicon::entries(std::span<const std::uint8_t> bytes, std::size_t from) const
{
    std::vector<Entry> out;
    for (const auto& [value, length] : commonPrefixSearch(bytes, from)) {
        const auto first = static_cast<std::uint64_t>(value) >> 8;
        const auto count = static_cast<std::uint64_t>(value) & 0xFF;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t token = first + i;
            if (token >= m_tokenCount) continue;
            const std::uint64_t at = m_tokensOffset + 16 * token;
            out.push_back({static_cast<std::int64_t>(length), u16At(m_data, at), u16At(m_data, at + 2),
                           static_cast<std::int16_t>(u16At(m_data, at + 6)), u32At(m_data, at + 8)});
        }
    }
    return out;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view exactKey) const
{
    const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(exactKey.data()), exactKey.size());
    auto all = entries(key, 0);
    std::erase_if(all, [&](const Entry& e) { return e.byteLength != static_cast<std::int64_t>(exactKey.size()); });
    return all;
}

JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(std::int64_t offset) const
{
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= m_featuresLength) return {};
    const auto section = m_data.subspan(m_featuresOffset, m_featuresLength).subspan(static_cast<std::size_t>(offset));
    const std::string_view raw(reinterpret_cast<const char*>(section.data()), section.size());
    const auto columns = splitColumns(cjk::sanitizedUtf8(raw.substr(0, raw.find('\0'))));
    const auto column = [&](std::size_t i) -> std::string {
        if (i >= columns.size() || columns[i] == "*") return {};
        return columns[i];
    };
    return {column(0), column(1), column(2)};
}

// MARK: dictionary

std::expected<std::shared_ptr<const JapaneseMecabDictionary>, JapaneseLoadError>
JapaneseMecabDictionary::load(const std::filesystem::path& directory)
{
    auto dictionary = std::make_shared<JapaneseMecabDictionary>(Key{});
    auto system = Lexicon::open(directory / "sys.dic");
    if (!system) return std::unexpected(system.error());
    auto unknown = Lexicon::open(directory / "unk.dic");
    if (!unknown) return std::unexpected(unknown.error());
    dictionary->m_system = std::move(*system);
    dictionary->m_unknown = std::move(*unknown);

    auto charFile = MappedFile::open(directory / "char.bin");
    if (!charFile) return std::unexpected(JapaneseLoadError(charFile.error()));
    if (auto checked = validateCharCategories(charFile->bytes()); !checked)
        return std::unexpected(JapaneseLoadError(checked.error()));
    dictionary->m_charFile = std::move(*charFile);
    dictionary->m_charData = dictionary->m_charFile.bytes();
    const std::uint64_t count = u32At(dictionary->m_charData, 0);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string_view raw(reinterpret_cast<const char*>(dictionary->m_charData.data() + 4 + 32 * i), 32);
        dictionary->m_categoryNames.emplace_back(raw.substr(0, raw.find('\0')));
    }
    dictionary->m_charMapOffset = 4 + 32 * count;

    auto matrixFile = MappedFile::open(directory / "matrix.bin");
    if (!matrixFile) return std::unexpected(JapaneseLoadError(matrixFile.error()));
    if (auto checked = validateConnectionMatrix(matrixFile->bytes()); !checked)
        return std::unexpected(JapaneseLoadError(checked.error()));
    dictionary->m_matrixFile = std::move(*matrixFile);
    dictionary->m_matrix = dictionary->m_matrixFile.bytes();
    dictionary->m_leftSize = u16At(dictionary->m_matrix, 0);
    dictionary->m_rightSize = u16At(dictionary->m_matrix, 2);

    for (const Lexicon* lexicon : {dictionary->m_system.get(), dictionary->m_unknown.get()}) {
        if (lexicon->leftSize() != dictionary->m_leftSize || lexicon->rightSize() != dictionary->m_rightSize)
            return std::unexpected(JapaneseLoadError(DozuraZedError::modelNotLoaded(
                "MeCab dictionary contexts " + n(lexicon->leftSize()) + times + n(lexicon->rightSize()) + " " +
                "do not match matrix.bin " + n(dictionary->m_leftSize) + times + n(dictionary->m_rightSize))));
    }
    return std::shared_ptr<const JapaneseMecabDictionary>(std::move(dictionary));
}

JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t scalar) const noexcept
{
    const std::uint64_t index = scalar < 0xFFFF ? scalar : 0;
    const std::uint32_t record = u32At(m_charData, m_charMapOffset + 4 * index);
    return {record & 0x3FFFF, (record >> 18) & 0xFF, (record >> 26) & 0xF, ((record >> 30) & 1) != 0,
            ((record >> 31) & 1) != 0};
}

std::int64_t JapaneseMecabDictionary::connectionCost(std::int64_t rightID, std::int64_t leftID) const noexcept
{
    if (rightID < 0 || leftID < 0 || rightID >= m_leftSize || leftID >= m_rightSize) return 0;
    const std::uint64_t at = 4 + 2 * (static_cast<std::uint64_t>(rightID) + std::uint64_t{m_leftSize} * static_cast<std::uint64_t>(leftID));
    return static_cast<std::int16_t>(u16At(m_matrix, at));
}

}  // namespace vocalbrook
