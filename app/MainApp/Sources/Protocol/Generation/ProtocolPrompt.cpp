#include "Protocol/Generation/ProtocolPrompt.h"

#include "Meetings/Database/TranscriptTurnParser.h"
#include "Support/Text/GraphemeText.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

namespace {

constexpr std::string_view summaryPrompt =
    "You are a professional meeting-minutes writer. From the transcript below, write a\n"
    "structured meeting summary in {LANGUAGE}.\n"
    "\n"
    "Context:\n"
    "- Meeting date: {DATE}. Put exactly this date in the Date field \u2014 never invent another date.\n"
    "- The transcript is machine-generated (ASR) and may contain recognition errors, filler,\n"
    "  and code-switching between languages. Infer the intended meaning; keep proper names as\n"
    "  best you can recognize them.\n"
    "{SPEAKERS}\n"
    "Rules:\n"
    "- Ground everything strictly in the transcript. Do NOT invent facts, names, numbers,\n"
    "  dates, deadlines, owners, decisions, or tasks that are not actually present. If an\n"
    "  owner or deadline was not stated, write \"open\" \u2014 never fabricate one.\n"
    "- Be comprehensive: capture EVERY distinct topic discussed, EVERY decision actually\n"
    "  made, and EVERY action item, attributed to the responsible person when stated. Prefer\n"
    "  concrete specifics from the transcript (names, amounts, dates, deadlines) over vague\n"
    "  paraphrase.\n"
    "- Attribute key statements and tasks to the speaker who said or owns them.\n"
    "- End every decision and every task with the [MM:SS] of the transcript line where it was\n"
    "  said, e.g. \"\u2026 [12:31]\". No timestamp means it was not said \u2014 leave it out.\n"
    "- Participants are the people who actually SPOKE. Someone merely talked about \u2014 asked\n"
    "  about, quoted, or handed a task by a speaker \u2014 is NOT a participant; they belong under\n"
    "  \"Mentioned (not present)\".\n"
    "- One person per line in both lists. Never merge several names into one entry, and\n"
    "  never attach a role or team to a name unless the transcript states it.\n"
    "\n"
    "Return ONLY the finished Markdown document - no explanations, no introduction,\n"
    "no comments before or after.\n"
    "\n"
    "Use exactly this structure:\n"
    "\n"
    "# [Meeting Title]\n"
    "**Date:** {DATE}\n"
    "\n"
    "---\n"
    "\n"
    "## Summary\n"
    "[3-6 sentence summary of the meeting]\n"
    "\n"
    "## Participants\n"
    "{PARTICIPANTS}\n"
    "\n"
    "## Mentioned (not present)\n"
    "- [Someone who was talked about but never spoke \u2014 or \"none\"]\n"
    "\n"
    "{TEMPLATE}\n"
    "\n"
    "Do NOT include the full transcript in the output \u2013 it will be appended automatically.\n"
    "\n"
    "---\n"
    "Transcript:";

constexpr std::string_view noteHead =
    "\nSpeakers:\n"
    "- Every transcript line is `[MM:SS] Speaker: text`, where `Speaker` labels who spoke it.\n"
    "- This meeting had exactly ";
constexpr std::string_view noteMiddle = " speaker(s), and this is the complete list:\n";
constexpr std::string_view noteTail =
    "\n- Copy that list into the Participants section, one per line. Never add a row, never\n"
    "  remove a row \u2014 the list is complete as given.\n"
    "- Replace a label with a real name only when the transcript itself supplies it (someone\n"
    "  is addressed by it, or introduces themselves). Otherwise keep the label as it is.\n"
    "- A `SPEAKER_NN` label the transcript never names may be written as \"Speaker 1\",\n"
    "  \"Speaker 2\", \u2026 in this same order.\n"
    "- Every other name in the transcript was only talked about. Those go under\n"
    "  \"Mentioned (not present)\".\n"
    "- In Topics Discussed, attribute key statements to these speakers.\n";

}  // namespace

namespace ProtocolPrompt {

std::string_view templateText()
{
    return summaryPrompt;
}

std::string replaceAll(std::string_view text, std::string_view placeholder, std::string_view replacement)
{
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t found = text.find(placeholder); found != std::string_view::npos;
         found = text.find(placeholder, start)) {
        out.append(text.substr(start, found - start));
        out.append(replacement);
        start = found + placeholder.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string promptDate(jsonenc::Timestamp date)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char buffer[32];
    const std::size_t written = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    return std::string(buffer, written);
}

std::string applyParticipants(std::string_view prompt, const std::vector<std::string>& speakers)
{
    std::string block;
    if (speakers.empty()) {
        block = "- [Name 1]\n- [Name 2]";
    } else {
        for (const auto& speaker : speakers) {
            if (!block.empty()) {
                block += '\n';
            }
            block += "- " + speaker;
        }
    }
    return replaceAll(prompt, "{PARTICIPANTS}", block);
}

std::string speakerNote(const std::vector<std::string>& speakers)
{
    if (speakers.empty()) {
        return {};
    }
    std::string note(noteHead);
    note += std::to_string(speakers.size());
    note += noteMiddle;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        if (i > 0) {
            note += '\n';
        }
        note += "  - " + speakers[i];
    }
    note += noteTail;
    return note;
}

std::string assemble(std::string_view templateFragment, std::string_view language, jsonenc::Timestamp meetingDate,
                     const std::vector<std::string>& speakers)
{
    std::string prompt = replaceAll(summaryPrompt, "{TEMPLATE}", templateFragment);
    prompt = replaceAll(prompt, "{LANGUAGE}", language);
    prompt = replaceAll(prompt, "{DATE}", promptDate(meetingDate));
    prompt = applyParticipants(prompt, speakers);
    const std::string note = speakerNote(speakers);
    if (prompt.find("{SPEAKERS}") != std::string::npos) {
        prompt = replaceAll(prompt, "{SPEAKERS}", note);
    } else {
        prompt += note;
    }
    return prompt;
}

}  // namespace ProtocolPrompt

std::vector<std::string> ProtocolSpeakerRoster::speakers(std::string_view transcript)
{
    const auto turns = TranscriptTurnParser::parse(transcript);
    if (turns.empty()) {
        return {};
    }
    struct Speaker {
        std::string label;
        std::size_t firstTurn = 0;
        std::size_t characters = 0;
    };
    std::vector<Speaker> order;
    std::map<std::string, std::size_t> index;
    std::size_t kept = 0;
    for (const auto& turn : turns) {
        if (turn.speaker.empty()) {
            continue;
        }
        auto [it, inserted] = index.try_emplace(turn.speaker, order.size());
        if (inserted) {
            order.push_back({turn.speaker, kept, 0});
        }
        order[it->second].characters += graphemetext::count(turn.text);
        ++kept;
    }
    if (double(kept) / double(turns.size()) < 0.5) {
        return {};
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const Speaker& a, const Speaker& b) { return a.characters > b.characters; });
    std::size_t total = 0;
    for (const auto& speaker : order) {
        total += speaker.characters;
    }
    std::vector<std::string> result;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i == 0 || total == 0 || double(order[i].characters) / double(total) >= 0.01) {
            result.push_back(order[i].label);
        }
    }
    return result;
}
