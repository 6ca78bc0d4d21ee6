#pragma once

#include "Vocalbrook/ASR/VocabularyBoosting.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vocalbrook {

// Token-level custom-vocabulary bias: every token that starts a term, or continues one whose
// beginning was just emitted, gets an additive bonus. Owned by one recogniser; no lock.
class NemotronVocabularyBias {
public:
    struct Candidate {
        std::int64_t tokenId = 0;
        float boost = 0.0f;
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    static constexpr float maximumWeight = 6.0f;

    // Nothing when no term is usable. `pieces`: token id → raw piece.
    static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                        const std::map<std::int64_t, std::string>& pieces,
                                                        float defaultBoost);

    void observe(std::int64_t tokenId);
    void resetMatchState();
    const std::vector<Candidate>& candidates();

    std::size_t tailCap() const noexcept { return m_tailCap; }
    // The emitted-text tail, saved and put back around a chunk that fails.
    const std::u32string& tail() const noexcept { return m_tail; }
    void restoreTail(std::u32string tail);

    // "▁" before each word, lower case, NFC, white space dropped; no marks when the text starts
    // with an East Asian scalar.
    static std::u32string pieceForm(const std::string& surface);
    static bool usableSurface(const std::string& surface);

private:
    struct Entry {
        std::u32string pieceForm;
        float boost = 0.0f;
    };
    struct Node {
        std::unordered_map<char32_t, std::unique_ptr<Node>> children;
        std::vector<std::size_t> entryIndices;
    };

    void extend(std::unordered_map<std::int64_t, float>& map, const Entry& entry, std::size_t offset) const;

    std::vector<Entry> m_entries;
    Node m_trieRoot;
    std::unordered_map<std::int64_t, float> m_freshStartCandidates;
    std::map<std::u32string, std::vector<std::int64_t>> m_idsByPiece;
    std::unordered_map<std::int64_t, std::u32string> m_pieceById;
    std::u32string m_tail;
    std::size_t m_tailCap = 0;
    std::optional<std::vector<Candidate>> m_cached;
};

}  // namespace vocalbrook
