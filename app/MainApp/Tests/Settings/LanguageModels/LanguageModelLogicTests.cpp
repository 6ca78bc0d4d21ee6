#include "Settings/LanguageModels/AskSettingsLogic.h"
#include "Settings/LanguageModels/AssistantsSettingsWording.h"
#include "Settings/LanguageModels/CommandLineSectionLogic.h"
#include "Settings/LanguageModels/DesktopEntryIcon.h"
#include "Settings/LanguageModels/LanguageModelCopy.h"
#include "Settings/LanguageModels/RemoteProcessingCallout.h"
#include "Settings/Recording/InlineMarkdown.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

using Verdict = RemoteProcessingGate::Verdict;
using Kind = RemoteProcessingCallout::Kind;
using Tone = SettingsStatus::Tone;

namespace {

jsonenc::Timestamp at(std::int64_t ms)
{
    return jsonenc::Timestamp(std::chrono::milliseconds(ms));
}

std::string date(jsonenc::Timestamp t)
{
    return "D" + std::to_string(t.time_since_epoch().count());
}

RemoteProcessingCallout::Subject endpoint(std::string text, RemoteRole role = RemoteRole::summaryGeneration)
{
    return {role, RemoteProviderKind::openAICompatible, std::move(text)};
}

}  // namespace

// --- consent --------------------------------------------------------------------------------

TEST(RemoteProcessingCallout, AnAcceptanceCoversOnlyTheSameNormalisedDestination)
{
    const auto accepted = RemoteProcessingCallout::confirmation(endpoint("https://api.example.org/v1"), at(1), "1.0");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->destination, "https://api.example.org:443/v1");
    const struct {
        const char* endpoint;
        bool covered;
    } cases[] = {
        {"https://api.example.org/v1", true},
        {"  HTTPS://API.Example.ORG:443/v1/  ", true},
        {"https://api.example.org/v1///", true},
        {"https://api.example.org/V1", false},
        {"https://api.example.org:8443/v1", false},
        {"https://api.example.org/v2", false},
        {"http://api.example.org/v1", false},
        {"http://127.0.0.1:11434/v1", false},
        {"api.example.org/v1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteProcessingCallout::covers(*accepted, endpoint(c.endpoint)), c.covered) << c.endpoint;
    }
    // Another tool, another role: never covered.
    EXPECT_FALSE(RemoteProcessingCallout::covers(*accepted, endpoint("https://api.example.org/v1", RemoteRole::askAnswers)));
    EXPECT_FALSE(RemoteProcessingCallout::covers(*accepted, {RemoteRole::summaryGeneration, RemoteProviderKind::claudeCLI, {}}));
}

TEST(RemoteProcessingCallout, FourStatesAndTheConfirmedNoteOnlyForWhatItShows)
{
    const auto stored = RemoteProcessingCallout::confirmation(endpoint("https://api.example.org/v1"), at(5), "1.0");
    const auto make = [&](const RemoteProcessingCallout::Subject& s, Verdict v, const std::optional<RemoteProcessingAcceptance>& a) {
        return RemoteProcessingCallout::make(s, v, RemoteProcessingCallout::hostShown(s.endpoint), a, date);
    };
    EXPECT_EQ(make(endpoint("https://API.example.org/v1/"), Verdict::allowed, stored),
              (RemoteProcessingCallout {Kind::confirmedNote, "Confirmed D5. Meeting data is sent to api.example.org.", false}));
    // Loopback is allowed without consent; an older acceptance for a remote address says nothing here.
    EXPECT_EQ(make(endpoint("http://localhost:11434/v1"), Verdict::allowed, stored).kind, Kind::nothing);
    EXPECT_EQ(make(endpoint("http://localhost:11434/v1"), Verdict::allowed, std::nullopt).kind, Kind::nothing);

    const auto review = make(endpoint("https://other.example.org/v1", RemoteRole::askIndexing), Verdict::needsAcceptance, stored);
    EXPECT_EQ(review.kind, Kind::needsAcceptance);
    EXPECT_TRUE(review.showsReview);
    EXPECT_EQ(review.message, "Indexing is pointed at a server you have not confirmed. Nothing is sent until you review it.");

    const auto cleartext = make(endpoint("http://192.168.1.4/v1"), Verdict::blockedCleartext, stored);
    EXPECT_EQ(cleartext.kind, Kind::blockedCleartext);
    EXPECT_FALSE(cleartext.showsReview);
    EXPECT_TRUE(cleartext.message.starts_with("This address uses plain HTTP, so nothing is sent to it."));

    const auto broken = make(endpoint("example.org:8080"), Verdict::blockedUnparseable, std::nullopt);
    EXPECT_EQ(broken.message, "This is not a complete address, so nothing is sent to it. An address looks like https://llm.example.com/v1.");
    EXPECT_FALSE(broken.showsReview);
    EXPECT_EQ(RemoteProcessingCallout::hostShown("example.org:8080"), "example.org:8080");
    EXPECT_EQ(RemoteProcessingCallout::hostShown("https://[::1]:9/v1"), "::1");

    // Claude Code's acceptance gives Codex no note, and Codex's is its own.
    const RemoteProcessingCallout::Subject claude {RemoteRole::summaryGeneration, RemoteProviderKind::claudeCLI, {}};
    const RemoteProcessingCallout::Subject codex {RemoteRole::summaryGeneration, RemoteProviderKind::codex, {}};
    const auto claudeAccepted = RemoteProcessingCallout::confirmation(claude, at(9), "1.0");
    EXPECT_EQ(make(claude, Verdict::allowed, claudeAccepted).kind, Kind::confirmedNote);
    EXPECT_EQ(make(codex, Verdict::allowed, claudeAccepted).kind, Kind::nothing);
    EXPECT_EQ(RemoteProcessingCallout::reviewButtonID(RemoteRole::askAnswers), "remoteProcessingReview-askAnswers");
    EXPECT_EQ(RemoteProcessingCallout::confirmedNoteID(RemoteRole::askIndexing), "remoteProcessingConfirmed-askIndexing");
}

