#include "Settings/LanguageModels/LanguageModelCopy.h"

#include <cctype>

namespace {

constexpr std::string_view product = "Tallyhollow";

std::string compose(std::initializer_list<std::string_view> pieces)
{
    std::string text;
    for (std::string_view piece : pieces) {
        text += piece;
    }
    return text;
}

}  // namespace

namespace RemoteProcessingConsentCopy {

std::string sheetTitle(RemoteRole role)
{
    switch (role) {
    case RemoteRole::summaryGeneration:
        return "Send Transcripts for Summaries";
    case RemoteRole::askAnswers:
        return "Send Excerpts When You Ask";
    case RemoteRole::askIndexing:
        return "Send Every Transcript to the Index";
    }
    return {};
}

std::string purpose(RemoteRole role)
{
    switch (role) {
    case RemoteRole::summaryGeneration:
        return "write your summaries";
    case RemoteRole::askAnswers:
        return "answer your questions";
    case RemoteRole::askIndexing:
        return "index your meetings so Ask can search them";
    }
    return {};
}

std::string sent(RemoteRole role)
{
    switch (role) {
    case RemoteRole::summaryGeneration:
        return "It sends the full transcript, the speaker names you gave, the meeting date, the language, and the "
               "template you chose. A short opening excerpt goes separately to pick the template, and the start of "
               "the finished summary goes to suggest a title.";
    case RemoteRole::askAnswers:
        return "It sends your question, the transcript excerpts that might answer it, the meeting title, date, speaker "
               "names and timestamps, and up to two earlier questions and answers from the same conversation.";
    case RemoteRole::askIndexing:
        return "It sends every transcript in every workspace, split into chunks, not only the meetings you ask about. "
               "Your questions are sent the same way.";
    }
    return {};
}

std::string saved(RemoteRole role)
{
    switch (role) {
    case RemoteRole::summaryGeneration:
        return "The summary that comes back is saved on this computer.";
    case RemoteRole::askAnswers:
        return "The answer is shown once and is not saved.";
    case RemoteRole::askIndexing:
        return "What comes back is a list of numbers standing for each piece of text. Those are saved on this "
               "computer so Ask can search them.";
    }
    return {};
}

const std::string& governance()
{
    static const std::string text = compose({product, " does not control how that provider stores or uses what it "
                                                      "receives. Read their terms and privacy policy before you continue."});
    return text;
}

const std::string& withdrawal()
{
    static const std::string text =
        compose({"You can stop this at any time by setting the provider back to Built-in. ", product,
                 " cannot take back anything the provider already received."});
    return text;
}

std::string escapedMarkdown(std::string_view text)
{
    std::string escaped;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::ispunct(u)) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string destination(RemoteRole role, std::string_view host)
{
    return "**This sends meeting data off this computer to " + escapedMarkdown(host) + "** to " + purpose(role) + ".";
}

std::string unconfirmedServer(RemoteRole role)
{
    std::string subject;
    switch (role) {
    case RemoteRole::summaryGeneration:
        subject = "Summaries are";
        break;
    case RemoteRole::askAnswers:
        subject = "Ask answers are";
        break;
    case RemoteRole::askIndexing:
        subject = "Indexing is";
        break;
    }
    return subject + " pointed at a server you have not confirmed.";
}

std::string unparseableNotice()
{
    return "This is not a complete address, so nothing is sent to it. An address looks like " +
           std::string(exampleEndpoint) + ".";
}

std::vector<std::string> paragraphs(RemoteRole role, std::string_view host)
{
    return {destination(role, host), sent(role), saved(role), governance(), withdrawal()};
}

}  // namespace RemoteProcessingConsentCopy

namespace AssistantAccessConsentCopy {

const std::string& whatLeavesTheComputer()
{
    static const std::string text =
        compose({"**What an assistant reads, it takes with it.** Most assistants send what they read to a cloud "
                 "service, and ",
                 product, " cannot follow it there or take it back."});
    return text;
}

const std::string& onlyThisComputer()
{
    static const std::string text = compose(
        {"Only programs running on this computer, under your account, can connect. ", product, " itself still sends nothing anywhere."});
    return text;
}

std::vector<std::string> paragraphs()
{
    return {
        "**Assistants you connect can read your meetings, Dictionary terms and summary templates.** They can list and "
        "search meetings, read any Summary, search or read Transcript turns, and read the terms in your Dictionary and "
        "the templates your summaries are written from. If you separately allow changes, they can rename meetings, add "
        "or update Dictionary terms, and add or change summary templates. Recordings stay out of reach.",
        whatLeavesTheComputer(),
        onlyThisComputer(),
        "You can turn this off at any time. Connected assistants lose access at once.",
    };
}

}  // namespace AssistantAccessConsentCopy

namespace AssistantsSettingsCopy {

const std::string& toggleHelp()
{
    static const std::string text = compose({"Assistants you connect can list and search meetings, read summaries, search or read "
                                             "transcript turns, and read Dictionary terms. Works only while ",
                                             product, " is running."});
    return text;
}

const std::string& connectFooter()
{
    static const std::string text =
        compose({"Connect adds ", product, " to that assistant on this computer and shows you the change first."});
    return text;
}

const std::string& claudeHelp()
{
    static const std::string text = compose(
        {"Adds ", product, " to Claude Desktop, as an extension you confirm in Claude, and to Claude Code on this computer."});
    return text;
}

const std::string& codexHelp()
{
    static const std::string text = compose({"Adds ", product,
                                             " to Codex on this computer, in the ChatGPT app, in a terminal and in your "
                                             "editor. They share one setting."});
    return text;
}

const std::string& removeInClaudeExplanation()
{
    static const std::string text = compose(
        {"Claude keeps its extensions in its own settings. In Claude, open Settings and uninstall the ", product, " extension."});
    return text;
}

const std::string& replaceSheetExtensionIntro()
{
    static const std::string text = compose({product, " will open a new extension, which starts this program:"});
    return text;
}

const std::string& bridgeMissing()
{
    static const std::string text = compose(
        {"The connector ships beside the installed app. Start the installed ", product, " to get the setup message."});
    return text;
}

std::string setupMessage(std::string_view bridgePath)
{
    return compose({"Read ", setupPage, " and follow it to connect to my meetings. The ", product, " connector on this computer:\n",
                    bridgePath});
}

}  // namespace AssistantsSettingsCopy
