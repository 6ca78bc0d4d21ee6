#pragma once

#include "Assistants/AssistantRegistration.h"
#include "LoopbackHTTP/LoopbackHTTPServer.h"

#include <string>
#include <vector>

// How a status line reads: its words and the symbol that leads it.
struct SettingsStatus {
    enum class Tone { neutral, ready, attention, failed, inProgress };
    std::string message;
    Tone tone = Tone::neutral;
    std::string symbol;  // neutral only
    friend bool operator==(const SettingsStatus&, const SettingsStatus&) = default;
};

// The AI Assistants tab's words: rows, buttons, the access status and the connect sheet. Pure.
namespace AssistantsSettingsWording {

std::string hostName(AssistantHost host);
std::string familyName(AssistantFamily family);
SettingsStatus connectionStatus(const AssistantRowStatus& status, AssistantFamily family);
std::string buttonTitle(AssistantAction action);

// The access switch's status row. A controller that could not write a token counts as failed.
SettingsStatus accessStatus(bool consentActive, const LoopbackServerState& server, bool controllerFailed);

// The connect sheet, built from the plan alone.
struct ConnectSheet {
    struct Block {
        AssistantHost host;
        // In order: texts and command blocks; `isCommand` marks a monospaced block.
        struct Item {
            std::string text;
            bool isCommand = false;
            friend bool operator==(const Item&, const Item&) = default;
        };
        std::vector<Item> items;
        friend bool operator==(const Block&, const Block&) = default;
    };
    std::string title;
    std::vector<Block> blocks;
    std::string confirmTitle;
    friend bool operator==(const ConnectSheet&, const ConnectSheet&) = default;
};
ConnectSheet connectSheet(const AssistantPlan& plan);

inline const std::vector<std::string> capabilities {
    "Which workspaces you have", "Your meeting list", "Search results from Titles, Summaries, and Transcripts",
    "Meeting summaries", "Meeting transcripts", "Your Dictionary terms", "Your summary templates",
};
inline const std::vector<std::string> writeCapabilities {"Meeting titles", "Your Dictionary terms", "Your summary templates"};

}  // namespace AssistantsSettingsWording