TEST(RemoteProcessingConsentCopy, TheHostAddsNoMarkupToTheBoldSentence)
{
    EXPECT_EQ(RemoteProcessingConsentCopy::destination(RemoteRole::askAnswers, "llm.example.org"),
              "**This sends meeting data off this computer to llm\\.example\\.org** to answer your questions.");
    // A host that would close the bold early or open a link stays literal text inside the bold.
    const std::string html = InlineMarkdown::rendered(RemoteProcessingConsentCopy::destination(RemoteRole::summaryGeneration, "a**[x](y)"));
    EXPECT_EQ(html, "<b>This sends meeting data off this computer to a**[x](y)</b> to write your summaries.");
    const auto paragraphs = RemoteProcessingConsentCopy::paragraphs(RemoteRole::askIndexing, "h");
    ASSERT_EQ(paragraphs.size(), 5u);
    EXPECT_EQ(paragraphs[3], "Tallyhollow does not control how that provider stores or uses what it receives. Read their terms "
                             "and privacy policy before you continue.");
    EXPECT_EQ(&RemoteProcessingConsentCopy::withdrawal(), &RemoteProcessingConsentCopy::withdrawal());
    EXPECT_EQ(RemoteProcessingConsentCopy::unconfirmedServer(RemoteRole::summaryGeneration),
              "Summaries are pointed at a server you have not confirmed.");
}

TEST(AssistantAccessConsentCopy, BoldLeadsAndTheProductNameIsComposed)
{
    const auto paragraphs = AssistantAccessConsentCopy::paragraphs();
    ASSERT_EQ(paragraphs.size(), 4u);
    for (int i : {0, 1}) {
        const std::string html = InlineMarkdown::rendered(paragraphs[i]);
        EXPECT_TRUE(html.starts_with("<b>")) << html;
        EXPECT_EQ(html.find("**"), std::string::npos);
    }
    EXPECT_EQ(paragraphs[2], "Only programs running on this computer, under your account, can connect. Tallyhollow itself still "
                             "sends nothing anywhere.");
}

TEST(AssistantsSettingsCopy, SetupMessageEndsWithTheBridgePathUnchanged)
{
    const std::string path = "/opt/Tally hollow/bin/tallyhollow-mcp";
    EXPECT_EQ(AssistantsSettingsCopy::setupMessage(path),
              "Read https://tallyhollow.com/agent/install.md and follow it to connect to my meetings. The Tallyhollow connector "
              "on this computer:\n" + path);
    EXPECT_EQ(AssistantsSettingsCopy::bridgeMissing(),
              "The connector ships beside the installed app. Start the installed Tallyhollow to get the setup message.");
}

// --- AI Assistants wording ------------------------------------------------------------------

