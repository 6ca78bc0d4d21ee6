#include "Cleanup/TerminologyApplier.h"
#include "Cleanup/TerminologyTranscriptProcessor.h"

#include "Meetings/Database/TranscriptTurnParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace {

TerminologyEntry term(std::string id, std::string canonical, std::vector<std::string> spellings)
{
    TerminologyEntry entry {std::move(id), std::move(canonical), {}};
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        entry.variants.push_back({entry.id + "-v" + std::to_string(i), std::move(spellings[i])});
    }
    return entry;
}

TEST(TerminologyNormalizer, FoldsWidthCaseAndWhiteSpace)
{
    struct Case {
        const char* input;
        const char* normalized;
    };
    const Case cases[] = {
        {"  Cooper\r\n\t NETTIES  ", "cooper netties"},
        {"\xEF\xBC\xA1\xEF\xBC\xA2", "ab"},  // full-width letters
        {"\xEF\xAC\x81x", "fix"},  // the fi ligature
        {" \n ", ""},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(TerminologyNormalizer::normalizedForMatching(c.input), c.normalized);
    }
}

// Every column of Unicode's own conformance file: NFKC maps c1..c5 to c4.
TEST(TerminologyNormalizer, CompatibilityCompositionConformsToUnicodeTests)
{
    using Pipe = std::unique_ptr<FILE, decltype(&pclose)>;
    Pipe pipe(popen("bzcat /usr/share/unicode/NormalizationTest.txt.bz2", "r"), &pclose);
    ASSERT_NE(pipe, nullptr);
    const auto fromCodePoints = [](const std::string& field) {
        std::string utf8;
        std::istringstream hexes(field);
        std::string hex;
        while (hexes >> hex) {
            const auto c = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
            if (c < 0x80) {
                utf8 += static_cast<char>(c);
            } else if (c < 0x800) {
                utf8 += static_cast<char>(0xC0 | (c >> 6));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                utf8 += static_cast<char>(0xE0 | (c >> 12));
                utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                utf8 += static_cast<char>(0xF0 | (c >> 18));
                utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return utf8;
    };
    char buffer[4096];
    std::size_t checked = 0;
    std::size_t failures = 0;
    while (std::fgets(buffer, sizeof buffer, pipe.get())) {
        const std::string line(buffer);
        if (line.empty() || line[0] == '#' || line[0] == '@') {
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream columns(line);
        std::string field;
        while (fields.size() < 5 && std::getline(columns, field, ';')) {
            fields.push_back(fromCodePoints(field));
        }
        ASSERT_EQ(fields.size(), 5U) << line;
        for (const std::string& column : fields) {
            if (terminologytext::nfkc(column) != fields[3] && ++failures <= 5) {
                ADD_FAILURE() << "NFKC differs for: " << line;
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 10000U);  // the file was really read
    EXPECT_EQ(failures, 0U);
}

TEST(TerminologyApplier, ReplacesSpellingsAtWordBoundaries)
{
    struct Case {
        const char* name;
        std::vector<TerminologyEntry> entries;
        const char* input;
        const char* output;
        std::vector<std::pair<Utf16Range, Utf16Range>> ranges;  // source, corrected
    };
    const std::vector<Case> cases = {
        {"nothing to apply", {}, "see cooper netties", "see cooper netties", {}},
        {"blank correct form", {term("a", " \t", {"cooper"})}, "cooper", "cooper", {}},
        {"a blank spelling is skipped", {term("a", "K", {" ", "k"})}, "a k", "a K", {{{2, 3}, {2, 3}}}},
        {"two words into one", {term("a", "Kubernetes", {"cooper netties"})}, "see cooper netties now",
         "see Kubernetes now", {{{4, 18}, {4, 14}}}},
        {"case and a white-space run", {term("a", "Kubernetes", {"cooper netties"})}, "COOPER \r\n Netties!",
         "Kubernetes!", {{{0, 17}, {0, 10}}}},
        {"letters around stop a match", {term("a", "Kube", {"kube"})}, "kubectl minikube my_kube",
         "kubectl minikube my_kube", {}},
        {"punctuation around does not", {term("a", "Kube", {"kube"})}, "(kube).", "(Kube).", {{{1, 5}, {1, 5}}}},
        {"a spelling opening on punctuation", {term("a", ".NET", {".net"})}, "asp.net", "asp.NET",
         {{{3, 7}, {3, 7}}}},
        {"the longer spelling wins", {term("b", "York", {"york"}), term("a", "New York", {"new york"})},
         "new york, york", "New York, York", {{{0, 8}, {0, 8}}, {{10, 14}, {10, 14}}}},
        {"already correct text is left", {term("a", "iOS", {"ios"})}, "iOS ios", "iOS iOS", {{{4, 7}, {4, 7}}}},
        {"a ligature takes its whole character", {term("a", "FIX", {"fix"})}, "\xEF\xAC\x81x", "FIX",
         {{{0, 2}, {0, 3}}}},
        {"ranges after a change are measured in the output", {term("a", "Kubernetes", {"k8s"})}, "k8s and k8s",
         "Kubernetes and Kubernetes", {{{0, 3}, {0, 10}}, {{8, 11}, {15, 25}}}},
        {"astral characters count two", {term("a", "Kube", {"kube"})}, "\xF0\x9F\x98\x80 kube", "\xF0\x9F\x98\x80 Kube",
         {{{3, 7}, {3, 7}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminologyApplication applied = TerminologyApplier(c.entries).apply(c.input);
        EXPECT_EQ(applied.source, c.input);
        EXPECT_EQ(applied.text, c.output);
        ASSERT_EQ(applied.replacements.size(), c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(applied.replacements[i].sourceUTF16Range, c.ranges[i].first) << i;
            EXPECT_EQ(applied.replacements[i].correctedUTF16Range, c.ranges[i].second) << i;
        }
    }
}

TEST(TerminologyApplier, TiesGoToTheSmallerEntryUnlessItIsAlreadyWritten)
{
    const std::vector<TerminologyEntry> entries {term("B", "Postgres", {"postgress"}), term("A", "PostgreSQL", {"postgress"})};
    const TerminologyApplier applier(entries);
    const auto first = applier.apply("postgress");
    EXPECT_EQ(first.text, "PostgreSQL");
    ASSERT_EQ(first.replacements.size(), 1U);
    EXPECT_EQ(first.replacements[0].entryID, "A");
    EXPECT_EQ(first.replacements[0].variantID, "A-v0");
    EXPECT_EQ(first.replacements[0].sourceText, "postgress");

    const std::vector<TerminologyEntry> same {term("B", "Postgres", {"postgres"}), term("A", "postgres", {"postgres"})};
    const auto written = TerminologyApplier(same).apply("postgres");
    EXPECT_EQ(written.text, "Postgres");  // "A" would write what is already there
    ASSERT_EQ(written.replacements.size(), 1U);
    EXPECT_EQ(written.replacements[0].entryID, "B");
}

TEST(TerminologyTranscriptProcessor, CorrectsTurnsAndKeepsAnUntouchedTranscriptByteForByte)
{
    const std::vector<TerminologyEntry> entries {term("E1", "Kubernetes", {"cooper netties"}), term("E2", "iOS", {"ios"})};

    const std::string untouched = "[0:05]  Me: nothing here\r\n\n[01:10] You: still nothing";
    const auto same = TerminologyTranscriptProcessor::apply(untouched, entries);
    EXPECT_EQ(same.transcript, untouched);
    EXPECT_EQ(same.turns.size(), 2U);
    EXPECT_TRUE(same.correctionRows("M", {}).empty());

    const auto processed =
        TerminologyTranscriptProcessor::apply("[0:05]  Me: cooper netties on ios\nplain line", entries);
    EXPECT_EQ(processed.transcript, "[00:05] Me: Kubernetes on iOS\n[00:00] plain line");
    ASSERT_EQ(processed.turns.size(), 2U);
    EXPECT_EQ(processed.turns[0].rawText, "cooper netties on ios");

    const jsonenc::Timestamp at {std::chrono::milliseconds(1'700'000'000'000)};
    const auto rows = processed.correctionRows("M1", at);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_NE(rows[0].id, rows[1].id);
    EXPECT_EQ(rows[0].id.size(), 36U);
    for (const auto& row : rows) {
        EXPECT_EQ(row.meetingID, "M1");
        EXPECT_EQ(row.turnIndex, 0);
        EXPECT_EQ(row.origin, TranscriptCorrectionOrigin::terminology);
        EXPECT_EQ(row.createdAt, at);
    }
    EXPECT_EQ(rows[1].terminologyEntryID, "E2");
    EXPECT_EQ(rows[1].originalText, "ios");
    EXPECT_EQ(rows[1].sourceUTF16Start, 18);
    EXPECT_EQ(rows[1].correctedUTF16Start, 14);  // measured in the corrected text
    EXPECT_EQ(rows[1].correctedUTF16Length, 3);
}

TEST(TerminologyTranscriptProcessor, AnEmptyTranscriptHasNoTurns)
{
    const auto processed = TerminologyTranscriptProcessor::apply(" \n\n", std::vector<TerminologyEntry> {});
    EXPECT_EQ(processed.transcript, " \n\n");
    EXPECT_TRUE(processed.turns.empty());
}

}  // namespace
