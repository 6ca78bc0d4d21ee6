#include "Vault/Base64URL.h"
#include "Vault/TransferCode.h"
#include "Vault/TransferEnvelope.h"

#include "TemporaryFolder.h"
#include "VaultTestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TransferCode, GeneratedCodesUseTheAlphabetInFourGroupsOfFive)
{
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        const TransferCode code = TransferCode::generate();
        const std::string_view symbols = code.normalized();
        ASSERT_EQ(symbols.size(), 20u);
        for (const char c : symbols) {
            ASSERT_NE(TransferCode::alphabet.find(c), std::string_view::npos) << c;
            seen.insert(c);
        }
        const std::string grouped = code.grouped();
        ASSERT_EQ(grouped.size(), 23u);
        for (const std::size_t dash : {5u, 11u, 17u}) {
            EXPECT_EQ(grouped[dash], '-');
        }
        EXPECT_EQ(TransferCode::parse(grouped), code);
    }
    EXPECT_EQ(seen.size(), 32u) << "4000 symbols should reach every one of the 32";
    EXPECT_EQ(TransferCode::alphabet, "0123456789ABCDEFGHJKMNPQRSTVWXYZ");
}

TEST(TransferCode, ParsesWhatPeopleTypeAndRefusesTheRest)
{
    const std::string bare = "0123456789ABCDEFGHJK";
    struct Case {
        const char* name;
        std::string typed;
        std::optional<std::string> normalized;
    };
    const Case cases[] = {
        {"bare", bare, bare},
        {"lower case", "0123456789abcdefghjk", bare},
        {"grouped with hyphens", "01234-56789-ABCDE-FGHJK", bare},
        {"spaces and tabs anywhere", " 0123 4567\t89AB CDEF GHJK ", bare},
        {"en and em dashes", "01234\u201356789\u2014ABCDE-FGHJK", bare},
        {"leading and trailing line feeds", "\n01234-56789-ABCDE-FGHJK\n", bare},
        {"I and L read as 1, O as 0", "O1234-56789-ABCDE-FGHJK", bare},
        {"lower i, l and o", "o i l 3456789ABCDEFGHJK", "011" "3456789ABCDEFGHJK"},
        {"19 symbols", "0123456789ABCDEFGHJ", std::nullopt},
        {"21 symbols", "0123456789ABCDEFGHJKM", std::nullopt},
        {"a U", "0123456789ABCDEFGHJU", std::nullopt},
        {"punctuation", "0123456789ABCDEFGHJ!", std::nullopt},
        {"carriage return", "01234-56789-ABCDE-FGHJK\r\n", std::nullopt},
        {"another dash (minus sign)", "01234\u221256789ABCDEFGHJK", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto code = TransferCode::parse(c.typed);
        ASSERT_EQ(code.has_value(), c.normalized.has_value());
        if (code) {
            EXPECT_EQ(code->normalized(), *c.normalized);
        }
    }
}

TEST(Base64URL, EncodesWithoutPaddingAndDecodesStrictly)
{
    const Bytes sixteen = vaulttest::randomBytes(16);
    const std::string text = Base64URL::encode(sixteen);
    EXPECT_EQ(text.size(), 22u);
    EXPECT_EQ(Base64URL::decode(text), sixteen);
    EXPECT_EQ(Base64URL::encode(Bytes{0xfb, 0xff}), "-_8");  // "+/8=" in standard base64

    for (std::size_t size = 0; size < 8; ++size) {
        const Bytes bytes = vaulttest::randomBytes(size, std::uint32_t(size));
        EXPECT_EQ(Base64URL::decode(Base64URL::encode(bytes)), bytes);
    }
    for (const std::string& bad : {text + "==", std::string("AAAAA"), std::string("AB+/"), std::string("AB CD"),
                                  std::string("AAA=")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Base64URL::decode(bad));
    }
}

class Envelopes : public ::testing::Test {
protected:
    nlohmann::json sealedDocument() const
    {
        return nlohmann::json::parse(TransferEnvelope::seal(m_root, m_code));
    }
    std::expected<VaultRootKey, TransferEnvelopeFailure> open(const nlohmann::json& document) const
    {
        return TransferEnvelope::open(document.dump(), m_code);
    }

    const VaultRootKey m_root = vaulttest::keyFromSeed(21);
    const TransferCode m_code = *TransferCode::parse("7K3QW-M9TXB-2ZD4R-H8NVC");
};

TEST_F(Envelopes, RoundTripsUnderTheTypedCode)
{
    const nlohmann::json document = sealedDocument();
    EXPECT_EQ(document["schema"], 1);
    EXPECT_EQ(document["salt"].get<std::string>().size(), 22u);
    EXPECT_EQ(document["box"].get<std::string>().size(), 80u);

    const auto typedLoosely = TransferCode::parse("7k3qw m9txb\u20132zd4r-h8nvc");
    ASSERT_TRUE(typedLoosely);
    EXPECT_EQ(TransferEnvelope::open(document.dump(), *typedLoosely), m_root);

    nlohmann::json extra = document;
    extra["note"] = "ignored";
    EXPECT_EQ(open(extra), m_root);

    const nlohmann::json again = sealedDocument();
    EXPECT_NE(again["salt"], document["salt"]);
    EXPECT_NE(again["box"].get<std::string>().substr(0, 16), document["box"].get<std::string>().substr(0, 16));
}

TEST_F(Envelopes, RefusesDamageAsMalformedAndOtherCodesAsWrong)
{
    const nlohmann::json good = sealedDocument();
    const auto malformed = TransferEnvelopeFailure{TransferEnvelopeFailure::Kind::malformed};
    const auto wrongCode = TransferEnvelopeFailure{TransferEnvelopeFailure::Kind::wrongCode};
    auto changed = [&](const char* key, nlohmann::json value) {
        nlohmann::json copy = good;
        if (value.is_null()) {
            copy.erase(key);
        } else {
            copy[key] = std::move(value);
        }
        return copy;
    };
    std::string box = good["box"];
    std::string flippedBox = box;
    flippedBox[40] = flippedBox[40] == 'A' ? 'B' : 'A';  // still base64url, same length

    struct Case {
        const char* name;
        std::string document;
        TransferEnvelopeFailure failure;
    };
    const Case cases[] = {
        {"not JSON", "not json", malformed},
        {"an array", "[1,2]", malformed},
        {"schema 2", changed("schema", 2).dump(), malformed},
        {"schema as text", changed("schema", "1").dump(), malformed},
        {"no salt", changed("salt", nullptr).dump(), malformed},
        {"salt of 15 bytes", changed("salt", Base64URL::encode(vaulttest::randomBytes(15))).dump(), malformed},
        {"salt with padding", changed("salt", good["salt"].get<std::string>() + "==").dump(), malformed},
        {"box too short", changed("box", Base64URL::encode(vaulttest::randomBytes(27))).dump(), malformed},
        {"box not base64url", changed("box", box.substr(0, 79) + "+").dump(), malformed},
        {"box one character shorter", changed("box", box.substr(0, 79)).dump(), wrongCode},
        {"box with one character changed", changed("box", flippedBox).dump(), wrongCode},
        {"box of 28 bytes", changed("box", Base64URL::encode(vaulttest::randomBytes(28))).dump(), wrongCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = TransferEnvelope::open(c.document, m_code);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.failure);
    }
    EXPECT_EQ(TransferEnvelope::open(good.dump(), TransferCode::generate()).error(), wrongCode);
}

TEST(TransferEnvelopeStore, SavesOwnerOnlyAndReplaces)
{
    TemporaryFolder folder;
    const TransferEnvelopeStore store(folder / "transfer-envelope.json");
    ASSERT_TRUE(store.save("{\"first\":1}"));
    ASSERT_TRUE(store.save("{\"second\":2}"));
    EXPECT_EQ(vaulttest::readText(store.url()), "{\"second\":2}");
    struct stat info {};
    ASSERT_EQ(::stat(store.url().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    const TransferEnvelopeStore nowhere(folder / "missing-folder" / "transfer-envelope.json");
    EXPECT_FALSE(nowhere.save("{}"));
}

}  // namespace