TEST(AssistantsSettingsWording, ConnectionStatusTable)
{
    using K = AssistantRowStatus::Kind;
    using H = AssistantHost;
    using A = AssistantAction;
    const struct {
        AssistantRowStatus status;
        AssistantFamily family;
        SettingsStatus expected;
    } cases[] = {
        {AssistantRowStatus::forHost(K::connectedOnly, H::claudeDesktop), AssistantFamily::claude, {"Connected in Claude Desktop only", Tone::ready, ""}},
        {AssistantRowStatus::forHost(K::turnedOffInApp, H::claudeDesktop), AssistantFamily::claude, {"Turned off in Claude Desktop", Tone::neutral, "circle"}},
        {AssistantRowStatus::forHost(K::conflict, H::claudeCode), AssistantFamily::claude, {"Claude Code points to another connector", Tone::attention, ""}},
        {AssistantRowStatus::forHost(K::conflict, H::codex), AssistantFamily::codex, {"Codex points to another connector", Tone::attention, ""}},
        {AssistantRowStatus::forAction(K::working, A::connect), AssistantFamily::claude, {"Connecting…", Tone::inProgress, ""}},
        {AssistantRowStatus::forAction(K::working, A::remove), AssistantFamily::claude, {"Removing…", Tone::inProgress, ""}},
        {AssistantRowStatus::forAction(K::working, A::replace), AssistantFamily::claude, {"Replacing…", Tone::inProgress, ""}},
        {AssistantRowStatus::forAction(K::working, A::manageInApp), AssistantFamily::claude, {"Removing…", Tone::inProgress, ""}},
        {AssistantRowStatus::forAction(K::failed, A::connect), AssistantFamily::codex, {"Couldn't connect. Try again.", Tone::failed, ""}},
        {AssistantRowStatus::forAction(K::failed, A::remove), AssistantFamily::codex, {"Couldn't remove it. Try again.", Tone::failed, ""}},
        {AssistantRowStatus::forAction(K::failed, A::replace), AssistantFamily::codex, {"Couldn't replace it. Try again.", Tone::failed, ""}},
        {AssistantRowStatus::forAction(K::failed, A::manageInApp), AssistantFamily::claude, {"Couldn't remove it. Try again.", Tone::failed, ""}},
        {AssistantRowStatus::of(K::checking), AssistantFamily::claude, {"Checking…", Tone::inProgress, ""}},
        {AssistantRowStatus::of(K::notConnected), AssistantFamily::claude, {"Not connected", Tone::neutral, "circle"}},
        {AssistantRowStatus::of(K::connected), AssistantFamily::codex, {"Connected", Tone::ready, ""}},
        {AssistantRowStatus::of(K::restartPending), AssistantFamily::codex, {"Restart ChatGPT to finish", Tone::neutral, "info.circle"}},
        {AssistantRowStatus::of(K::restartPending), AssistantFamily::claude, {"Restart Claude to finish", Tone::neutral, "info.circle"}},
        {AssistantRowStatus::of(K::finishInApp), AssistantFamily::claude, {"Finish installing in Claude", Tone::neutral, "info.circle"}},
        {AssistantRowStatus::of(K::unreadable), AssistantFamily::claude, {"Couldn't read its settings", Tone::attention, ""}},
        {AssistantRowStatus::of(K::notInApplications), AssistantFamily::claude, {"Install Tallyhollow to connect", Tone::neutral, "circle"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AssistantsSettingsWording::connectionStatus(c.status, c.family), c.expected) << c.expected.message;
    }
}

TEST(AssistantsSettingsWording, AccessStatusFollowsConsentServerAndTokenFailure)
{
    using S = LoopbackServerState;
    EXPECT_EQ(AssistantsSettingsWording::accessStatus(false, S::ready(9877), false),
              (SettingsStatus {"Off. No assistant can access your meetings.", Tone::neutral, "circle"}));
    EXPECT_EQ(AssistantsSettingsWording::accessStatus(true, S {}, false).message, "Starting…");
    EXPECT_EQ(AssistantsSettingsWording::accessStatus(true, S {S::Kind::starting, 0}, false).tone, Tone::inProgress);
    EXPECT_EQ(AssistantsSettingsWording::accessStatus(true, S::ready(1), false).message,
              "On. Assistants can connect while Tallyhollow is open.");
    const std::string failed = "On, but assistants cannot connect right now. Turn this off and on to try again.";
    EXPECT_EQ(AssistantsSettingsWording::accessStatus(true, S {S::Kind::failed, 0}, false).message, failed);
    EXPECT_EQ(AssistantsSettingsWording::accessStatus(true, S {}, true), (SettingsStatus {failed, Tone::attention, ""}));
}

TEST(AssistantsSettingsWording, ATakenPortNamesItsHolderWhenKnown)
{
    using S = LoopbackServerState;
    struct Case { S server; bool controllerFailed; std::string message; };
    const Case cases[] = {
        {S::portTaken(9877, PortHolder {4242, "Tallyhollow"}), false,
         "On, but another program (Tallyhollow, process 4242) holds port 9877, so assistants cannot connect. "
         "Quit it, then turn this off and on."},
        {S::portTaken(9877), false,
         "On, but another program holds port 9877, so assistants cannot connect. Quit it, then turn this off and on."},
        // The token file failing is ours to fix, whatever holds the port.
        {S::portTaken(9877), true, "On, but assistants cannot connect right now. Turn this off and on to try again."},
    };
    for (const Case& c : cases) {
        const auto status = AssistantsSettingsWording::accessStatus(true, c.server, c.controllerFailed);
        EXPECT_EQ(status, (SettingsStatus {c.message, Tone::attention, ""}));
    }
}

TEST(AssistantsSettingsWording, ConnectSheetShowsEachHostOnceInFamilyOrderWithCommandsAsDisplayed)
{
    const std::string bridge = "/home/a b/tallyhollow-mcp";
    HostEntries entries {{AssistantHost::claudeDesktop, HostEntry::of(HostEntry::Kind::absent)},
                         {AssistantHost::claudeCode, HostEntry::other("npx 'other' --x")}};
    HostExecutables executables {{AssistantHost::claudeDesktop, "/usr/share/applications/claude.desktop"},
                                 {AssistantHost::claudeCode, "/usr/bin/claude"}};
    const auto plan = AssistantPlan::make(AssistantFamily::claude, entries, executables, bridge);
    ASSERT_TRUE(plan);
    const auto sheet = AssistantsSettingsWording::connectSheet(*plan);
    EXPECT_EQ(sheet.title, "Replace the Connector in Claude Code?");
    EXPECT_EQ(sheet.confirmTitle, "Replace");
    ASSERT_EQ(sheet.blocks.size(), 2u);
    EXPECT_EQ(sheet.blocks[0].host, AssistantHost::claudeDesktop);
    EXPECT_EQ(sheet.blocks[0].items[1], (AssistantsSettingsWording::ConnectSheet::Block::Item {"'/home/a b/tallyhollow-mcp'", true}));
    const auto& code = sheet.blocks[1].items;
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code[0].text, "Claude Code now starts another connector:");
    EXPECT_EQ(code[1], (AssistantsSettingsWording::ConnectSheet::Block::Item {"npx 'other' --x", true}));
    EXPECT_EQ(code[2].text, "Tallyhollow will replace it by running:");
    EXPECT_EQ(code[3].text, "/usr/bin/claude mcp remove --scope user tallyhollow");
    EXPECT_EQ(code[4].text, "/usr/bin/claude mcp add --transport stdio --scope user tallyhollow -- '/home/a b/tallyhollow-mcp'");
    EXPECT_EQ(code[5].text, "Claude Code then starts the Tallyhollow connector on this computer when it needs your meetings. Like any "
                            "program you run, it has your account's permissions.");

    // Claude Desktop already connected: only Claude Code, and the title names the family.
    entries[AssistantHost::claudeDesktop] = HostEntry::of(HostEntry::Kind::ours);
    entries[AssistantHost::claudeCode] = HostEntry::of(HostEntry::Kind::absent);
    const auto connect = AssistantsSettingsWording::connectSheet(*AssistantPlan::make(AssistantFamily::claude, entries, executables, bridge));
    EXPECT_EQ(connect.title, "Connect Claude?");
    EXPECT_EQ(connect.confirmTitle, "Connect");
    ASSERT_EQ(connect.blocks.size(), 1u);
    EXPECT_EQ(connect.blocks[0].items[0].text, "Tallyhollow will run this command to add itself to Claude Code for your account:");
}

