#include "Settings/LanguageModels/CommandLineSectionLogic.h"

#include "Protocol/Generation/ClaudeModelNaming.h"
#include "Settings/Recording/OutputSettingsLogic.h"

#include <algorithm>
#include <cctype>

namespace CommandLineSectionLogic {

namespace {

using Tone = SettingsStatus::Tone;

template <class Candidate>
std::vector<AssistantBinaryOption> options(const std::vector<Candidate>& candidates, bool probing,
                                           const std::optional<std::string>& identifiedPath, const std::string& selected,
                                           const std::filesystem::path& home)
{
    if (probing) {
        return {};
    }
    std::vector<AssistantBinaryOption> list;
    const auto has = [&](const std::string& path) {
        return std::ranges::any_of(list, [&](const AssistantBinaryOption& option) { return option.path == path; });
    };
    for (const Candidate& candidate : candidates) {
        if (!has(candidate.binary.path)) {
            list.push_back({candidate.binary.path,
                            candidate.binary.version + " \u00B7 " + OutputSettingsLogic::binarySourceLabel(candidate.binary.path)});
        }
    }
    for (const std::optional<std::string>& extra : {identifiedPath, selected.empty() ? std::nullopt : std::optional(selected)}) {
        if (extra && !has(*extra)) {
            list.push_back({*extra, OutputSettingsLogic::shortBinaryLabel(*extra, home)});
        }
    }
    std::ranges::sort(list, {}, &AssistantBinaryOption::path);  // byte order, not the locale's
    return list;
}

std::vector<ModelOption> savedOnly(const std::string& selected)
{
    return selected.empty() ? std::vector<ModelOption> {} : std::vector<ModelOption> {{selected, selected}};
}

ReasoningRow levels(const std::vector<std::string>& tags, bool enabled)
{
    ReasoningRow row {{{"", "Default"}}, enabled};
    for (const std::string& tag : tags) {
        row.entries.emplace_back(tag, capitalised(tag));
    }
    return row;
}

}  // namespace

std::string capitalised(std::string_view level)
{
    std::string text(level);
    bool start = true;
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isspace(u)) {
            start = true;
            continue;
        }
        c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
        start = false;
    }
    return text;
}

SettingsStatus identifiedStatus(const ClaudeCodeInstallation& installation)
{
    const std::string prefix = "Claude Code " + installation.version;
    switch (installation.signIn) {
    case ClaudeCodeSignIn::signedIn:
        return {prefix + ", signed in", Tone::ready, {}};
    case ClaudeCodeSignIn::signedOut:
        if (installation.isDesktopManaged) {
            return {"Claude Desktop's included CLI is not signed in for command-line use. Sign in to the standalone Claude "
                    "Code CLI in a terminal",
                    Tone::attention,
                    {}};
        }
        return {prefix + ", not signed in. Run claude in a terminal to sign in", Tone::attention, {}};
    case ClaudeCodeSignIn::unknown:
        break;
    }
    return {prefix + ", sign-in state unknown", Tone::neutral, "questionmark.circle"};
}

SettingsStatus identifiedStatus(const CodexInstallation& installation)
{
    const std::string prefix = "Codex " + installation.version;
    switch (installation.signIn.kind) {
    case CodexSignIn::Kind::signedIn:
        return {installation.signIn.method.empty() ? prefix + ", signed in" : prefix + ", signed in with " + installation.signIn.method,
                Tone::ready,
                {}};
    case CodexSignIn::Kind::signedOut:
        return {prefix + ", not signed in. Run codex login in a terminal", Tone::attention, {}};
    case CodexSignIn::Kind::unknown:
        break;
    }
    return {prefix + ", sign-in state unknown", Tone::neutral, "questionmark.circle"};
}

SettingsStatus status(const ClaudeCodeProbeResult& result)
{
    using Kind = ClaudeCodeProbeOutcome::Kind;
    switch (result.outcome.kind) {
    case Kind::probing:
        return {"Checking this computer", Tone::inProgress, {}};
    case Kind::notFound:
        return {"Nothing found in the usual places. Install Claude Code, or choose the file yourself", Tone::failed, {}};
    case Kind::notClaudeCode:
        return {"That file did not identify itself as Claude Code", Tone::attention, {}};
    case Kind::identified:
        return identifiedStatus(*result.outcome.installation);
    }
    return {};
}

