#pragma once

#include "Settings/Store/RemoteProcessingConsent.h"

#include <string>
#include <string_view>
#include <vector>

// The words of the remote-processing consent, the assistant access consent and the AI
// Assistants tab. Texts holding the product name are composed once, on first use.

namespace RemoteProcessingConsentCopy {

inline constexpr std::string_view acknowledgement =
    "I understand that this meeting data will leave my computer and be disclosed to the provider I configured.";
inline constexpr std::string_view recordDisclosure =
    "The date you agree, the address you agreed to, and the version of this text are saved on this computer.";
inline constexpr std::string_view nothingSentUntilReview = "Nothing is sent until you review it.";
inline constexpr std::string_view cleartextNotice =
    "This address uses plain HTTP, so nothing is sent to it. Transcripts and your API key would cross the network "
    "unencrypted. Use an https:// address instead.";
inline constexpr std::string_view exampleEndpoint = "https://llm.example.com/v1";

std::string sheetTitle(RemoteRole role);
std::string purpose(RemoteRole role);
std::string sent(RemoteRole role);
std::string saved(RemoteRole role);
const std::string& governance();
const std::string& withdrawal();
// The sheet's opening sentence in Markdown. The host is escaped so an address adds no markup.
std::string destination(RemoteRole role, std::string_view host);
std::string unconfirmedServer(RemoteRole role);
std::string unparseableNotice();
// The five paragraphs as Markdown: the first rendered, the rest to be shown verbatim.
std::vector<std::string> paragraphs(RemoteRole role, std::string_view host);
// Backslash before every ASCII punctuation character.
std::string escapedMarkdown(std::string_view text);

}  // namespace RemoteProcessingConsentCopy

namespace AssistantAccessConsentCopy {

inline constexpr int currentTextVersion = 5;
inline constexpr std::string_view title = "Allow AI assistants to access your meetings?";
inline constexpr std::string_view acknowledgement = "I understand that what an assistant reads may leave this computer.";
inline constexpr std::string_view recordDisclosure =
    "The date you agree, and the version of this text, are saved on this computer.";

const std::string& whatLeavesTheComputer();
const std::string& onlyThisComputer();
// The four paragraphs as Markdown.
std::vector<std::string> paragraphs();

}  // namespace AssistantAccessConsentCopy

namespace AssistantsSettingsCopy {

inline constexpr std::string_view setupPage = "https://tallyhollow.com/agent/install.md";

const std::string& toggleHelp();
const std::string& connectFooter();
const std::string& claudeHelp();
const std::string& codexHelp();
const std::string& removeInClaudeExplanation();
const std::string& replaceSheetExtensionIntro();
const std::string& bridgeMissing();
std::string setupMessage(std::string_view bridgePath);

}  // namespace AssistantsSettingsCopy