// --- command-line sections ------------------------------------------------------------------

namespace {

ClaudeCodeProbeResult claudeIdentified(std::string path, bool effort, ClaudeCodeSignIn signIn, std::vector<ClaudeCodeModel> models)
{
    ClaudeCodeInstallation installation {path, "2.1.0", {}, signIn, std::move(models), false};
    installation.capabilities.supportsEffort = effort;
    return {{ClaudeCodeProbeOutcome::Kind::identified, {}, installation}, {}, {}};
}

CodexProbeResult codexIdentified(std::vector<CodexModel> models, CodexSignIn signIn = CodexSignIn::signedIn(""))
{
    return {CodexProbeOutcome::identified({"/usr/bin/codex", "0.50.0", std::move(signIn), std::move(models)}), {}, {}};
}

}  // namespace

TEST(CommandLineSections, StatusRowsForEveryOutcomeAndSignIn)
{
    using CL = ClaudeCodeProbeOutcome::Kind;
    EXPECT_EQ(CommandLineSectionLogic::status(ClaudeCodeProbeResult::probing()).message, "Checking this computer");
    EXPECT_EQ(CommandLineSectionLogic::status(ClaudeCodeProbeResult {{CL::notFound, {}, {}}, {}, {}}),
              (SettingsStatus {"Nothing found in the usual places. Install Claude Code, or choose the file yourself", Tone::failed, ""}));
    EXPECT_EQ(CommandLineSectionLogic::status(ClaudeCodeProbeResult {{CL::notClaudeCode, "/x", {}}, {}, {}}),
              (SettingsStatus {"That file did not identify itself as Claude Code", Tone::attention, ""}));
    EXPECT_EQ(CommandLineSectionLogic::status(claudeIdentified("/c", true, ClaudeCodeSignIn::signedIn, {})),
              (SettingsStatus {"Claude Code 2.1.0, signed in", Tone::ready, ""}));
    EXPECT_EQ(CommandLineSectionLogic::status(claudeIdentified("/c", true, ClaudeCodeSignIn::signedOut, {})),
              (SettingsStatus {"Claude Code 2.1.0, not signed in. Run claude in a terminal to sign in", Tone::attention, ""}));
    EXPECT_EQ(CommandLineSectionLogic::status(claudeIdentified("/c", true, ClaudeCodeSignIn::unknown, {})),
              (SettingsStatus {"Claude Code 2.1.0, sign-in state unknown", Tone::neutral, "questionmark.circle"}));
    auto desktop = claudeIdentified("/c", true, ClaudeCodeSignIn::signedOut, {});
    desktop.outcome.installation->isDesktopManaged = true;
    EXPECT_EQ(CommandLineSectionLogic::status(desktop).message,
              "Claude Desktop's included CLI is not signed in for command-line use. Sign in to the standalone Claude Code CLI in a terminal");

    EXPECT_EQ(CommandLineSectionLogic::status(CodexProbeResult::probing()).tone, Tone::inProgress);
    EXPECT_EQ(CommandLineSectionLogic::status(CodexProbeResult {CodexProbeOutcome::of(CodexProbeOutcome::Kind::notFound), {}, {}}).message,
              "Nothing found in the usual places. Install Codex, or choose the file yourself");
    EXPECT_EQ(CommandLineSectionLogic::status(CodexProbeResult {CodexProbeOutcome::notCodex("/x"), {}, {}}).message,
              "That file did not identify itself as Codex");
    EXPECT_EQ(CommandLineSectionLogic::status(codexIdentified({}, CodexSignIn::signedIn("ChatGPT"))).message,
              "Codex 0.50.0, signed in with ChatGPT");
    EXPECT_EQ(CommandLineSectionLogic::status(codexIdentified({}, CodexSignIn::signedIn(""))).message, "Codex 0.50.0, signed in");
    EXPECT_EQ(CommandLineSectionLogic::status(codexIdentified({}, CodexSignIn::of(CodexSignIn::Kind::signedOut))),
              (SettingsStatus {"Codex 0.50.0, not signed in. Run codex login in a terminal", Tone::attention, ""}));
    EXPECT_EQ(CommandLineSectionLogic::status(codexIdentified({}, CodexSignIn::of(CodexSignIn::Kind::unknown))).symbol,
              "questionmark.circle");
}

