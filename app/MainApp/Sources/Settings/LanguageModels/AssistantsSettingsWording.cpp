#include "Settings/LanguageModels/AssistantsSettingsWording.h"

#include "Settings/LanguageModels/LanguageModelCopy.h"

#include <algorithm>

namespace AssistantsSettingsWording {

namespace {

using Tone = SettingsStatus::Tone;
using Kind = AssistantRowStatus::Kind;

SettingsStatus neutral(std::string message, std::string symbol)
{
    return {std::move(message), Tone::neutral, std::move(symbol)};
}

SettingsStatus toned(std::string message, Tone tone)
{
    return {std::move(message), tone, {}};
}

}  // namespace

std::string hostName(AssistantHost host)
{
    switch (host) {
    case AssistantHost::claudeDesktop:
        return "Claude Desktop";
    case AssistantHost::claudeCode:
        return "Claude Code";
    case AssistantHost::codex:
        return "Codex";
    }
    return {};
}

std::string familyName(AssistantFamily family)
{
    return family == AssistantFamily::codex ? "Codex" : "Claude";
}

SettingsStatus connectionStatus(const AssistantRowStatus& status, AssistantFamily family)
{
    const std::string host = status.host ? hostName(*status.host) : std::string();
    const AssistantAction action = status.action.value_or(AssistantAction::connect);
    switch (status.kind) {
    case Kind::connectedOnly:
        return toned("Connected in " + host + " only", Tone::ready);
    case Kind::turnedOffInApp:
        return neutral("Turned off in " + host, "circle");
    case Kind::conflict:
        return toned(host + " points to another connector", Tone::attention);
    case Kind::working:
        switch (action) {
        case AssistantAction::connect:
            return toned("Connecting…", Tone::inProgress);
        case AssistantAction::replace:
            return toned("Replacing…", Tone::inProgress);
        case AssistantAction::remove:
        case AssistantAction::manageInApp:
            return toned("Removing…", Tone::inProgress);
        }
        break;
    case Kind::failed:
        switch (action) {
        case AssistantAction::connect:
            return toned("Couldn't connect. Try again.", Tone::failed);
        case AssistantAction::replace:
            return toned("Couldn't replace it. Try again.", Tone::failed);
        case AssistantAction::remove:
        case AssistantAction::manageInApp:
            return toned("Couldn't remove it. Try again.", Tone::failed);
        }
        break;
    case Kind::checking:
        return toned("Checking…", Tone::inProgress);
    case Kind::notConnected:
        return neutral("Not connected", "circle");
    case Kind::connected:
        return toned("Connected", Tone::ready);
    case Kind::restartPending:
        return neutral(std::string("Restart ") + (family == AssistantFamily::codex ? "ChatGPT" : "Claude") + " to finish",
                       "info.circle");
    case Kind::finishInApp:
        return neutral("Finish installing in Claude", "info.circle");
    case Kind::unreadable:
        return toned("Couldn't read its settings", Tone::attention);
    case Kind::notInApplications:
        return neutral("Install Tallyhollow to connect", "circle");
    }
    return {};
}

std::string buttonTitle(AssistantAction action)
{
    switch (action) {
    case AssistantAction::connect:
        return "Connect";
    case AssistantAction::remove:
        return "Remove";
    case AssistantAction::replace:
        return "Replace";
    case AssistantAction::manageInApp:
        return "Remove in Claude";
    }
    return {};
}

SettingsStatus accessStatus(bool consentActive, const LoopbackServerState& server, bool controllerFailed)
{
    if (!consentActive) {
        return neutral("Off. No assistant can access your meetings.", "circle");
    }
    if (!controllerFailed && server.kind == LoopbackServerState::Kind::failed
        && server.failure == LoopbackServerState::Failure::portTaken) {
        // Turning the switch off and on cannot help while the other program keeps the port.
        const std::string port = std::to_string(server.port);
        const std::string who = server.holder
            ? "another program (" + server.holder->program + ", process " + std::to_string(server.holder->pid) + ")"
            : "another program";
        return toned("On, but " + who + " holds port " + port
                         + ", so assistants cannot connect. Quit it, then turn this off and on.",
                     Tone::attention);
    }
    if (controllerFailed || server.kind == LoopbackServerState::Kind::failed) {
        return toned("On, but assistants cannot connect right now. Turn this off and on to try again.", Tone::attention);
    }
    if (server.kind == LoopbackServerState::Kind::ready) {
        return toned("On. Assistants can connect while Tallyhollow is open.", Tone::ready);
    }
    return toned("Starting…", Tone::inProgress);
}

ConnectSheet connectSheet(const AssistantPlan& plan)
{
    ConnectSheet sheet;
    const bool replacing = plan.action == AssistantAction::replace && !plan.replacing.empty();
    const std::vector<AssistantHost> hosts = hostsOf(plan.family);
    if (replacing) {
        // The family's first replaced host, so the title is the same on every showing.
        const auto named = std::ranges::find_if(hosts, [&](AssistantHost h) { return plan.replacing.contains(h); });
        sheet.title = "Replace the Connector in " + hostName(named != hosts.end() ? *named : plan.replacing.begin()->first) + "?";
    } else {
        sheet.title = "Connect " + familyName(plan.family) + "?";
    }
    sheet.confirmTitle = plan.action == AssistantAction::replace ? "Replace" : "Connect";
    for (AssistantHost host : hosts) {
        if (std::ranges::none_of(plan.steps, [&](const AssistantStep& step) { return step.host == host; })) {
            continue;
        }
        ConnectSheet::Block block {host, {}};
        const std::string name = hostName(host);
        if (const auto other = plan.replacing.find(host); other != plan.replacing.end()) {
            block.items.push_back({name + " now starts another connector:", false});
            block.items.push_back({other->second, true});
            block.items.push_back({host == AssistantHost::claudeDesktop ? AssistantsSettingsCopy::replaceSheetExtensionIntro()
                                                                        : "Tallyhollow will replace it by running:",
                                   false});
        } else if (host == AssistantHost::claudeDesktop) {
            block.items.push_back(
                {"Tallyhollow will open its extension in Claude Desktop, which asks you to install it. It starts this program:", false});
        } else {
            block.items.push_back({"Tallyhollow will run this command to add itself to " + name + " for your account:", false});
        }
        for (const AssistantStep& step : plan.steps) {
            if (step.host == host) {
                block.items.push_back({step.displayed(), true});
            }
        }
        block.items.push_back({name + " then starts the Tallyhollow connector on this computer when it needs your meetings. Like "
                                      "any program you run, it has your account's permissions.",
                               false});
        sheet.blocks.push_back(std::move(block));
    }
    return sheet;
}

}  // namespace AssistantsSettingsWording
