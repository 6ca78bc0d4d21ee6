#include "Meetings/Database/ProtocolTemplate.h"

#include <initializer_list>
#include <string_view>

namespace ProtocolTemplateCatalog {

namespace {

std::string lines(std::initializer_list<std::string_view> parts)
{
    std::string text;
    bool first = true;
    for (const std::string_view line : parts) {
        if (!first) {
            text += '\n';
        }
        first = false;
        text += line;
    }
    return text;
}

ProtocolTemplate builtIn(std::string id, std::string name, std::string description, std::string fragment)
{
    // Built-ins date from the 1970 reference instant, so anything created later sorts after them.
    return ProtocolTemplate {
        std::move(id), std::move(name),       std::move(description), std::move(fragment), true, true,
        true,          jsonenc::Timestamp {}, jsonenc::Timestamp {}};
}

}  // namespace

// "\u2014" below is the em dash of "— or"; the priority markers are U+1F534, U+1F7E1 and U+1F7E2.

const ProtocolTemplate& general()
{
    static const ProtocolTemplate value = builtIn(
        "general", "General",
        "Any meeting that does not clearly match a more specific type: a working discussion with topics, decisions, "
        "action items and open questions.",
        lines({"## Topics Discussed",
               "",
               "### [Topic 1]",
               "[What was discussed]",
               "",
               "### [Topic 2]",
               "[What was discussed]",
               "",
               "## Decisions",
               "- [Decision 1]",
               "- [Decision 2]",
               "",
               "## Tasks",
               "| Task | Responsible | Deadline | Priority |",
               "|------|-------------|----------|----------|",
               "| [Description] | [Name or open] | [Date or open] | \U0001F534 high / \U0001F7E1 medium / \U0001F7E2 "
               "low |",
               "",
               "## Open Questions",
               "- [Question 1]",
               "- [Question 2]"}));
    return value;
}

const ProtocolTemplate& oneOnOne()
{
    static const ProtocolTemplate value = builtIn(
        "one_on_one", "1:1",
        "A private conversation between two people about one of them: their progress, what is getting in their way, "
        "feedback, and what they will do next. Not a group discussion, and not an interview of a candidate.",
        lines({"## Topics Discussed", "", "### [Topic]", "[What was discussed]", "", "## Agreements",
               "- [What the two of them agreed to do or change]", "", "## Blockers and Concerns",
               "- [What was said to be getting in the way \u2014 or \"none raised\"]", "", "## Feedback Exchanged",
               "- [Feedback given, attributed to whoever gave it \u2014 or \"none\"]", "", "## Follow-ups",
               "| Item | Owner | By when |", "|------|-------|---------|",
               "| [Description] | [Name or open] | [Date or open] |"}));
    return value;
}

const ProtocolTemplate& standup()
{
    static const ProtocolTemplate value = builtIn(
        "standup", "Standup",
        "A short status round where participants report in turn what they finished, what they will do next, and what "
        "is blocking them. Usually several speakers, little discussion, no decisions.",
        lines({"## Round", "", "### [Participant]", "- Done: [what they reported finishing \u2014 or \"not stated\"]",
               "- Next: [what they said they would work on \u2014 or \"not stated\"]",
               "- Blockers: [what they said is blocking them \u2014 or \"none\"]", "", "## Blockers Needing Attention",
               "- [Blockers raised and left unresolved in the call \u2014 or \"none\"]", "", "## Side Discussions",
               "- [Anything discussed beyond the round \u2014 or \"none\"]"}));
    return value;
}

const ProtocolTemplate& salesCall()
{
    static const ProtocolTemplate value = builtIn(
        "sales_call", "Sales call",
        "A conversation with a customer or prospect about what they need, what they use today, their concerns, money "
        "or timelines, and what happens next commercially.",
        lines({"## What the Customer Needs", "- [The problem or requirement as they described it]", "",
               "## Current Situation", "- [What they use today, who else is involved, which constraints they stated]",
               "", "## Objections and Concerns",
               "- [Each concern they raised, in their own words where the transcript allows]", "",
               "## Commercials Discussed",
               "- [Budget, pricing, contract or timeline figures actually stated \u2014 or \"none stated\"]", "",
               "## Next Step", "| Step | Owner | By when |", "|------|-------|---------|",
               "| [What was agreed to happen next] | [Name or open] | [Date or open] |"}));
    return value;
}

const ProtocolTemplate& interview()
{
    static const ProtocolTemplate value =
        builtIn("interview", "Interview",
                "A hiring conversation in which one side assesses a candidate: questions asked, answers given, and the "
                "experience the candidate describes. Not a 1:1 with a colleague.",
                lines({"## Candidate Background", "- [Experience the candidate described, in their own terms]", "",
                       "## Questions and Answers", "", "### [Question asked]", "[What the candidate answered]", "",
                       "## Signals Observed",
                       "- [Evidence from what was actually said; never infer a trait the transcript does not support]",
                       "", "## Candidate's Questions", "- [What the candidate asked \u2014 or \"none\"]", "",
                       "## Open Points for a Next Round", "- [What was left unverified \u2014 or \"none\"]"}));
    return value;
}

const std::vector<ProtocolTemplate>& all()
{
    static const std::vector<ProtocolTemplate> value = {general(), oneOnOne(), standup(), salesCall(), interview()};
    return value;
}

}  // namespace ProtocolTemplateCatalog