TEST(CommandLineSections, ExecutableOptionsAreSortedByPathAndCarryTheSavedValue)
{
    const std::filesystem::path home = "/home/u";
    ClaudeCodeProbeResult result = claudeIdentified("/usr/local/bin/claude", true, ClaudeCodeSignIn::signedIn, {});
    result.candidates = {
        {{"/usr/local/bin/claude", "2.1.0"}, ClaudeCodeSignIn::signedIn, false},
        {{"/opt/homebrew/bin/claude", "2.0.1"}, ClaudeCodeSignIn::signedIn, false},
        {{"/Users/u/.nvm/versions/node/v22/bin/claude", "1.9.0"}, ClaudeCodeSignIn::signedIn, false},
    };
    const auto options = CommandLineSectionLogic::binaryOptions(result, "/home/u/tools/my claude", home);
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[0], (AssistantBinaryOption {"/Users/u/.nvm/versions/node/v22/bin/claude", "1.9.0 \u00B7 nvm"}));
    EXPECT_EQ(options[1].path, "/home/u/tools/my claude");
    EXPECT_EQ(options[1].label, "~/tools/my claude");
    EXPECT_EQ(options[2], (AssistantBinaryOption {"/opt/homebrew/bin/claude", "2.0.1 \u00B7 Homebrew"}));
    EXPECT_EQ(options[3], (AssistantBinaryOption {"/usr/local/bin/claude", "2.1.0 \u00B7 usr/local"}));

    EXPECT_TRUE(CommandLineSectionLogic::binaryOptions(ClaudeCodeProbeResult::probing(), "/x", home).empty());
    const ClaudeCodeProbeResult nothing {{ClaudeCodeProbeOutcome::Kind::notFound, {}, {}}, {}, {}};
    EXPECT_EQ(CommandLineSectionLogic::binaryOptions(nothing, "claude", home), (std::vector<AssistantBinaryOption> {{"claude", "claude"}}));
}

