#include "Support/Digest.h"
#include "Support/Logging.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(LogLine, EventThenFieldsWithPrivateValuesRedacted)
{
    const std::string person = "Ada Lovelace";
    const QString line = logging::Line("speaker_renamed")
                             .field("meeting", "M-1")
                             .field("turns", 12)
                             .field("name", logging::Private{person})
                             .field("stale", true)
                             .note("— summary marked stale");
    EXPECT_EQ(line, QStringLiteral("speaker_renamed meeting=M-1 turns=12 name=<private> stale=true — summary marked stale"));
    EXPECT_FALSE(line.contains(QStringLiteral("Ada")));
}

TEST(LogLine, NumbersIgnoreTheProcessLocale)
{
    // A locale with a decimal comma must not leak into log lines.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const QString line = logging::Line("timing").field("seconds", 1.5).field("bytes", std::int64_t{-3});
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(line, QStringLiteral("timing seconds=1.5 bytes=-3"));
}

TEST(Digest, Sha256HexAndPrefix)
{
    struct Case {
        std::string text;
        std::string hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(digest::sha256Hex(c.text), c.hex);
        EXPECT_EQ(digest::sha256Prefix(c.text), c.hex.substr(0, 8));
        EXPECT_EQ(digest::sha256Prefix(c.text, 12), c.hex.substr(0, 12));
    }
}

}  // namespace
