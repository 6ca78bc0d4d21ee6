#include "Settings/Store/RemoteProcessingGate.h"
#include "Settings/Store/SettingsFile.h"

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Gate = RemoteProcessingGate;
using Kind = Gate::Destination::Kind;
using Verdict = Gate::Verdict;

TEST(RemoteProcessingGate, ClassifiesEndpointsByTheirParsedHost)
{
    const struct {
        std::string endpoint;
        Gate::Destination expected;
    } cases[] = {
        // On this machine: no acceptance needed, whatever the scheme.
        {"http://localhost", {Kind::local, {}}},
        {"http://LOCALHOST:11434/v1", {Kind::local, {}}},
        {"http://127.0.0.1:11434/v1", {Kind::local, {}}},
        {"http://127.0.0.1:1", {Kind::local, {}}},
        {"https://127.255.255.254/v1", {Kind::local, {}}},
        {"http://[::1]:11434/v1", {Kind::local, {}}},
        {"http://127.000.000.001/v1", {Kind::local, {}}},  // octal 000 and 001: still 127.0.0.1
        {"http://0177.0.0.1/v1", {Kind::local, {}}},       // octal 0177 is 127
        {" \thttp://localhost:11434/v1\t ", {Kind::local, {}}},
        {"http://user:secret@localhost/v1?x=1#top", {Kind::local, {}}},
        // Every spelling the resolver reads as loopback is local, as it is to the model hub.
        {"http://127.1/v1", {Kind::local, {}}},
        {"http://0x7f.1/v1", {Kind::local, {}}},
        {"http://2130706433:11434/v1", {Kind::local, {}}},
        {"http://127.0.0/v1", {Kind::local, {}}},
        {"http://[0:0:0:0:0:0:0:1]/v1", {Kind::local, {}}},
        {"http://127.0.0.1./v1", {Kind::cleartextRemote, "127.0.0.1."}},
        // A leading 0 is octal to the resolver: these go to 87.0.0.1 and 87.0.87.0.
        {"http://0127.0.0.1:11434/v1", {Kind::cleartextRemote, "0127.0.0.1"}},
        {"http://0127.0.0127.0/v1", {Kind::cleartextRemote, "0127.0.0127.0"}},
        {"http://127.0.0.08/v1", {Kind::cleartextRemote, "127.0.0.08"}},  // not octal: a name to look up
        {"http://127.0.0.256/v1", {Kind::cleartextRemote, "127.0.0.256"}},
        {"http://127.+0.0.1/v1", {Kind::cleartextRemote, "127.+0.0.1"}},
        {"http://0.0.0.0:11434", {Kind::cleartextRemote, "0.0.0.0"}},
        {"http://localhost./v1", {Kind::cleartextRemote, "localhost."}},
        {"http://192.168.1.10:11434/v1", {Kind::cleartextRemote, "192.168.1.10"}},
        // Elsewhere over HTTPS: the normalised destination an acceptance must match.
        {"https://192.168.1.10/v1", {Kind::remote, "https://192.168.1.10:443/v1"}},
        {"HTTPS://API.Example.COM/v1/", {Kind::remote, "https://api.example.com:443/v1"}},
        {"https://api.example.com:8443//", {Kind::remote, "https://api.example.com:8443"}},
        {"https://api.example.com:/v1", {Kind::remote, "https://api.example.com:443/v1"}},
        {"https://[2001:DB8::1]/v1", {Kind::remote, "https://[2001:db8::1]:443/v1"}},
        {"https://api.example.com/v1?key=abc#frag", {Kind::remote, "https://api.example.com:443/v1"}},
        // Nothing a client could be pointed at.
        {"", {Kind::unparseable, {}}},
        {"   ", {Kind::unparseable, {}}},
        {"ftp://example.com/v1", {Kind::unparseable, {}}},
        {"example.com", {Kind::unparseable, {}}},
        {"localhost:11434", {Kind::unparseable, {}}},
        {"http:example.com", {Kind::unparseable, {}}},
        {"https://", {Kind::unparseable, {}}},
        {"https://:443/v1", {Kind::unparseable, {}}},
        {"https://api.example.com:99999/v1", {Kind::unparseable, {}}},
        {"https://api.example.com:44x/v1", {Kind::unparseable, {}}},
        {"https://exa mple.com/v1", {Kind::unparseable, {}}},
        {"https://api.example.com/v1\n", {Kind::unparseable, {}}},  // line breaks are not trimmed
        {"https://%6Cocalhost/v1", {Kind::unparseable, {}}},
        {"https://api.example.com/v%zz", {Kind::unparseable, {}}},
        {"https://[::1/v1", {Kind::unparseable, {}}},
        {"https://[::1]x/v1", {Kind::unparseable, {}}},
        {"https://ex\xc3\xa4mple.com/v1", {Kind::unparseable, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("endpoint \"" + c.endpoint + "\"");
        EXPECT_EQ(Gate::classify(c.endpoint), c.expected);
    }
}

TEST(RemoteProcessingGate, ParsesIntoLowerCaseHostDefaultPortAndTrimmedPath)
{
    EXPECT_EQ(Gate::parse("Http://[::1]"), (Gate::Parts{"http", "::1", 80, ""}));
    EXPECT_EQ(Gate::parse("https://h.example/a/b///"), (Gate::Parts{"https", "h.example", 443, "/a/b"}));
    EXPECT_EQ(Gate::parse("https://h.example:0/"), (Gate::Parts{"https", "h.example", 0, ""}));
    EXPECT_EQ(Gate::normalize({"http", "::1", 80, ""}), "http://[::1]:80");
}

RemoteProcessingAcceptance acceptance(RemoteRole role, RemoteProviderKind kind, std::optional<std::string> destination,
                                      int schema = 1, int copy = 1)
{
    return {role, kind, std::move(destination), schema, copy, testTime(1'700'000'000'000), "2.0"};
}

TEST(RemoteProcessingGate, VerdictNeedsTheSameRoleKindDestinationAndVersions)
{
    const auto summary = RemoteRole::summaryGeneration;
    const auto openAI = RemoteProviderKind::openAICompatible;
    const std::string destination = "https://api.example.com:443/v1";
    const struct {
        const char* name;
        RemoteRole role;
        RemoteProviderKind kind;
        std::optional<std::string> endpoint;
        std::optional<RemoteProcessingAcceptance> acceptance;
        Verdict expected;
    } cases[] = {
        {"local needs nothing", summary, openAI, "http://localhost:11434/v1", std::nullopt, Verdict::allowed},
        {"loopback v6 needs nothing", summary, openAI, "http://[::1]:8080", std::nullopt, Verdict::allowed},
        {"cleartext elsewhere", summary, openAI, "http://10.0.0.2/v1", std::nullopt, Verdict::blockedCleartext},
        {"cleartext even when accepted", summary, openAI, "http://api.example.com/v1",
         acceptance(summary, openAI, "http://api.example.com:80/v1"), Verdict::blockedCleartext},
        {"no endpoint", summary, openAI, std::nullopt, std::nullopt, Verdict::blockedUnparseable},
        {"unparseable", summary, openAI, "api.example.com", std::nullopt, Verdict::blockedUnparseable},
        {"remote without acceptance", summary, openAI, "https://api.example.com/v1", std::nullopt,
         Verdict::needsAcceptance},
        {"accepted", summary, openAI, "https://api.example.com/v1", acceptance(summary, openAI, destination),
         Verdict::allowed},
        {"accepted, written differently", summary, openAI, "HTTPS://Api.Example.com:443/v1/",
         acceptance(summary, openAI, destination), Verdict::allowed},
        {"another path", summary, openAI, "https://api.example.com/v2", acceptance(summary, openAI, destination),
         Verdict::needsAcceptance},
        {"another port", summary, openAI, "https://api.example.com:8443/v1", acceptance(summary, openAI, destination),
         Verdict::needsAcceptance},
        {"another role", RemoteRole::askAnswers, openAI, "https://api.example.com/v1",
         acceptance(summary, openAI, destination), Verdict::needsAcceptance},
        {"copy version 0", summary, openAI, "https://api.example.com/v1", acceptance(summary, openAI, destination, 1, 0),
         Verdict::needsAcceptance},
        {"schema version 0", summary, openAI, "https://api.example.com/v1",
         acceptance(summary, openAI, destination, 0, 1), Verdict::needsAcceptance},
        {"endpoint acceptance without destination", summary, openAI, "https://api.example.com/v1",
         acceptance(summary, openAI, std::nullopt), Verdict::needsAcceptance},
        {"command-line tool accepted", summary, RemoteProviderKind::claudeCLI, std::nullopt,
         acceptance(summary, RemoteProviderKind::claudeCLI, std::nullopt), Verdict::allowed},
        {"the tool's endpoint is not looked at", summary, RemoteProviderKind::codex, "nonsense",
         acceptance(summary, RemoteProviderKind::codex, std::nullopt), Verdict::allowed},
        {"claude's acceptance for codex", summary, RemoteProviderKind::codex, std::nullopt,
         acceptance(summary, RemoteProviderKind::claudeCLI, std::nullopt), Verdict::needsAcceptance},
        {"a tool acceptance with a destination", summary, RemoteProviderKind::claudeCLI, std::nullopt,
         acceptance(summary, RemoteProviderKind::claudeCLI, destination), Verdict::needsAcceptance},
        {"a tool acceptance with copy version 0", summary, RemoteProviderKind::claudeCLI, std::nullopt,
         acceptance(summary, RemoteProviderKind::claudeCLI, std::nullopt, 1, 0), Verdict::needsAcceptance},
        {"a tool without acceptance", summary, RemoteProviderKind::claudeCLI, std::nullopt, std::nullopt,
         Verdict::needsAcceptance},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string_view> endpoint =
            c.endpoint ? std::optional<std::string_view>(*c.endpoint) : std::nullopt;
        EXPECT_EQ(Gate::verdict(c.role, c.kind, endpoint, c.acceptance), c.expected);
    }
}

TEST(RemoteProcessingConsent, AConfirmedEndpointStoresItsNormalisedDestination)
{
    const auto endpoint = RemoteProcessingAcceptance::confirmed(
        RemoteRole::askIndexing, RemoteProviderKind::openAICompatible, "https://Emb.Example.com/v1/", testTime(5), "2.0");
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->destination, "https://emb.example.com:443/v1");
    EXPECT_EQ(endpoint->copyVersion, 1);
    EXPECT_EQ(endpoint->payloadSchemaVersion, 1);
    EXPECT_FALSE(RemoteProcessingAcceptance::confirmed(RemoteRole::askIndexing, RemoteProviderKind::openAICompatible,
                                                       "not a url", testTime(5), "2.0"))
        << "nothing is stored for an endpoint that does not parse";
    const auto tool = RemoteProcessingAcceptance::confirmed(RemoteRole::summaryGeneration, RemoteProviderKind::codex,
                                                            "ignored", testTime(5), "2.0");
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->destination, std::nullopt);
}