TEST(CommandLineSections, ModelOptionsPutTheMissingSavedModelFirstOrSecond)
{
    using CommandLineSectionLogic::ModelOption;
    const auto claude = claudeIdentified("/c", true, ClaudeCodeSignIn::signedIn,
                                         {{"sonnet", "claude-sonnet-4-5-20250929"}, {"haiku", "claude-haiku-7-2-20260101"}});
    EXPECT_EQ(CommandLineSectionLogic::modelOptions(claude, "opus"),
              (std::vector<ModelOption> {{"opus", "opus (not in this version)"}, {"sonnet", "Sonnet 4.5"}, {"haiku", "Haiku 7.2"}}));
    EXPECT_EQ(CommandLineSectionLogic::modelOptions(claude, "haiku").size(), 2u);
    const ClaudeCodeProbeResult nothing {{ClaudeCodeProbeOutcome::Kind::notFound, {}, {}}, {}, {}};
    EXPECT_EQ(CommandLineSectionLogic::modelOptions(nothing, "sonnet"), (std::vector<ModelOption> {{"sonnet", "sonnet"}}));
    EXPECT_TRUE(CommandLineSectionLogic::modelOptions(nothing, "").empty());
    EXPECT_TRUE(CommandLineSectionLogic::modelOptions(ClaudeCodeProbeResult::probing(), "sonnet").empty());

    const auto codex = codexIdentified({{"a", "Model A", {"low"}}, {"b", "Model B", {}}});
    EXPECT_EQ(CommandLineSectionLogic::modelOptions(codex, "x"),
              (std::vector<ModelOption> {{"a", "Model A"}, {"x", "x (not in this catalog)"}, {"b", "Model B"}}));
    EXPECT_EQ(CommandLineSectionLogic::modelOptions(codex, "").size(), 2u);
}

TEST(CommandLineSections, ReasoningPickersAndAdoption)
{
    using CommandLineSectionLogic::adopt;
    using CommandLineSectionLogic::reasoning;
    const auto probingRow = reasoning(ClaudeCodeProbeResult::probing());
    ASSERT_EQ(probingRow.entries.size(), 6u);
    EXPECT_TRUE(probingRow.enabled);
    EXPECT_EQ(probingRow.entries[0], (std::pair<std::string, std::string> {"", "Default"}));
    EXPECT_EQ(probingRow.entries[4], (std::pair<std::string, std::string> {"xhigh", "Xhigh"}));
    EXPECT_FALSE(reasoning(claudeIdentified("/c", false, ClaudeCodeSignIn::signedIn, {})).enabled);

    const auto codex = codexIdentified({{"a", "A", {"low", "medium"}}, {"b", "B", {}}});
    EXPECT_EQ(reasoning(codex, "a").entries.size(), 3u);
    EXPECT_TRUE(reasoning(codex, "a").enabled);
    EXPECT_FALSE(reasoning(codex, "").enabled);
    EXPECT_FALSE(reasoning(codex, "b").enabled);
    EXPECT_TRUE(reasoning(CodexProbeResult::probing(), "a").enabled);
    EXPECT_EQ(reasoning(CodexProbeResult::probing(), "a").entries.size(), 1u);

    // Claude: the path is adopted when it differs; the level empties without effort support.
    const auto noEffort = claudeIdentified("/usr/bin/claude", false, ClaudeCodeSignIn::signedOut, {});
    EXPECT_EQ(adopt(noEffort.outcome, "claude", "high"), (CommandLineSectionLogic::Adoption {"/usr/bin/claude", true}));
    EXPECT_EQ(adopt(noEffort.outcome, "/usr/bin/claude", ""), (CommandLineSectionLogic::Adoption {}));
    EXPECT_EQ(adopt(ClaudeCodeProbeOutcome {ClaudeCodeProbeOutcome::Kind::notClaudeCode, "/x", {}}, "/x", "high"),
              (CommandLineSectionLogic::Adoption {}));
    // Codex: the level empties when the current model does not list it.
    EXPECT_EQ(adopt(codex.outcome, "/usr/bin/codex", "a", "high"), (CommandLineSectionLogic::Adoption {std::nullopt, true}));
    EXPECT_EQ(adopt(codex.outcome, "/usr/bin/codex", "a", "medium"), (CommandLineSectionLogic::Adoption {}));
    EXPECT_EQ(adopt(codex.outcome, "codex", "", ""), (CommandLineSectionLogic::Adoption {"/usr/bin/codex", false}));
}