SettingsStatus status(const CodexProbeResult& result)
{
    using Kind = CodexProbeOutcome::Kind;
    switch (result.outcome.kind) {
    case Kind::probing:
        return {"Checking this computer", Tone::inProgress, {}};
    case Kind::notFound:
        return {"Nothing found in the usual places. Install Codex, or choose the file yourself", Tone::failed, {}};
    case Kind::notCodex:
        return {"That file did not identify itself as Codex", Tone::attention, {}};
    case Kind::identified:
        return identifiedStatus(*result.outcome.installation);
    }
    return {};
}

std::vector<AssistantBinaryOption> binaryOptions(const ClaudeCodeProbeResult& result, const std::string& selected,
                                                 const std::filesystem::path& home)
{
    const auto& installation = result.outcome.installation;
    return options(result.candidates, result.outcome.kind == ClaudeCodeProbeOutcome::Kind::probing,
                   installation ? std::optional(installation->path) : std::nullopt, selected, home);
}

std::vector<AssistantBinaryOption> binaryOptions(const CodexProbeResult& result, const std::string& selected,
                                                 const std::filesystem::path& home)
{
    const auto& installation = result.outcome.installation;
    return options(result.candidates, result.outcome.kind == CodexProbeOutcome::Kind::probing,
                   installation ? std::optional(installation->path) : std::nullopt, selected, home);
}

std::vector<ModelOption> modelOptions(const ClaudeCodeProbeResult& result, const std::string& selected)
{
    if (result.outcome.kind == ClaudeCodeProbeOutcome::Kind::probing) {
        return {};
    }
    const auto& installation = result.outcome.installation;
    if (result.outcome.kind != ClaudeCodeProbeOutcome::Kind::identified || !installation || installation->models.empty()) {
        return savedOnly(selected);
    }
    std::vector<ModelOption> list;
    for (const ClaudeCodeModel& model : installation->models) {
        list.push_back({model.alias, ClaudeModelNaming::pretty(model.resolvedID)});
    }
    if (!selected.empty() && std::ranges::none_of(list, [&](const ModelOption& o) { return o.value == selected; })) {
        list.insert(list.begin(), {selected, selected + " (not in this version)"});
    }
    return list;
}

std::vector<ModelOption> modelOptions(const CodexProbeResult& result, const std::string& selected)
{
    if (result.outcome.kind == CodexProbeOutcome::Kind::probing) {
        return {};
    }
    const auto& installation = result.outcome.installation;
    if (result.outcome.kind != CodexProbeOutcome::Kind::identified || !installation || installation->models.empty()) {
        return savedOnly(selected);
    }
    std::vector<ModelOption> list;
    for (const CodexModel& model : installation->models) {
        list.push_back({model.slug, model.displayName});
    }
    if (!selected.empty() && std::ranges::none_of(list, [&](const ModelOption& o) { return o.value == selected; })) {
        list.insert(list.begin() + 1, {selected, selected + " (not in this catalog)"});
    }
    return list;
}

ReasoningRow reasoning(const ClaudeCodeProbeResult& result)
{
    const auto& installation = result.outcome.installation;
    const bool identified = result.outcome.kind == ClaudeCodeProbeOutcome::Kind::identified && installation;
    return levels(claudeEfforts, !(identified && !installation->capabilities.supportsEffort));
}

ReasoningRow reasoning(const CodexProbeResult& result, const std::string& model)
{
    const auto& installation = result.outcome.installation;
    if (result.outcome.kind != CodexProbeOutcome::Kind::identified || !installation) {
        return levels({}, true);
    }
    const std::vector<std::string> efforts = CodexProbe::efforts(model, installation->models);
    return levels(efforts, !efforts.empty());
}

Adoption adopt(const ClaudeCodeProbeOutcome& outcome, const std::string& binary, const std::string& effort)
{
    if (outcome.kind != ClaudeCodeProbeOutcome::Kind::identified || !outcome.installation) {
        return {};
    }
    return {binary != outcome.installation->path ? std::optional(outcome.installation->path) : std::nullopt,
            !outcome.installation->capabilities.supportsEffort && !effort.empty()};
}

Adoption adopt(const CodexProbeOutcome& outcome, const std::string& binary, const std::string& model, const std::string& effort)
{
    if (outcome.kind != CodexProbeOutcome::Kind::identified || !outcome.installation) {
        return {};
    }
    const std::vector<std::string> efforts = CodexProbe::efforts(model, outcome.installation->models);
    return {binary != outcome.installation->path ? std::optional(outcome.installation->path) : std::nullopt,
            !effort.empty() && std::ranges::find(efforts, effort) == efforts.end()};
}

}  // namespace CommandLineSectionLogic