TEST(RemoteProcessingConsent, AcceptancesEncodeAsJsonWithReferenceDateSeconds)
{
    const RemoteProcessingAcceptance full{RemoteRole::askAnswers, RemoteProviderKind::openAICompatible,
                                          "https://a.example:443/v1", 1, 2, testTime(978'307'200'500), "2.0"};
    const auto encoded = nlohmann::json::parse(full.encodeJson());
    EXPECT_EQ(encoded, nlohmann::json({{"role", "askAnswers"},
                                       {"providerKind", "openAICompatible"},
                                       {"destination", "https://a.example:443/v1"},
                                       {"payloadSchemaVersion", 1},
                                       {"copyVersion", 2},
                                       {"acceptedAt", 0.5},
                                       {"acceptedAppVersion", "2.0"}}));
    EXPECT_EQ(RemoteProcessingAcceptance::decodeJson(full.encodeJson()), full);

    RemoteProcessingAcceptance bare = full;
    bare.destination.reset();
    bare.acceptedAppVersion.reset();
    const auto bareJson = nlohmann::json::parse(bare.encodeJson());
    EXPECT_FALSE(bareJson.contains("destination"));
    EXPECT_FALSE(bareJson.contains("acceptedAppVersion"));
    EXPECT_EQ(RemoteProcessingAcceptance::decodeJson(bare.encodeJson()), bare);

    const char* unreadable[] = {
        R"({"providerKind":"codex","payloadSchemaVersion":1,"copyVersion":1,"acceptedAt":1})",
        R"({"role":"askAnswers","providerKind":"openai","payloadSchemaVersion":1,"copyVersion":1,"acceptedAt":1})",
        R"({"role":"askAnswers","providerKind":"codex","copyVersion":1,"acceptedAt":1})",
        R"({"role":"askAnswers","providerKind":"codex","payloadSchemaVersion":1.5,"copyVersion":1,"acceptedAt":1})",
        R"({"role":"askAnswers","providerKind":"codex","payloadSchemaVersion":1,"copyVersion":1,"acceptedAt":"now"})",
        R"({"role":"askAnswers","providerKind":"codex","payloadSchemaVersion":1,"copyVersion":1,"acceptedAt":1,"destination":5})",
        R"([1])",
        "{",
    };
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RemoteProcessingAcceptance::decodeJson(text), std::nullopt);
    }
    EXPECT_EQ(RemoteProcessingAcceptance::decodeJson(
                  R"({"role":"askAnswers","providerKind":"codex","payloadSchemaVersion":1.0,"copyVersion":1,"acceptedAt":0,"destination":null})"),
              (RemoteProcessingAcceptance{RemoteRole::askAnswers, RemoteProviderKind::codex, std::nullopt, 1, 1,
                                          testTime(978'307'200'000), std::nullopt}));
}

TEST(RemoteProcessingConsent, ReadsOneEntryPerRoleAndSkipsWhatDoesNotFit)
{
    SettingsFolder folder;
    const auto good = acceptance(RemoteRole::summaryGeneration, RemoteProviderKind::claudeCLI, std::nullopt);
    const auto misplaced = acceptance(RemoteRole::summaryGeneration, RemoteProviderKind::codex, std::nullopt);
    {
        SettingsFile file = folder.openFile();
        file.set("remoteProcessingAcceptance.summaryGeneration", SettingsData{good.encodeJson()});
        file.set("remoteProcessingAcceptance.askAnswers", SettingsData{misplaced.encodeJson()});  // names another role
        file.set("remoteProcessingAcceptance.askIndexing", SettingsData{"{not json"});
        ASSERT_TRUE(file.commit());
    }
    SettingsFile file = folder.openFile();
    const RemoteProcessingConsent consent = RemoteProcessingConsent::read(file);
    EXPECT_EQ(consent.acceptances, (std::map<RemoteRole, RemoteProcessingAcceptance>{{RemoteRole::summaryGeneration, good}}));

    // Persisting writes what is held and removes the rest.
    consent.persist(file);
    EXPECT_TRUE(file.contains("remoteProcessingAcceptance.summaryGeneration"));
    EXPECT_FALSE(file.contains("remoteProcessingAcceptance.askAnswers"));
    EXPECT_FALSE(file.contains("remoteProcessingAcceptance.askIndexing"));
}

}  // namespace