// --- Ask ------------------------------------------------------------------------------------

TEST(AskSettingsLogic, IndexStatusTable)
{
    using AskSettingsLogic::indexStatus;
    using C = AskIndexCoverage;
    using P = AskIndexProgress;
    using Pause = AskIndexPause;
    const struct {
        std::optional<C> coverage;
        std::optional<P> progress;
        std::optional<Pause> paused;
        const char* text;
    } cases[] = {
        {C {1, 40}, P {3, 40}, Pause {}, "Indexing 3 of 40 meetings…"},
        {std::nullopt, P {0, 0}, std::nullopt, "Indexing 0 of 0 meetings…"},
        {C {1, 2}, std::nullopt, Pause {Pause::Kind::held, ProcessingHold::lowBattery(9), {}}, "Paused: paused to save battery"},
        {std::nullopt, std::nullopt, Pause {Pause::Kind::held, ProcessingHold::onBattery(), {}}, "Paused: paused to save battery"},
        {std::nullopt, std::nullopt, Pause {Pause::Kind::held, ProcessingHold::lowPowerMode(), {}}, "Paused: paused in Low Power Mode"},
        {std::nullopt, std::nullopt, Pause {Pause::Kind::held, ProcessingHold::thermal(), {}}, "Paused: paused while the computer cools down"},
        {std::nullopt, std::nullopt, Pause {Pause::Kind::held, ProcessingHold::vaultLocked(), {}}, "Paused: paused while your meetings are locked"},
        {std::nullopt, std::nullopt, Pause {Pause::Kind::unavailable, std::nullopt, ""}, "Paused: "},
        {std::nullopt, std::nullopt, Pause {Pause::Kind::unavailable, std::nullopt, "No runtime"}, "Paused: No runtime"},
        {std::nullopt, std::nullopt, Pause {Pause::Kind::pipelineBusy, std::nullopt, {}}, "Paused: paused while a meeting is processing"},
        {std::nullopt, std::nullopt, Pause {Pause::Kind::notConfigured, std::nullopt, {}}, "Paused: no embedding model configured"},
        {std::nullopt, std::nullopt, std::nullopt, "Not indexed yet"},
        {C {0, 0}, std::nullopt, std::nullopt, "No meetings to index yet"},
        {C {0, 1}, std::nullopt, std::nullopt, "0 of 1 meetings indexed"},
        {C {12, 40}, std::nullopt, std::nullopt, "12 of 40 meetings indexed"},
        {C {1, 1}, std::nullopt, std::nullopt, "1 meeting indexed"},
        {C {5, 3}, std::nullopt, std::nullopt, "All 3 meetings indexed"},
        {C {40, 40}, std::nullopt, std::nullopt, "All 40 meetings indexed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(indexStatus(c.coverage, c.progress, c.paused), c.text);
    }
}

TEST(AskSettingsLogic, ModelChangeWarningReadsOnlyTheIndexedCount)
{
    using AskSettingsLogic::modelChangeWarning;
    EXPECT_EQ(modelChangeWarning(std::nullopt), std::nullopt);
    EXPECT_EQ(modelChangeWarning(AskIndexCoverage {0, 50}), std::nullopt);
    EXPECT_EQ(modelChangeWarning(AskIndexCoverage {1, 0}),
              "Changing the search index provider re-indexes everything. 1 meeting would be embedded again, because vectors "
              "from two models cannot be compared.");
    EXPECT_EQ(modelChangeWarning(AskIndexCoverage {12, 40}),
              "Changing the search index provider re-indexes everything. 12 meetings would be embedded again, because vectors "
              "from two models cannot be compared.");
}

TEST(AskSettingsLogic, ModelRowsAndDownloadWords)
{
    using R = AskSettingsLogic::ModelRows;
    EXPECT_EQ(AskSettingsLogic::downloadingCaption(0.999), "Downloading model… 99%");
    EXPECT_EQ(AskSettingsLogic::downloadingCaption(1.0), "Downloading model… 100%");
    const auto chatMissing = AskSettingsLogic::chatModelRows(std::nullopt);
    EXPECT_EQ(chatMissing.status.message, "Not downloaded");
    EXPECT_EQ(chatMissing.caption, "Download it in Settings → Summary.");
    EXPECT_TRUE(chatMissing.downloadTitle.empty());
    EXPECT_EQ(AskSettingsLogic::chatModelRows(LlamaModelState::failed("disk full")).status,
              (SettingsStatus {"disk full", Tone::failed, ""}));

    LlamaModelCatalog::Entry embedding;
    embedding.id = "qwen3-embedding:0.6b";
    embedding.role = LlamaModelCatalog::Role::embedding;
    embedding.sizeGB = "0.6 GB";
    LlamaModelCatalog::Entry chat = embedding;
    chat.id = "gemma4:e2b-it-qat";
    chat.role = LlamaModelCatalog::Role::chat;
    chat.sizeGB = "3 GB";
    const auto missing = AskSettingsLogic::embeddingModelRows(embedding, std::nullopt);
    EXPECT_EQ(missing.kind, R::Kind::notDownloaded);
    EXPECT_EQ(missing.downloadTitle, "Download Model (" + embedding.sizeGB + ")");
    EXPECT_TRUE(missing.caption.empty());
    EXPECT_EQ(AskSettingsLogic::embeddingModelRows(embedding, LlamaModelState::failed("x")).downloadTitle, "Try Again");
    EXPECT_EQ(AskSettingsLogic::embeddingModelRows(embedding, LlamaModelState::downloaded()).status.message, "Model ready");
    EXPECT_EQ(AskSettingsLogic::embeddingModelRows(chat, std::nullopt).status.message,
              "no embedding model configured");
    EXPECT_EQ(AskSettingsLogic::embeddingModelRows(std::nullopt, std::nullopt).kind, R::Kind::notConfigured);
    EXPECT_EQ(AskSettingsLogic::downloadConfirmTitle(embedding), "Download Search index (0.6 GB)?");
    EXPECT_EQ(AskSettingsLogic::downloadConfirmTitle(chat), "Download Lighter (3 GB)?");
}

TEST(DesktopEntryIcon, TheIconKeyOfTheEntryGroupOnly)
{
    struct Case { const char* name; const char* text; std::optional<std::string> icon; };
    const Case cases[] = {
        {"plain", "[Desktop Entry]\nName=Claude\nIcon=claude\nExec=claude %u\n", "claude"},
        {"spaces round the equals sign", "[Desktop Entry]\nIcon = claude-desktop \n", "claude-desktop"},
        {"escapes undone", "[Desktop Entry]\nIcon=/opt/My\\sApp/icon.png\n", "/opt/My App/icon.png"},
        {"carriage returns", "[Desktop Entry]\r\nIcon=codex\r\n", "codex"},
        {"localised key is not it", "[Desktop Entry]\nIcon[de]=claude-de\n", std::nullopt},
        {"another key beginning alike", "[Desktop Entry]\nIconic=no\nIcon=yes\n", "yes"},
        {"only in an action group", "[Desktop Entry]\nName=X\n[Desktop Action New]\nIcon=other\n", std::nullopt},
        {"blank", "[Desktop Entry]\nIcon=  \n", std::nullopt},
        {"no group", "Icon=claude\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopEntryIcon::iconValue(c.text), c.icon);
    }
}

TEST(DesktopEntryIcon, FilesAreCheckedAndPixmapsStandInForTheTheme)
{
    namespace fs = std::filesystem;
    TemporaryFolder folder;
    const fs::path data = folder / "share", other = folder / "other";
    fs::create_directories(data / "pixmaps");
    fs::create_directories(other / "pixmaps");
    std::ofstream(other / "pixmaps" / "codex.svg") << "<svg/>";
    std::ofstream(data / "pixmaps" / "codex.png") << "png";
    std::ofstream(folder / "icon.png") << "png";
    const auto entry = [&](const std::string& icon) {
        const fs::path path = folder / "app.desktop";
        std::ofstream(path) << "[Desktop Entry]\nType=Application\nIcon=" << icon << "\n";
        return path;
    };
    using Found = DesktopEntryIcon::Found;
    const std::vector dirs {data, other};
    EXPECT_EQ(DesktopEntryIcon::find(entry((folder / "icon.png").string()), dirs),
              (Found {(folder / "icon.png").string(), (folder / "icon.png").string()}));
    EXPECT_EQ(DesktopEntryIcon::find(entry((folder / "gone.png").string()), dirs), std::nullopt) << "a missing file is no icon";
    EXPECT_EQ(DesktopEntryIcon::find(entry("codex"), dirs), (Found {"codex", (data / "pixmaps" / "codex.png").string()}))
        << "the first data folder wins";
    EXPECT_EQ(DesktopEntryIcon::find(entry("claude"), dirs), (Found {"claude", std::nullopt})) << "left to the theme";
    EXPECT_EQ(DesktopEntryIcon::find(entry("../icon"), dirs), (Found {"../icon", std::nullopt})) << "no way out of pixmaps";
    EXPECT_EQ(DesktopEntryIcon::find(folder / "none.desktop", dirs), std::nullopt);
}
