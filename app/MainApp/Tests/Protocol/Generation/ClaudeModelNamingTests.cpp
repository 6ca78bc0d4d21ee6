// Picker names of Claude model identifiers.
#include "Protocol/Generation/ClaudeModelNaming.h"

#include <gtest/gtest.h>

namespace {

TEST(ClaudeModelNaming, FamilyAndVersionNumbersWithoutTheReleaseDate)
{
    const std::pair<const char*, const char*> cases[] = {
        {"claude-sonnet-4-5-20250929", "Sonnet 4.5"},
        {"claude-3-5-sonnet-20241022", "Sonnet 3.5"},
        {"claude-opus-4-1", "Opus 4.1"},
        {"claude-haiku", "Haiku"},
        {"claude-3-opus-latest", "Opus 3"},               // the word after the family is dropped
        {"claude-opus-4-1234567", "Opus 4.1234567"},      // seven digits are a version number
        {"claude-opus-4-123456789", "Opus 4.123456789"},  // so are nine
        {"claude-OPUS--4", "Opus 4"},                     // empty pieces dropped, family capitalised
        {"  claude-haiku-4-5\t", "Haiku 4.5"},            // blanks do not prevent recognition
        {"claude-sonnet-\u0664", "Sonnet \u0664"},        // numeric is the Unicode property
        {"claude-2", "claude-2"},                         // no family
        {"claude-20250929", "claude-20250929"},
        {" sonnet ", " sonnet "},                         // unrecognised: returned with its blanks
        {"\nclaude-opus-4", "\nclaude-opus-4"},            // a line break is not trimmed
        {"", ""},
    };
    for (const auto& [identifier, name] : cases) {
        SCOPED_TRACE(identifier);
        EXPECT_EQ(ClaudeModelNaming::pretty(identifier), name);
    }
}

}  // namespace
