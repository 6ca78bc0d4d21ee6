// The palette's answers on a fixed small encrypted library, written down as the search gave
// them: a faster search must give exactly these (ranked slugs, match totals, excerpts) for
// every class of query a person types, from the first letter on.

#include "Meetings/Database/MeetingsDatabase.h"
#include "Search/MeetingsDatabaseSearching.h"
#include "EventLoopWait.h"
#include "TemporaryFolder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Field = MeetingSearchField;

const jsonenc::Timestamp now = jsonenc::Timestamp(std::chrono::seconds(1'700'000'000));

// Words with shared first letters, drawn with skewed weights so a few are in nearly every row.
const char* const vocabulary[] = {"team",   "budget", "backlog", "board",  "bug",    "review", "release", "roadmap",
                                  "risk",   "task",   "test",    "ticket", "timeline", "sprint", "scope",  "status",
                                  "demo",   "design", "deadline", "metric", "market", "owner",  "plan",   "priority"};

class Library {
public:
    explicit Library(int meetings)
    {
        MeetingsDatabase::DatabaseKey key {};
        for (std::size_t i = 0; i < key.size(); ++i) {
            key[i] = std::uint8_t(i * 13 + 5);
        }
        auto opened = MeetingsDatabase::open(m_folder.path() / "meetings.sqlite", &key);
        if (!opened) {
            ADD_FAILURE() << opened.error().userMessage();
            return;
        }
        database = *opened;
        for (int m = 0; m < meetings; ++m) {
            add(m);
        }
    }

    std::shared_ptr<MeetingsDatabase> database;

private:
    std::uint32_t next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }
    std::string word()
    {
        // The square of a uniform draw favours the first words.
        const std::uint32_t u = next() % 1000;
        return vocabulary[u * u * std::size(vocabulary) / 1'000'000];
    }
    std::string sentence(int words)
    {
        std::string text;
        for (int i = 0; i < words; ++i) {
            text += (i ? " " : "") + word();
        }
        return text;
    }
    void add(int m)
    {
        MeetingRow row;
        row.id = "M" + std::to_string(100 + m);
        row.slug = "meeting-" + std::to_string(m);
        row.title = m % 9 == 4 ? "Zeppelin " + sentence(2) : sentence(3);
        row.startedAt = now - std::chrono::hours(std::int64_t(next() % 2000));
        row.createdAt = row.startedAt;
        row.updatedAt = row.startedAt;
        row.durationSeconds = 60.0 * (m + 1);
        if (m % 3 != 1) {
            row.protocolMD = "## Summary\n- " + sentence(10) + "\n- " + sentence(6);
        }
        std::vector<TranscriptTurnRow> turns;
        const char* speakers[] = {"Ann", "Ben", "Chloe", "Dev"};
        const int count = 2 + int(next() % 6);
        for (int t = 0; t < count; ++t) {
            const std::string text = sentence(4 + int(next() % 9));
            turns.push_back({row.id, t, 7.5 * t, speakers[next() % 4], text, text});
        }
        const auto done = database->upsert(row, {}, turns, {}, {}, {}, std::nullopt);
        if (!done) {
            ADD_FAILURE() << done.error().userMessage();
        }
    }

    TemporaryFolder m_folder;
    std::uint32_t m_state = 11;
};

// One result as a line: slug, total, strongest field, then each excerpt with its turn, start,
// speaker, text and match ranges.
std::string described(const MeetingSearchResult& result)
{
    std::string line = result.slug + " " + std::to_string(result.totalMatches) + " " + std::string(toString(result.bestField));
    for (const MeetingSearchSnippet& snippet : result.snippets) {
        line += " | " + std::string(toString(snippet.field));
        if (snippet.turnIndex) {
            char start[32];
            std::snprintf(start, sizeof start, "%.1f", snippet.startSeconds.value_or(-1));
            line += " #" + std::to_string(*snippet.turnIndex) + " @" + start + " " + snippet.speaker.value_or("-");
        }
        line += ": " + snippet.text + " [";
        for (const TextRange& range : snippet.matchRanges) {
            line += std::to_string(range.start) + "-" + std::to_string(range.end) + ";";
        }
        line += "]";
    }
    return line;
}

struct Case {
    const char* text;
    std::set<Field> fields;
    std::vector<std::string> expected;
};

// clang-format off
const std::vector<Case> cases = {
    {"t", {}, {
        "meeting-14 9 title | protocol: …demo status budget team budget demo team owner backlog sprint team… [20-24;37-41;63-67;] | transcript #3 @22.5 Dev: task demo team ticket sprint owner deadline review release [0-4;10-14;15-21;] | transcript #0 @0.0 Chloe: design backlog board team ticket [21-25;26-32;]",
        "meeting-9 3 protocol | protocol: Summary deadline test market team team bug task budget risk team release… [17-21;29-33;34-38;43-47;60-64;] | transcript #0 @0.0 Chloe: priority scope backlog team budget sprint task budget team review team team [23-27;42-46;54-58;66-70;71-75;] | transcript #1 @7.5 Ann: team board owner plan release team team team roadmap team sprint roadmap [0-4;30-34;35-39;40-44;53-57;]",
        "meeting-21 3 title | protocol: Summary task test budget team ticket backlog roadmap scope sprint ticket team… [8-12;13-17;25-29;30-36;66-72;73-77;] | transcript #0 @0.0 Dev: plan team market board bug metric design [5-9;]",
        "meeting-19 6 title | transcript #2 @15.0 Chloe: ticket risk risk release timeline team owner demo team team demo [0-6;25-33;34-38;50-54;55-59;] | transcript #0 @0.0 Chloe: test budget deadline review team owner metric test deadline [0-4;28-32;46-50;] | transcript #1 @7.5 Ann: …plan board bug deadline team team [25-29;30-34;]",
        "meeting-31 6 title | transcript #3 @22.5 Chloe: team task sprint team [0-4;5-9;17-21;] | transcript #0 @0.0 Ann: team team plan owner team bug [0-4;5-9;21-25;] | transcript #2 @15.0 Dev: risk team timeline roadmap team sprint budget team design review deadline [5-9;10-18;27-31;46-50;]",
        "meeting-35 7 title | protocol: Summary team roadmap budget team team bug sprint budget ticket demo budget… [8-12;28-32;33-37;56-62;] | transcript #1 @7.5 Ann: demo release team task budget status team [13-17;18-22;37-41;] | transcript #0 @0.0 Chloe: board deadline budget team team [22-26;27-31;]",
        "meeting-38 8 title | protocol: Summary team team team scope deadline review team team budget team ticket… [8-12;13-17;18-22;45-49;50-54;62-66;67-73;] | transcript #0 @0.0 Ann: budget owner team team review priority test team team test [13-17;18-22;39-43;44-48;49-53;54-58;] | transcript #3 @22.5 Ben: ticket team roadmap team bug scope owner [0-6;7-11;20-24;]",
        "meeting-13 5 transcript | transcript #0 @0.0 Ben: team team team design backlog team ticket [0-4;5-9;10-14;30-34;35-41;] | transcript #4 @30.0 Dev: team release budget timeline team bug budget backlog team task test [0-4;20-28;29-33;53-57;58-62;63-67;] | transcript #1 @7.5 Chloe: board ticket team plan budget team [6-12;13-17;30-34;]",
        "meeting-5 7 title | transcript #2 @15.0 Ann: priority team timeline budget priority team [9-13;14-22;39-43;] | protocol: Summary team budget test review budget board task board release team task… [8-12;20-24;45-49;64-68;69-73;] | transcript #3 @22.5 Dev: budget backlog task team board budget team [15-19;20-24;38-42;]",
        "meeting-22 4 title | transcript #0 @0.0 Dev: budget test backlog board team bug backlog bug team timeline [7-11;26-30;47-51;52-60;] | transcript #2 @15.0 Ann: bug plan risk sprint team design owner task board backlog status [21-25;39-43;] | transcript #1 @7.5 Ben: bug board release team bug plan [18-22;]",
        "meeting-20 5 title | transcript #1 @7.5 Ben: team status backlog team backlog timeline test [0-4;20-24;33-41;42-46;] | transcript #0 @0.0 Dev: team review review team ticket bug metric team review [0-4;19-23;24-30;42-46;] | protocol: Summary risk demo timeline review roadmap team budget test ticket release deadline… [18-26;42-46;54-58;59-65;]",
        "meeting-11 7 title | transcript #3 @22.5 Dev: backlog task team team [8-12;13-17;18-22;] | transcript #5 @37.5 Chloe: team risk roadmap team task board metric team board [0-4;18-22;23-27;41-45;] | protocol: …priority status scope team bug budget review test budget team… [23-27;46-50;58-62;]",
        "meeting-0 7 title | transcript #2 @15.0 Ann: board board task budget test priority team team sprint team board [12-16;24-28;38-42;43-47;55-59;] | protocol: Summary release budget team sprint backlog risk deadline budget task risk team… [23-27;64-68;74-78;] | transcript #0 @0.0 Dev: task roadmap scope team backlog owner risk [0-4;19-23;]",
        "meeting-36 8 title | protocol: Summary team budget board team team backlog bug demo team review team… [8-12;26-30;31-35;53-57;65-69;] | transcript #2 @15.0 Ben: risk bug budget bug team ticket team demo team backlog [20-24;25-31;32-36;42-46;] | transcript #3 @22.5 Chloe: review team ticket test priority backlog scope [7-11;12-18;19-23;]",
        "meeting-4 3 title | transcript #2 @15.0 Ben: test review team team team sprint team risk [0-4;12-16;17-21;22-26;34-38;] | transcript #0 @0.0 Chloe: board budget team board review team release priority plan owner [13-17;31-35;]",
        "meeting-15 8 protocol | transcript #5 @37.5 Ann: backlog test team timeline task team budget team ticket deadline [8-12;13-17;18-26;27-31;32-36;44-48;49-55;] | protocol: Summary budget ticket bug ticket demo team budget team review demo review… [15-21;26-32;38-42;50-54;] | transcript #0 @0.0 Ben: test review release test backlog test review risk board [0-4;20-24;33-37;]",
        "meeting-27 6 protocol | transcript #5 @37.5 Ann: team design team board team scope [0-4;12-16;23-27;] | transcript #2 @15.0 Ben: task market priority timeline [0-4;21-29;] | transcript #1 @7.5 Ann: roadmap review team bug demo scope ticket status team [15-19;35-41;49-53;]",
        "meeting-6 8 title | transcript #1 @7.5 Chloe: demo backlog task team backlog team team team team plan team [13-17;18-22;31-35;36-40;41-45;46-50;56-60;] | transcript #2 @15.0 Ben: team demo metric team scope team budget budget team market demo test [0-4;17-21;28-32;47-51;64-68;] | transcript #0 @0.0 Ann: team team board team metric bug [0-4;5-9;16-20;]",
        "meeting-1 8 title | transcript #1 @7.5 Dev: team board team team priority backlog task backlog team [0-4;11-15;16-20;38-42;51-55;] | transcript #3 @22.5 Dev: status deadline team owner timeline test owner test owner [16-20;27-35;36-40;47-51;] | transcript #6 @45.0 Ben: …demo board market team team timeline team [19-23;24-28;29-37;38-42;]",
        "meeting-3 7 title | transcript #2 @15.0 Ben: test design market team budget team budget demo status team task budget [0-4;19-23;31-35;55-59;60-64;] | protocol: Summary team task backlog team team team status bug backlog roadmap team… [8-12;13-17;26-30;31-35;36-40;68-72;] | transcript #4 @30.0 Dev: team demo scope bug budget roadmap team task backlog timeline [0-4;35-39;40-44;53-61;]",
    }},
    {"b", {}, {
        "meeting-14 7 title | transcript #5 @37.5 Ben: team budget team budget team plan sprint review bug priority backlog [5-11;17-23;48-51;61-68;] | transcript #1 @7.5 Chloe: owner owner team board status bug team budget backlog backlog [17-22;30-33;39-45;46-53;54-61;] | transcript #2 @15.0 Dev: bug design demo backlog budget team team market test backlog [0-3;16-23;24-30;53-60;]",
        "meeting-9 4 title | transcript #0 @0.0 Chloe: priority scope backlog team budget sprint task budget team review team team [15-22;28-34;47-53;] | protocol: …test market team team bug task budget risk team release… [23-26;32-38;] | transcript #1 @7.5 Ann: team board owner plan release team team team roadmap team sprint roadmap [5-10;]",
        "meeting-21 4 title | protocol: Summary task test budget team ticket backlog roadmap scope sprint ticket team… [18-24;37-44;] | transcript #0 @0.0 Dev: plan team market board bug metric design [17-22;23-26;] | transcript #1 @7.5 Chloe: review roadmap priority backlog sprint [24-31;]",
        "meeting-19 4 transcript | transcript #3 @22.5 Ben: team budget market owner market demo release [5-11;] | transcript #1 @7.5 Ann: sprint status sprint budget plan board bug deadline team team [21-27;33-38;39-42;] | transcript #4 @30.0 Ann: deadline team budget risk status team plan backlog review demo board [14-20;43-50;63-68;]",
        "meeting-31 4 transcript | transcript #1 @7.5 Dev: team board backlog metric bug metric timeline team [5-10;11-18;26-29;] | transcript #4 @30.0 Ann: scope budget review release budget team sprint [6-12;28-34;] | transcript #0 @0.0 Ann: team team plan owner team bug [26-29;]",
        "meeting-35 6 protocol | transcript #2 @15.0 Chloe: backlog deadline backlog scope bug demo backlog team board deadline [0-7;17-24;31-34;40-47;53-58;] | transcript #4 @30.0 Ann: board risk release test budget review board owner [0-5;24-30;38-43;] | transcript #0 @0.0 Chloe: board deadline budget team team [0-5;15-21;]",
        "meeting-38 6 protocol | transcript #5 @37.5 Ben: budget risk release bug team team team [0-6;20-23;] | transcript #3 @22.5 Ben: ticket team roadmap team bug scope owner [25-28;] | transcript #4 @30.0 Ben: review timeline owner team []",
        "meeting-13 6 title | transcript #0 @0.0 Ben: team team team design backlog team ticket [22-29;] | transcript #4 @30.0 Dev: team release budget timeline team bug budget backlog team task test [13-19;34-37;38-44;45-52;] | transcript #3 @22.5 Ben: release backlog release priority demo team test roadmap team team [8-15;]",
        "meeting-5 6 protocol | transcript #0 @0.0 Ben: backlog board bug plan board review release backlog team [0-7;8-13;14-17;23-28;44-51;] | transcript #3 @22.5 Dev: budget backlog task team board budget team [0-6;7-14;25-30;31-37;] | transcript #1 @7.5 Dev: board sprint budget status bug team team release team backlog [0-5;13-19;27-30;54-61;]",
        "meeting-22 3 transcript | transcript #1 @7.5 Ben: bug board release team bug plan [0-3;4-9;23-26;] | transcript #0 @0.0 Dev: budget test backlog board team bug backlog bug team timeline [0-6;12-19;20-25;31-34;35-42;43-46;] | transcript #2 @15.0 Ann: bug plan risk sprint team design owner task board backlog status [0-3;44-49;50-57;]",
        "meeting-20 5 title | transcript #2 @15.0 Ben: bug budget task team priority metric [0-3;4-10;] | transcript #1 @7.5 Ben: team status backlog team backlog timeline test [12-19;25-32;] | protocol: …review roadmap team budget test ticket release deadline… [21-27;]",
        "meeting-11 7 title | transcript #0 @0.0 Chloe: status bug review release bug owner bug [7-10;26-29;36-39;] | transcript #1 @7.5 Ben: design release board team plan scope priority team metric [15-20;] | protocol: …status scope team bug budget review test budget team… [19-22;23-29;42-48;]",
        "meeting-0 7 title | transcript #1 @7.5 Chloe: team team backlog status board roadmap budget budget roadmap [10-17;25-30;39-45;46-52;] | transcript #2 @15.0 Ann: board board task budget test priority team team sprint team board [0-5;6-11;17-23;60-65;] | protocol: Summary release budget team sprint backlog risk deadline budget task risk team… [16-22;35-42;57-63;]",
        "meeting-36 8 protocol | transcript #2 @15.0 Ben: risk bug budget bug team ticket team demo team backlog [5-8;9-15;16-19;47-54;] | transcript #5 @37.5 Chloe: timeline metric budget risk review sprint backlog budget budget [16-22;42-49;50-56;57-63;] | protocol: Summary team budget board team team backlog bug demo team review team… [13-19;20-25;36-43;44-47;]",
        "meeting-15 8 protocol | transcript #2 @15.0 Dev: board review team budget backlog budget team backlog [0-5;18-24;25-32;33-39;45-52;] | transcript #0 @0.0 Ben: test review release test backlog test review risk board [25-32;50-55;] | transcript #1 @7.5 Ben: owner board plan sprint review scope backlog team ticket team [6-11;37-44;]",
        "meeting-4 3 transcript | transcript #1 @7.5 Ben: board budget deadline status [0-5;6-12;] | transcript #0 @0.0 Chloe: board budget team board review team release priority plan owner [0-5;6-12;18-23;] | transcript #2 @15.0 Ben: test review team team team sprint team risk []",
        "meeting-27 8 title | transcript #4 @30.0 Ben: …priority deadline review board scope test team budget board team [26-31;48-54;55-60;] | transcript #3 @22.5 Dev: budget backlog market metric board deadline scope [0-6;7-14;29-34;] | transcript #2 @15.0 Ben: task market priority timeline []",
        "meeting-6 7 protocol | transcript #4 @30.0 Ben: status budget bug bug team backlog design bug risk plan task bug [7-13;14-17;18-21;27-34;42-45;61-64;] | transcript #3 @22.5 Ben: …team scope review budget budget [19-25;26-32;] | transcript #2 @15.0 Ben: …metric team scope team budget budget team market demo test [24-30;31-37;]",
        "meeting-1 5 transcript | transcript #4 @30.0 Ben: budget board risk team bug team budget timeline team board market budget [0-6;7-12;23-26;32-38;53-58;66-72;] | transcript #6 @45.0 Ben: budget release demo board market team team timeline team [0-6;20-25;] | transcript #1 @7.5 Dev: team board team team priority backlog task backlog team [5-10;30-37;43-50;]",
        "meeting-3 6 title | transcript #1 @7.5 Ben: board team budget demo [0-5;11-17;] | transcript #2 @15.0 Ben: test design market team budget team budget demo status team task budget [24-30;36-42;65-71;] | protocol: Summary team task backlog team team team status bug backlog roadmap team… [18-25;48-51;52-59;]",
    }},
    {"r", {}, {
        "meeting-14 4 transcript | transcript #3 @22.5 Dev: …sprint owner deadline review release [23-29;30-37;] | transcript #6 @45.0 Dev: release budget design team [0-7;] | transcript #4 @30.0 Dev: scope priority task risk sprint [20-24;]",
        "meeting-9 3 protocol | transcript #1 @7.5 Ann: team board owner plan release team team team roadmap team sprint roadmap [22-29;45-52;65-72;] | protocol: …team bug task budget risk team release… [22-26;32-39;] | transcript #0 @0.0 Chloe: …sprint task budget team review team team [25-31;]",
        "meeting-21 2 protocol | transcript #1 @7.5 Chloe: review roadmap priority backlog sprint [0-6;7-14;] | protocol: …team ticket backlog roadmap scope sprint ticket team… [21-28;]",
        "meeting-19 5 title | transcript #2 @15.0 Chloe: ticket risk risk release timeline team owner demo team team demo [7-11;12-16;17-24;] | transcript #4 @30.0 Ann: deadline team budget risk status team plan backlog review demo board [21-25;51-57;] | transcript #3 @22.5 Ben: …market owner market demo release [26-33;]",
        "meeting-31 2 transcript | transcript #2 @15.0 Dev: risk team timeline roadmap team sprint budget team design review deadline [0-4;19-26;58-64;] | transcript #4 @30.0 Ann: scope budget review release budget team sprint [13-19;20-27;]",
        "meeting-35 5 title | transcript #4 @30.0 Ann: board risk release test budget review board owner [6-10;11-18;31-37;] | transcript #3 @22.5 Ann: release backlog plan board roadmap team status priority roadmap deadline team [0-7;27-34;56-63;] | transcript #1 @7.5 Ann: demo release team task budget status team [5-12;]",
        "meeting-38 8 title | transcript #5 @37.5 Ben: budget risk release bug team team team [7-11;12-19;] | transcript #4 @30.0 Ben: review timeline owner team [0-6;] | transcript #3 @22.5 Ben: ticket team roadmap team bug scope owner [12-19;]",
        "meeting-13 4 title | transcript #3 @22.5 Ben: release backlog release priority demo team test roadmap team team [0-7;16-23;48-55;] | transcript #2 @15.0 Ann: team timeline roadmap backlog status board priority deadline ticket [14-21;] | transcript #4 @30.0 Dev: team release budget timeline team bug budget backlog team task test [5-12;]",
        "meeting-5 4 protocol | protocol: Summary team budget test review budget board task board release team task… [25-31;56-63;] | transcript #4 @30.0 Dev: team review ticket priority plan team risk risk team budget owner [5-11;38-42;43-47;] | transcript #0 @0.0 Ben: …board bug plan board review release backlog team [22-28;29-36;]",
        "meeting-22 2 transcript | transcript #1 @7.5 Ben: bug board release team bug plan [10-17;] | transcript #2 @15.0 Ann: bug plan risk sprint team design owner task board backlog status [9-13;]",
        "meeting-20 2 protocol | transcript #0 @0.0 Dev: team review review team ticket bug metric team review [5-11;12-18;47-53;] | protocol: Summary risk demo timeline review roadmap team budget test ticket release deadline… [8-12;27-33;34-41;66-73;]",
        "meeting-11 6 protocol | transcript #0 @0.0 Chloe: status bug review release bug owner bug [11-17;18-25;] | transcript #5 @37.5 Chloe: team risk roadmap team task board metric team board [5-9;10-17;] | transcript #2 @15.0 Chloe: release market owner team [0-7;]",
        "meeting-0 5 protocol | transcript #0 @0.0 Dev: task roadmap scope team backlog owner risk [5-12;38-42;] | transcript #1 @7.5 Chloe: …backlog status board roadmap budget budget roadmap [22-29;44-51;] | protocol: Summary release budget team sprint backlog risk deadline budget task risk team… [8-15;43-47;69-73;]",
        "meeting-36 6 title | transcript #6 @45.0 Ann: review release review backlog bug plan status [0-6;7-14;15-21;] | transcript #5 @37.5 Chloe: timeline metric budget risk review sprint backlog budget budget [23-27;28-34;] | transcript #3 @22.5 Chloe: review team ticket test priority backlog scope [0-6;]",
        "meeting-15 7 protocol | transcript #0 @0.0 Ben: test review release test backlog test review risk board [5-11;12-19;38-44;45-49;] | transcript #4 @30.0 Chloe: team release plan bug release team deadline plan [5-12;22-29;] | protocol: …demo team budget team review demo review… [23-29;35-41;]",
        "meeting-4 2 transcript | transcript #2 @15.0 Ben: test review team team team sprint team risk [5-11;39-43;] | transcript #0 @0.0 Chloe: board budget team board review team release priority plan owner [24-30;36-43;]",
        "meeting-27 5 title | transcript #0 @0.0 Ann: deadline board roadmap demo team review [15-22;33-39;] | transcript #1 @7.5 Ann: roadmap review team bug demo scope ticket status team [0-7;8-14;] | protocol: …ticket budget owner team risk board demo owner timeline metric backlog… [26-30;]",
        "meeting-6 4 protocol | protocol: Summary review roadmap bug roadmap deadline team team backlog deadline budget team… [8-14;15-22;27-34;] | transcript #5 @37.5 Dev: task task budget roadmap plan ticket backlog metric [17-24;] | transcript #3 @22.5 Ben: …deadline team scope review budget budget [21-27;]",
        "meeting-1 4 title | transcript #2 @15.0 Dev: review release priority team review market [0-6;7-14;29-35;] | transcript #6 @45.0 Ben: budget release demo board market team team timeline team [7-14;] | transcript #4 @30.0 Ben: budget board risk team bug team budget timeline team board market budget [13-17;]",
        "meeting-3 4 protocol | transcript #0 @0.0 Chloe: test demo release roadmap team board team budget review board team [10-17;18-25;49-55;] | transcript #3 @22.5 Dev: sprint deadline review design market scope priority release scope [16-22;52-59;] | transcript #4 @30.0 Dev: …demo scope bug budget roadmap team task backlog timeline [23-30;]",
    }},
    {"te", {}, {
        "meeting-14 8 title | protocol: …demo status budget team budget demo team owner backlog sprint team… [20-24;37-41;63-67;] | transcript #2 @15.0 Dev: …demo backlog budget team team market test backlog [21-25;26-30;38-42;] | transcript #5 @37.5 Ben: team budget team budget team plan sprint review bug priority backlog [0-4;12-16;24-28;]",
        "meeting-9 3 protocol | transcript #1 @7.5 Ann: team board owner plan release team team team roadmap team sprint roadmap [0-4;30-34;35-39;40-44;53-57;] | protocol: Summary deadline test market team team bug task budget risk team release… [17-21;29-33;34-38;60-64;] | transcript #0 @0.0 Chloe: priority scope backlog team budget sprint task budget team review team team [23-27;54-58;66-70;71-75;]",
        "meeting-21 3 title | protocol: Summary task test budget team ticket backlog roadmap scope sprint ticket team… [13-17;25-29;73-77;] | transcript #0 @0.0 Dev: plan team market board bug metric design [5-9;]",
        "meeting-19 5 transcript | transcript #0 @0.0 Chloe: test budget deadline review team owner metric test deadline [0-4;28-32;46-50;] | transcript #2 @15.0 Chloe: …risk release timeline team owner demo team team demo [23-27;39-43;44-48;] | transcript #1 @7.5 Ann: …plan board bug deadline team team [25-29;30-34;]",
        "meeting-31 6 title | transcript #0 @0.0 Ann: team team plan owner team bug [0-4;5-9;21-25;] | transcript #3 @22.5 Chloe: team task sprint team [0-4;17-21;] | transcript #2 @15.0 Dev: risk team timeline roadmap team sprint budget team design review deadline [5-9;27-31;46-50;]",
        "meeting-35 6 protocol | protocol: Summary team roadmap budget team team bug sprint budget ticket demo budget… [8-12;28-32;33-37;] | transcript #0 @0.0 Chloe: board deadline budget team team [22-26;27-31;] | transcript #1 @7.5 Ann: demo release team task budget status team [13-17;37-41;]",
        "meeting-38 8 title | transcript #0 @0.0 Ann: budget owner team team review priority test team team test [13-17;18-22;39-43;44-48;49-53;54-58;] | protocol: Summary team team team scope deadline review team team budget team ticket… [8-12;13-17;18-22;45-49;50-54;62-66;] | transcript #5 @37.5 Ben: budget risk release bug team team team [24-28;29-33;34-38;]",
        "meeting-13 5 transcript | transcript #0 @0.0 Ben: team team team design backlog team ticket [0-4;5-9;10-14;30-34;] | transcript #3 @22.5 Ben: …release priority demo team test roadmap team team [23-27;28-32;41-45;46-50;] | transcript #4 @30.0 Dev: team release budget timeline team bug budget backlog team task test [0-4;29-33;53-57;63-67;]",
        "meeting-5 6 protocol | transcript #1 @7.5 Dev: …sprint budget status bug team team release team backlog [26-30;31-35;44-48;] | transcript #2 @15.0 Ann: priority team timeline budget priority team [9-13;39-43;] | transcript #4 @30.0 Dev: team review ticket priority plan team risk risk team budget owner [0-4;33-37;48-52;]",
        "meeting-22 4 title | transcript #0 @0.0 Dev: budget test backlog board team bug backlog bug team timeline [7-11;26-30;47-51;] | transcript #1 @7.5 Ben: bug board release team bug plan [18-22;] | transcript #2 @15.0 Ann: bug plan risk sprint team design owner task board backlog status [21-25;]",
        "meeting-20 4 protocol | transcript #1 @7.5 Ben: team status backlog team backlog timeline test [0-4;20-24;42-46;] | transcript #0 @0.0 Dev: team review review team ticket bug metric team review [0-4;19-23;42-46;] | protocol: …timeline review roadmap team budget test ticket release deadline… [25-29;37-41;]",
        "meeting-11 7 title | transcript #3 @22.5 Dev: backlog task team team [13-17;18-22;] | transcript #5 @37.5 Chloe: team risk roadmap team task board metric team board [0-4;18-22;41-45;] | protocol: …priority status scope team bug budget review test budget team… [23-27;46-50;58-62;]",
        "meeting-0 6 title | transcript #2 @15.0 Ann: board board task budget test priority team team sprint team board [24-28;38-42;43-47;55-59;] | transcript #1 @7.5 Chloe: team team backlog status board roadmap budget budget roadmap [0-4;5-9;] | protocol: Summary release budget team sprint backlog risk deadline budget task risk team… [23-27;74-78;]",
        "meeting-36 5 title | protocol: Summary team budget board team team backlog bug demo team review team… [8-12;26-30;31-35;53-57;65-69;] | transcript #1 @7.5 Ann: test team demo board [0-4;5-9;] | transcript #2 @15.0 Ben: risk bug budget bug team ticket team demo team backlog [20-24;32-36;42-46;]",
        "meeting-4 3 title | transcript #2 @15.0 Ben: test review team team team sprint team risk [0-4;12-16;17-21;22-26;34-38;] | transcript #0 @0.0 Chloe: board budget team board review team release priority plan owner [13-17;31-35;]",
        "meeting-15 8 protocol | transcript #5 @37.5 Ann: backlog test team timeline task team budget team ticket deadline [8-12;13-17;32-36;44-48;] | transcript #0 @0.0 Ben: test review release test backlog test review risk board [0-4;20-24;33-37;] | transcript #6 @45.0 Ann: team backlog team backlog release [0-4;13-17;]",
        "meeting-27 5 protocol | transcript #5 @37.5 Ann: team design team board team scope [0-4;12-16;23-27;] | transcript #4 @30.0 Ben: …review board scope test team budget board team [20-24;25-29;43-47;] | transcript #1 @7.5 Ann: roadmap review team bug demo scope ticket status team [15-19;49-53;]",
        "meeting-6 7 title | transcript #1 @7.5 Chloe: demo backlog task team backlog team team team team plan team [18-22;31-35;36-40;41-45;46-50;56-60;] | transcript #2 @15.0 Ben: team demo metric team scope team budget budget team market demo test [0-4;17-21;28-32;47-51;64-68;] | transcript #0 @0.0 Ann: team team board team metric bug [0-4;5-9;16-20;]",
        "meeting-1 7 transcript | transcript #1 @7.5 Dev: team board team team priority backlog task backlog team [0-4;11-15;16-20;51-55;] | transcript #5 @37.5 Dev: team team team design plan budget [0-4;5-9;10-14;] | transcript #3 @22.5 Dev: status deadline team owner timeline test owner test owner [16-20;36-40;47-51;]",
        "meeting-3 7 title | transcript #0 @0.0 Chloe: test demo release roadmap team board team budget review board team [0-4;26-30;37-41;62-66;] | transcript #5 @37.5 Chloe: metric team team sprint [7-11;12-16;] | transcript #2 @15.0 Ben: test design market team budget team budget demo status team task budget [0-4;19-23;31-35;55-59;]",
    }},
    {"bu", {}, {
        "meeting-14 6 title | transcript #5 @37.5 Ben: team budget team budget team plan sprint review bug priority backlog [5-11;17-23;48-51;] | transcript #1 @7.5 Chloe: …owner team board status bug team budget backlog backlog [25-28;34-40;] | transcript #2 @15.0 Dev: bug design demo backlog budget team team market test backlog [0-3;24-30;]",
        "meeting-9 3 title | transcript #0 @0.0 Chloe: …scope backlog team budget sprint task budget team review team team [20-26;39-45;] | protocol: …test market team team bug task budget risk team release… [23-26;32-38;]",
        "meeting-21 2 protocol | protocol: Summary task test budget team ticket backlog roadmap scope sprint ticket team… [18-24;] | transcript #0 @0.0 Dev: plan team market board bug metric design [23-26;]",
        "meeting-19 4 transcript | transcript #1 @7.5 Ann: sprint status sprint budget plan board bug deadline team team [21-27;39-42;] | transcript #3 @22.5 Ben: team budget market owner market demo release [5-11;] | transcript #0 @0.0 Chloe: test budget deadline review team owner metric test deadline [5-11;]",
        "meeting-31 4 transcript | transcript #4 @30.0 Ann: scope budget review release budget team sprint [6-12;28-34;] | transcript #0 @0.0 Ann: team team plan owner team bug [26-29;] | transcript #1 @7.5 Dev: team board backlog metric bug metric timeline team [26-29;]",
        "meeting-35 5 protocol | protocol: Summary team roadmap budget team team bug sprint budget ticket demo budget… [21-27;38-41;49-55;68-74;] | transcript #0 @0.0 Chloe: board deadline budget team team [15-21;] | transcript #1 @7.5 Ann: demo release team task budget status team [23-29;]",
        "meeting-38 5 protocol | transcript #5 @37.5 Ben: budget risk release bug team team team [0-6;20-23;] | transcript #1 @7.5 Dev: budget sprint deadline review team board scope bug [0-6;47-50;] | transcript #3 @22.5 Ben: ticket team roadmap team bug scope owner [25-28;]",
        "meeting-13 3 title | transcript #4 @30.0 Dev: team release budget timeline team bug budget backlog team task test [13-19;34-37;38-44;] | transcript #1 @7.5 Chloe: board ticket team plan budget team [23-29;]",
        "meeting-5 6 protocol | transcript #3 @22.5 Dev: budget backlog task team board budget team [0-6;31-37;] | transcript #1 @7.5 Dev: board sprint budget status bug team team release team backlog [13-19;27-30;] | transcript #2 @15.0 Ann: priority team timeline budget priority team [23-29;]",
        "meeting-22 3 transcript | transcript #0 @0.0 Dev: budget test backlog board team bug backlog bug team timeline [0-6;31-34;43-46;] | transcript #1 @7.5 Ben: bug board release team bug plan [0-3;23-26;] | transcript #2 @15.0 Ann: bug plan risk sprint team design owner task board backlog status [0-3;]",
        "meeting-20 4 title | transcript #2 @15.0 Ben: bug budget task team priority metric [0-3;4-10;] | transcript #0 @0.0 Dev: …review team ticket bug metric team review [20-23;] | protocol: …review roadmap team budget test ticket release deadline… [21-27;]",
        "meeting-11 3 protocol | transcript #0 @0.0 Chloe: status bug review release bug owner bug [7-10;26-29;36-39;] | protocol: …status scope team bug budget review test budget team… [19-22;23-29;42-48;] | transcript #4 @30.0 Dev: budget backlog ticket test sprint timeline scope review market [0-6;]",
        "meeting-0 6 title | transcript #3 @22.5 Ann: bug scope release status budget ticket [0-3;25-31;] | transcript #1 @7.5 Chloe: …status board roadmap budget budget roadmap [22-28;29-35;] | transcript #4 @30.0 Chloe: team team plan budget metric roadmap owner owner status budget release [15-21;56-62;]",
        "meeting-36 5 protocol | transcript #5 @37.5 Chloe: timeline metric budget risk review sprint backlog budget budget [16-22;50-56;57-63;] | transcript #2 @15.0 Ben: risk bug budget bug team ticket team demo team backlog [5-8;9-15;16-19;] | transcript #0 @0.0 Ann: metric bug timeline owner priority [7-10;]",
        "meeting-15 5 protocol | transcript #2 @15.0 Dev: board review team budget backlog budget team backlog [18-24;33-39;] | protocol: Summary budget ticket bug ticket demo team budget team review demo review… [8-14;22-25;43-49;] | transcript #3 @22.5 Dev: plan bug backlog status roadmap test [5-8;]",
        "meeting-4 2 transcript | transcript #1 @7.5 Ben: board budget deadline status [6-12;] | transcript #0 @0.0 Chloe: board budget team board review team release priority plan owner [6-12;]",
        "meeting-27 5 title | protocol: Summary ticket budget owner team risk board demo owner timeline metric backlog… [15-21;] | transcript #3 @22.5 Dev: budget backlog market metric board deadline scope [0-6;] | transcript #1 @7.5 Ann: roadmap review team bug demo scope ticket status team [20-23;]",
        "meeting-6 6 protocol | transcript #4 @30.0 Ben: status budget bug bug team backlog design bug risk plan task bug [7-13;14-17;18-21;42-45;61-64;] | transcript #3 @22.5 Ben: …team scope review budget budget [19-25;26-32;] | protocol: Summary review roadmap bug roadmap deadline team team backlog deadline budget team… [23-26;71-77;]",
        "meeting-1 4 transcript | transcript #4 @30.0 Ben: budget board risk team bug team budget timeline team board market budget [0-6;23-26;32-38;66-72;] | transcript #0 @0.0 Chloe: …ticket sprint team team bug metric budget demo [25-28;36-42;] | transcript #5 @37.5 Dev: …team team design plan budget [23-29;]",
        "meeting-3 5 protocol | transcript #2 @15.0 Ben: test design market team budget team budget demo status team task budget [24-30;36-42;65-71;] | transcript #4 @30.0 Dev: team demo scope bug budget roadmap team task backlog timeline [16-19;20-26;] | transcript #1 @7.5 Ben: board team budget demo [11-17;]",
    }},
    {"re", {}, {
        "meeting-14 3 transcript | transcript #3 @22.5 Dev: …sprint owner deadline review release [23-29;30-37;] | transcript #6 @45.0 Dev: release budget design team [0-7;] | transcript #5 @37.5 Ben: …budget team plan sprint review bug priority backlog [25-31;]",
        "meeting-9 3 protocol | transcript #0 @0.0 Chloe: …sprint task budget team review team team [25-31;] | transcript #1 @7.5 Ann: team board owner plan release team team team roadmap team sprint roadmap [22-29;] | protocol: …task budget risk team release… [23-30;]",
        "meeting-21 1 transcript | transcript #1 @7.5 Chloe: review roadmap priority backlog sprint [0-6;]",
        "meeting-19 5 title | transcript #3 @22.5 Ben: …market owner market demo release [26-33;] | transcript #0 @0.0 Chloe: test budget deadline review team owner metric test deadline [21-27;] | transcript #2 @15.0 Chloe: ticket risk risk release timeline team owner demo team team demo [17-24;]",
        "meeting-35 4 title | transcript #4 @30.0 Ann: board risk release test budget review board owner [11-18;31-37;] | transcript #1 @7.5 Ann: demo release team task budget status team [5-12;] | transcript #3 @22.5 Ann: release backlog plan board roadmap team status priority roadmap deadline team [0-7;]",
        "meeting-38 7 title | transcript #4 @30.0 Ben: review timeline owner team [0-6;] | transcript #5 @37.5 Ben: budget risk release bug team team team [12-19;] | transcript #1 @7.5 Dev: budget sprint deadline review team board scope bug [23-29;]",
        "meeting-31 2 transcript | transcript #4 @30.0 Ann: scope budget review release budget team sprint [13-19;20-27;] | transcript #2 @15.0 Dev: …budget team design review deadline [20-26;]",
        "meeting-13 3 title | transcript #3 @22.5 Ben: release backlog release priority demo team test roadmap team team [0-7;16-23;] | transcript #4 @30.0 Dev: team release budget timeline team bug budget backlog team task test [5-12;]",
        "meeting-5 4 protocol | protocol: Summary team budget test review budget board task board release team task… [25-31;56-63;] | transcript #0 @0.0 Ben: …board bug plan board review release backlog team [22-28;29-36;] | transcript #1 @7.5 Dev: …status bug team team release team backlog [22-29;]",
        "meeting-22 1 transcript | transcript #1 @7.5 Ben: bug board release team bug plan [10-17;]",
        "meeting-34 3 title | transcript #0 @0.0 Dev: review risk board review deadline priority review [0-6;18-24;43-49;] | transcript #1 @7.5 Dev: team review sprint review test timeline test team [5-11;19-25;]",
        "meeting-20 2 protocol | transcript #0 @0.0 Dev: team review review team ticket bug metric team review [5-11;12-18;47-53;] | protocol: …risk demo timeline review roadmap team budget test ticket release deadline… [20-26;59-66;]",
        "meeting-23 3 title | transcript #1 @7.5 Dev: release team team status team design deadline deadline status team [0-7;] | protocol: …risk backlog backlog review task bug ticket roadmap budget scope… [22-28;]",
        "meeting-11 5 protocol | transcript #0 @0.0 Chloe: status bug review release bug owner bug [11-17;18-25;] | transcript #2 @15.0 Chloe: release market owner team [0-7;] | transcript #1 @7.5 Ben: design release board team plan scope priority team metric [7-14;]",
        "meeting-29 2 title | transcript #0 @0.0 Ben: release team task team team backlog [0-7;]",
        "meeting-36 4 protocol | transcript #6 @45.0 Ann: review release review backlog bug plan status [0-6;7-14;15-21;] | transcript #3 @22.5 Chloe: review team ticket test priority backlog scope [0-6;] | transcript #5 @37.5 Chloe: …metric budget risk review sprint backlog budget budget [20-26;]",
        "meeting-24 3 title | transcript #0 @0.0 Ann: release demo sprint backlog budget team [0-7;] | protocol: Summary team release sprint task deadline backlog demo team team review team… [13-20;65-71;]",
        "meeting-0 3 protocol | transcript #3 @22.5 Ann: bug scope release status budget ticket [10-17;] | transcript #4 @30.0 Chloe: …owner status budget release [21-28;] | protocol: Summary release budget team sprint backlog risk deadline budget task risk team… [8-15;]",
        "meeting-15 6 protocol | transcript #0 @0.0 Ben: test review release test backlog test review risk board [5-11;12-19;38-44;] | transcript #4 @30.0 Chloe: team release plan bug release team deadline plan [5-12;22-29;] | protocol: …demo team budget team review demo review… [23-29;35-41;]",
        "meeting-27 4 protocol | transcript #0 @0.0 Ann: …board roadmap demo team review [25-31;] | transcript #1 @7.5 Ann: roadmap review team bug demo scope ticket status team [8-14;] | transcript #4 @30.0 Ben: metric priority deadline review board scope test team budget board team [25-31;]",
    }},
    {"team", {}, {
        "meeting-14 8 title | transcript #5 @37.5 Ben: team budget team budget team plan sprint review bug priority backlog [0-4;12-16;24-28;] | protocol: …demo status budget team budget demo team owner backlog sprint team… [20-24;37-41;63-67;] | transcript #1 @7.5 Chloe: owner owner team board status bug team budget backlog backlog [12-16;34-38;]",
        "meeting-9 3 protocol | transcript #1 @7.5 Ann: team board owner plan release team team team roadmap team sprint roadmap [0-4;30-34;35-39;40-44;53-57;] | transcript #0 @0.0 Chloe: priority scope backlog team budget sprint task budget team review team team [23-27;54-58;66-70;71-75;] | protocol: …deadline test market team team bug task budget risk team release… [22-26;27-31;53-57;]",
        "meeting-21 3 title | protocol: Summary task test budget team ticket backlog roadmap scope sprint ticket team… [25-29;73-77;] | transcript #0 @0.0 Dev: plan team market board bug metric design [5-9;]",
        "meeting-19 5 transcript | transcript #2 @15.0 Chloe: …risk release timeline team owner demo team team demo [23-27;39-43;44-48;] | transcript #1 @7.5 Ann: …plan board bug deadline team team [25-29;30-34;] | transcript #4 @30.0 Ann: deadline team budget risk status team plan backlog review demo board [9-13;33-37;]",
        "meeting-31 6 title | transcript #0 @0.0 Ann: team team plan owner team bug [0-4;5-9;21-25;] | transcript #3 @22.5 Chloe: team task sprint team [0-4;17-21;] | transcript #2 @15.0 Dev: risk team timeline roadmap team sprint budget team design review deadline [5-9;27-31;46-50;]",
        "meeting-35 5 protocol | protocol: Summary team roadmap budget team team bug sprint budget ticket demo budget… [8-12;28-32;33-37;] | transcript #0 @0.0 Chloe: board deadline budget team team [22-26;27-31;] | transcript #1 @7.5 Ann: demo release team task budget status team [13-17;37-41;]",
        "meeting-38 8 title | protocol: Summary team team team scope deadline review team team budget team ticket… [8-12;13-17;18-22;45-49;50-54;62-66;] | transcript #0 @0.0 Ann: budget owner team team review priority test team team test [13-17;18-22;44-48;49-53;] | transcript #5 @37.5 Ben: budget risk release bug team team team [24-28;29-33;34-38;]",
        "meeting-13 5 transcript | transcript #0 @0.0 Ben: team team team design backlog team ticket [0-4;5-9;10-14;30-34;] | transcript #3 @22.5 Ben: …release priority demo team test roadmap team team [23-27;41-45;46-50;] | transcript #1 @7.5 Chloe: board ticket team plan budget team [13-17;30-34;]",
        "meeting-5 6 protocol | transcript #1 @7.5 Dev: …sprint budget status bug team team release team backlog [26-30;31-35;44-48;] | transcript #2 @15.0 Ann: priority team timeline budget priority team [9-13;39-43;] | transcript #4 @30.0 Dev: team review ticket priority plan team risk risk team budget owner [0-4;33-37;48-52;]",
        "meeting-22 4 title | transcript #0 @0.0 Dev: budget test backlog board team bug backlog bug team timeline [26-30;47-51;] | transcript #1 @7.5 Ben: bug board release team bug plan [18-22;] | transcript #2 @15.0 Ann: bug plan risk sprint team design owner task board backlog status [21-25;]",
        "meeting-20 4 protocol | transcript #0 @0.0 Dev: team review review team ticket bug metric team review [0-4;19-23;42-46;] | transcript #1 @7.5 Ben: team status backlog team backlog timeline test [0-4;20-24;] | protocol: …timeline review roadmap team budget test ticket release deadline… [25-29;]",
        "meeting-11 6 title | transcript #3 @22.5 Dev: backlog task team team [13-17;18-22;] | transcript #5 @37.5 Chloe: team risk roadmap team task board metric team board [0-4;18-22;41-45;] | transcript #1 @7.5 Ben: design release board team plan scope priority team metric [21-25;46-50;]",
        "meeting-0 6 title | transcript #2 @15.0 Ann: …budget test priority team team sprint team board [22-26;27-31;39-43;] | transcript #1 @7.5 Chloe: team team backlog status board roadmap budget budget roadmap [0-4;5-9;] | protocol: Summary release budget team sprint backlog risk deadline budget task risk team… [23-27;74-78;]",
        "meeting-36 5 title | protocol: Summary team budget board team team backlog bug demo team review team… [8-12;26-30;31-35;53-57;65-69;] | transcript #2 @15.0 Ben: risk bug budget bug team ticket team demo team backlog [20-24;32-36;42-46;] | transcript #1 @7.5 Ann: test team demo board [5-9;]",
        "meeting-4 3 title | transcript #2 @15.0 Ben: test review team team team sprint team risk [12-16;17-21;22-26;34-38;] | transcript #0 @0.0 Chloe: board budget team board review team release priority plan owner [13-17;31-35;]",
        "meeting-15 6 protocol | transcript #6 @45.0 Ann: team backlog team backlog release [0-4;13-17;] | transcript #5 @37.5 Ann: backlog test team timeline task team budget team ticket deadline [13-17;32-36;44-48;] | transcript #2 @15.0 Dev: board review team budget backlog budget team backlog [13-17;40-44;]",
        "meeting-27 5 protocol | transcript #5 @37.5 Ann: team design team board team scope [0-4;12-16;23-27;] | transcript #1 @7.5 Ann: roadmap review team bug demo scope ticket status team [15-19;49-53;] | transcript #4 @30.0 Ben: …review board scope test team budget board team [25-29;43-47;]",
        "meeting-6 7 title | transcript #1 @7.5 Chloe: demo backlog task team backlog team team team team plan team [18-22;31-35;36-40;41-45;46-50;56-60;] | transcript #0 @0.0 Ann: team team board team metric bug [0-4;5-9;16-20;] | transcript #2 @15.0 Ben: team demo metric team scope team budget budget team market demo test [0-4;17-21;28-32;47-51;]",
        "meeting-1 7 transcript | transcript #1 @7.5 Dev: team board team team priority backlog task backlog team [0-4;11-15;16-20;51-55;] | transcript #5 @37.5 Dev: team team team design plan budget [0-4;5-9;10-14;] | transcript #6 @45.0 Ben: …demo board market team team timeline team [19-23;24-28;38-42;]",
        "meeting-3 7 title | transcript #5 @37.5 Chloe: metric team team sprint [7-11;12-16;] | protocol: Summary team task backlog team team team status bug backlog roadmap team… [8-12;26-30;31-35;36-40;68-72;] | transcript #0 @0.0 Chloe: test demo release roadmap team board team budget review board team [26-30;37-41;62-66;]",
    }},
    {"budget", {}, {
        "meeting-14 6 title | transcript #5 @37.5 Ben: team budget team budget team plan sprint review bug priority backlog [5-11;17-23;] | transcript #6 @45.0 Dev: release budget design team [8-14;] | protocol: Summary demo status budget team budget demo team owner backlog sprint team… [20-26;32-38;]",
        "meeting-9 3 title | transcript #0 @0.0 Chloe: …scope backlog team budget sprint task budget team review team team [20-26;39-45;] | protocol: …team team bug task budget risk team release… [20-26;]",
        "meeting-21 1 protocol | protocol: Summary task test budget team ticket backlog roadmap scope sprint ticket team… [18-24;]",
        "meeting-35 4 protocol | protocol: Summary team roadmap budget team team bug sprint budget ticket demo budget… [21-27;49-55;68-74;] | transcript #0 @0.0 Chloe: board deadline budget team team [15-21;] | transcript #1 @7.5 Ann: demo release team task budget status team [23-29;]",
        "meeting-13 3 title | transcript #4 @30.0 Dev: team release budget timeline team bug budget backlog team task test [13-19;38-44;] | transcript #1 @7.5 Chloe: board ticket team plan budget team [23-29;]",
        "meeting-31 2 transcript | transcript #4 @30.0 Ann: scope budget review release budget team sprint [6-12;28-34;] | transcript #2 @15.0 Dev: …roadmap team sprint budget team design review deadline [21-27;]",
        "meeting-19 4 transcript | transcript #3 @22.5 Ben: team budget market owner market demo release [5-11;] | transcript #0 @0.0 Chloe: test budget deadline review team owner metric test deadline [5-11;] | transcript #1 @7.5 Ann: sprint status sprint budget plan board bug deadline team team [21-27;]",
        "meeting-38 4 protocol | transcript #5 @37.5 Ben: budget risk release bug team team team [0-6;] | transcript #1 @7.5 Dev: budget sprint deadline review team board scope bug [0-6;] | transcript #0 @0.0 Ann: budget owner team team review priority test team team test [0-6;]",
        "meeting-5 5 protocol | transcript #3 @22.5 Dev: budget backlog task team board budget team [0-6;31-37;] | transcript #2 @15.0 Ann: priority team timeline budget priority team [23-29;] | protocol: Summary team budget test review budget board task board release team task… [13-19;32-38;]",
        "meeting-20 3 title | transcript #2 @15.0 Ben: bug budget task team priority metric [4-10;] | protocol: …review roadmap team budget test ticket release deadline… [21-27;]",
        "meeting-0 6 title | transcript #1 @7.5 Chloe: …status board roadmap budget budget roadmap [22-28;29-35;] | transcript #4 @30.0 Chloe: team team plan budget metric roadmap owner owner status budget release [15-21;56-62;] | transcript #3 @22.5 Ann: bug scope release status budget ticket [25-31;]",
        "meeting-26 2 title | protocol: Summary budget owner budget budget demo team priority market budget risk team… [8-14;21-27;28-34;61-67;]",
        "meeting-27 4 title | transcript #3 @22.5 Dev: budget backlog market metric board deadline scope [0-6;] | transcript #4 @30.0 Ben: …board scope test team budget board team [23-29;] | protocol: Summary ticket budget owner team risk board demo owner timeline metric backlog… [15-21;]",
        "meeting-12 3 title | transcript #1 @7.5 Dev: budget backlog release budget board budget review budget ticket team backlog [0-6;23-29;36-42;50-56;] | protocol: Summary release status budget priority market budget team scope status budget status… [23-29;46-52;71-77;]",
        "meeting-37 4 title | transcript #6 @45.0 Ann: …team review backlog budget team [21-27;] | transcript #4 @30.0 Dev: team team budget timeline backlog board backlog release board timeline [10-16;] | transcript #5 @37.5 Ben: bug risk release metric budget release release ticket ticket backlog board [24-30;]",
        "meeting-22 1 transcript | transcript #0 @0.0 Dev: budget test backlog board team bug backlog bug team timeline [0-6;]",
        "meeting-18 3 title | transcript #2 @15.0 Ben: metric priority budget owner release status roadmap budget team backlog owner [16-22;52-58;] | protocol: …backlog team market team budget review metric budget team [26-32;47-53;]",
        "meeting-11 2 protocol | protocol: …status scope team bug budget review test budget team… [23-29;42-48;] | transcript #4 @30.0 Dev: budget backlog ticket test sprint timeline scope review market [0-6;]",
        "meeting-36 3 protocol | transcript #5 @37.5 Chloe: timeline metric budget risk review sprint backlog budget budget [16-22;50-56;57-63;] | transcript #2 @15.0 Ben: risk bug budget bug team ticket team demo team backlog [9-15;] | protocol: Summary team budget board team team backlog bug demo team review team… [13-19;]",
        "meeting-15 3 protocol | transcript #2 @15.0 Dev: board review team budget backlog budget team backlog [18-24;33-39;] | protocol: Summary budget ticket bug ticket demo team budget team review demo review… [8-14;43-49;] | transcript #5 @37.5 Ann: …team timeline task team budget team ticket deadline [25-31;]",
    }},
    {"budget review", {}, {
        "meeting-13 1 title",
        "meeting-14 1 transcript | transcript #5 @37.5 Ben: team budget team budget team plan sprint review bug priority backlog [5-11;17-23;41-47;]",
        "meeting-9 1 transcript | transcript #0 @0.0 Chloe: …scope backlog team budget sprint task budget team review team team [20-26;39-45;51-57;]",
        "meeting-38 3 protocol | transcript #1 @7.5 Dev: budget sprint deadline review team board scope bug [0-6;23-29;] | transcript #0 @0.0 Ann: budget owner team team review priority test team team test [0-6;23-29;] | protocol: …team team scope deadline review team team budget team ticket… [26-32;43-49;]",
        "meeting-31 2 transcript | transcript #4 @30.0 Ann: scope budget review release budget team sprint [6-12;13-19;28-34;] | transcript #2 @15.0 Dev: …roadmap team sprint budget team design review deadline [21-27;40-46;]",
        "meeting-15 2 protocol | protocol: Summary budget ticket bug ticket demo team budget team review demo review… [8-14;43-49;55-61;67-73;] | transcript #2 @15.0 Dev: board review team budget backlog budget team backlog [6-12;18-24;33-39;]",
        "meeting-19 2 transcript | transcript #0 @0.0 Chloe: test budget deadline review team owner metric test deadline [5-11;21-27;] | transcript #4 @30.0 Ann: deadline team budget risk status team plan backlog review demo board [14-20;51-57;]",
        "meeting-35 1 transcript | transcript #4 @30.0 Ann: board risk release test budget review board owner [24-30;31-37;]",
        "meeting-5 2 protocol | transcript #4 @30.0 Dev: team review ticket priority plan team risk risk team budget owner [5-11;53-59;] | protocol: Summary team budget test review budget board task board release team task… [13-19;25-31;32-38;]",
        "meeting-36 2 protocol | transcript #5 @37.5 Chloe: timeline metric budget risk review sprint backlog budget budget [16-22;28-34;50-56;57-63;] | protocol: Summary team budget board team team backlog bug demo team review team… [13-19;58-64;]",
        "meeting-11 2 protocol | transcript #4 @30.0 Dev: budget backlog ticket test sprint timeline scope review market [0-6;49-55;] | protocol: …status scope team bug budget review test budget team… [23-29;30-36;42-48;]",
        "meeting-6 2 protocol | transcript #3 @22.5 Ben: …deadline team scope review budget budget [21-27;28-34;35-41;] | protocol: Summary review roadmap bug roadmap deadline team team backlog deadline budget team… [8-14;71-77;]",
        "meeting-18 1 protocol | protocol: …review timeline demo task release backlog team market team budget review metric… [1-7;60-66;67-73;]",
        "meeting-20 1 protocol | protocol: …risk demo timeline review roadmap team budget test ticket release deadline… [20-26;40-46;]",
        "meeting-23 1 protocol | protocol: …risk backlog backlog review task bug ticket roadmap budget scope… [22-28;53-59;]",
        "meeting-28 2 transcript | transcript #4 @30.0 Ben: backlog plan budget priority test review demo review team task board team [13-19;34-40;46-52;] | transcript #3 @22.5 Ben: bug status review priority priority budget roadmap roadmap board team [11-17;36-42;]",
        "meeting-24 1 protocol | protocol: …backlog demo team team review team timeline team budget task budget [24-30;50-56;62-68;]",
        "meeting-8 1 protocol | protocol: …task release ticket budget backlog board review team… [21-27;42-48;]",
        "meeting-4 1 transcript | transcript #0 @0.0 Chloe: board budget team board review team release priority plan owner [6-12;24-30;]",
        "meeting-17 1 protocol | protocol: …metric budget team timeline status plan team plan priority team owner review [8-14;71-77;]",
    }},
    {"sprint stat", {}, {
        "meeting-14 1 protocol | protocol: Summary demo status budget team budget demo team owner backlog sprint team… [13-19;63-69;]",
        "meeting-19 1 transcript | transcript #1 @7.5 Ann: sprint status sprint budget plan board bug deadline team team [0-6;7-13;14-20;]",
        "meeting-35 1 protocol | protocol: …team bug sprint budget ticket demo budget team status team team scope [10-16;48-54;]",
        "meeting-0 1 protocol | protocol: …release budget team sprint backlog risk deadline budget task risk team… [21-27;]",
        "meeting-5 1 transcript | transcript #1 @7.5 Dev: board sprint budget status bug team team release team backlog [6-12;20-26;]",
        "meeting-22 1 transcript | transcript #2 @15.0 Ann: bug plan risk sprint team design owner task board backlog status [14-20;58-64;]",
        "meeting-32 1 transcript | transcript #4 @30.0 Dev: status team roadmap team budget sprint bug [0-6;32-38;]",
        "meeting-17 1 transcript | transcript #0 @0.0 Dev: team team release sprint team status backlog review backlog [18-24;30-36;]",
        "meeting-30 1 transcript | transcript #1 @7.5 Ann: team plan status scope timeline team sprint release deadline backlog team [10-16;37-43;]",
    }},
    {"zeppelin", {}, {
        "meeting-31 1 title",
        "meeting-13 1 title",
        "meeting-22 1 title",
        "meeting-4 1 title",
    }},
    {"zep", {}, {
        "meeting-31 1 title",
        "meeting-13 1 title",
        "meeting-22 1 title",
        "meeting-4 1 title",
    }},
    {"ta", {Field::title}, {
        "meeting-35 1 title",
        "meeting-36 1 title",
        "meeting-8 1 title",
        "meeting-28 1 title",
        "meeting-30 1 title",
        "meeting-16 1 title",
    }},
    {"pl", {Field::transcript}, {
        "meeting-21 1 transcript | transcript #0 @0.0 Dev: plan team market board bug metric design [0-4;]",
        "meeting-14 1 transcript | transcript #5 @37.5 Ben: …budget team budget team plan sprint review bug priority backlog [25-29;]",
        "meeting-9 1 transcript | transcript #1 @7.5 Ann: team board owner plan release team team team roadmap team sprint roadmap [17-21;]",
        "meeting-31 1 transcript | transcript #0 @0.0 Ann: team team plan owner team bug [10-14;]",
        "meeting-19 2 transcript | transcript #1 @7.5 Ann: …status sprint budget plan board bug deadline team team [22-26;] | transcript #4 @30.0 Ann: …budget risk status team plan backlog review demo board [25-29;]",
        "meeting-13 1 transcript | transcript #1 @7.5 Chloe: board ticket team plan budget team [18-22;]",
        "meeting-35 1 transcript | transcript #3 @22.5 Ann: release backlog plan board roadmap team status priority roadmap deadline team [16-20;]",
        "meeting-15 3 transcript | transcript #4 @30.0 Chloe: team release plan bug release team deadline plan [13-17;44-48;] | transcript #3 @22.5 Dev: plan bug backlog status roadmap test [0-4;] | transcript #1 @7.5 Ben: owner board plan sprint review scope backlog team ticket team [12-16;]",
        "meeting-22 2 transcript | transcript #1 @7.5 Ben: …board release team bug plan [24-28;] | transcript #2 @15.0 Ann: bug plan risk sprint team design owner task board backlog status [4-8;]",
        "meeting-5 2 transcript | transcript #0 @0.0 Ben: backlog board bug plan board review release backlog team [18-22;] | transcript #4 @30.0 Dev: …review ticket priority plan team risk risk team budget owner [24-28;]",
        "meeting-33 1 transcript | transcript #2 @15.0 Chloe: …deadline backlog budget plan status roadmap plan [25-29;45-49;]",
        "meeting-1 1 transcript | transcript #5 @37.5 Dev: team team team design plan budget [22-26;]",
        "meeting-36 1 transcript | transcript #6 @45.0 Ann: …review backlog bug plan status [20-24;]",
        "meeting-11 1 transcript | transcript #1 @7.5 Ben: design release board team plan scope priority team metric [26-30;]",
        "meeting-30 2 transcript | transcript #0 @0.0 Ben: priority risk plan budget design team [14-18;] | transcript #1 @7.5 Ann: team plan status scope timeline team sprint release deadline backlog team [5-9;]",
        "meeting-6 3 transcript | transcript #5 @37.5 Dev: task task budget roadmap plan ticket backlog metric [25-29;] | transcript #1 @7.5 Chloe: …team team team team plan team [21-25;] | transcript #4 @30.0 Ben: …backlog design bug risk plan task bug [25-29;]",
        "meeting-7 1 transcript | transcript #1 @7.5 Chloe: team release plan budget board roadmap board [13-17;]",
        "meeting-0 1 transcript | transcript #4 @30.0 Chloe: team team plan budget metric roadmap owner owner status budget release [10-14;]",
        "meeting-4 1 transcript | transcript #0 @0.0 Chloe: …team release priority plan owner [23-27;]",
        "meeting-25 1 transcript | transcript #5 @37.5 Ann: plan backlog owner release team board team [0-4;]",
    }},
    {"de", {Field::protocolDoc}, {
        "meeting-14 1 protocol | protocol: Summary demo status budget team budget demo team owner backlog sprint team… [8-12;39-43;]",
        "meeting-9 1 protocol | protocol: Summary deadline test market team team bug task budget risk team release… [8-16;]",
        "meeting-35 1 protocol | protocol: …bug sprint budget ticket demo budget… [26-30;]",
        "meeting-38 1 protocol | protocol: …team team team scope deadline review team team budget team ticket… [22-30;]",
        "meeting-20 1 protocol | protocol: Summary risk demo timeline review roadmap team budget test ticket release deadline… [13-17;74-82;]",
        "meeting-0 1 protocol | protocol: …team sprint backlog risk deadline budget task risk team… [26-34;]",
        "meeting-36 1 protocol | protocol: …team team backlog bug demo team review team… [23-27;]",
        "meeting-15 1 protocol | protocol: …budget ticket bug ticket demo team budget team review demo review… [26-30;55-59;]",
        "meeting-27 1 protocol | protocol: …owner team risk board demo owner timeline metric backlog… [23-27;]",
        "meeting-6 1 protocol | protocol: …roadmap bug roadmap deadline team team backlog deadline budget team… [21-29;48-56;]",
        "meeting-3 1 protocol | protocol: …bug backlog roadmap team demo backlog design backlog budget [26-30;39-45;]",
        "meeting-26 1 protocol | protocol: …owner budget budget demo team priority market budget risk team… [21-25;]",
        "meeting-23 1 protocol | protocol: …team market roadmap deadline [21-29;]",
        "meeting-2 1 protocol | protocol: …board team metric team deadline bug… [24-32;]",
        "meeting-39 1 protocol | protocol: Summary review demo team scope test demo team status board team backlog… [15-19;36-40;]",
        "meeting-33 1 protocol | protocol: …backlog scope review deadline market timeline scope team deadline… [22-30;58-66;]",
        "meeting-29 1 protocol | protocol: …budget backlog scope design ticket metric team team… [22-28;]",
        "meeting-24 1 protocol | protocol: …team release sprint task deadline backlog demo team team review team… [26-34;43-47;]",
        "meeting-18 1 protocol | protocol: …release review timeline demo task release backlog team market team… [25-29;]",
        "meeting-17 1 protocol | protocol: Summary test task risk demo metric budget team timeline status plan team… [23-27;]",
    }},
};
// clang-format on

TEST(PaletteAnswers, EveryQueryClassGivesTheRecordedAnswer)
{
    Library library(40);
    ASSERT_TRUE(library.database);
    std::string actualTable;
    bool same = true;
    for (const Case& c : cases) {
        // As the palette asks: twenty meetings, three excerpts each, no date bounds.
        const auto results = library.database->searchMeetings(c.text, WorkspaceID::personal(), c.fields, 20, 3,
                                                               std::nullopt, std::nullopt, now);
        ASSERT_TRUE(results) << c.text;
        std::vector<std::string> actual;
        for (const MeetingSearchResult& result : *results) {
            actual.push_back(described(result));
        }
        EXPECT_EQ(actual, c.expected) << "query \"" << c.text << "\"";
        same = same && actual == c.expected;
        actualTable += "    {\"" + std::string(c.text) + "\", {}, {\n";
        for (const std::string& line : actual) {
            actualTable += "        \"" + line + "\",\n";
        }
        actualTable += "    }},\n";
    }
    if (!same) {
        std::printf("%s", actualTable.c_str());
    }
}

// The real database behind the palette; a search for "team" is held until its token is
// cancelled, then goes to the database as it would when overtaken mid-way.
class HeldSearching final : public MeetingContentSearching {
public:
    explicit HeldSearching(std::shared_ptr<MeetingsDatabase> database)
        : m_real(std::move(database))
    {
    }
    std::expected<std::vector<MeetingSearchResult>, Failure> searchMeetings(
        std::string_view text, const WorkspaceID& workspace, const std::set<MeetingSearchField>& fields,
        std::int64_t meetingLimit, std::int64_t snippetsPerMeeting, const CancellationToken* cancellation) override
    {
        if (text == "team" && cancellation) {
            std::unique_lock lock(mutex);
            held = true;
            const auto registration = cancellation->onCancel([this] {
                std::lock_guard inner(mutex);
                changed.notify_all();
            });
            changed.wait(lock, [&] { return cancellation->isCancelled(); });
            lock.unlock();
            auto outcome = m_real.searchMeetings(text, workspace, fields, meetingLimit, snippetsPerMeeting, cancellation);
            lock.lock();
            heldOutcome = outcome ? std::optional<Failure>() : outcome.error();
            heldDone = true;
            return outcome;
        }
        return m_real.searchMeetings(text, workspace, fields, meetingLimit, snippetsPerMeeting, cancellation);
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool heldDone = false;
    std::optional<Failure> heldOutcome;

private:
    MeetingsDatabaseSearching m_real;
};

std::string topSlug(const SearchPaletteModel& model)
{
    if (model.groups().empty() || model.groups().front().rows.empty()) {
        return {};
    }
    const auto* meeting = std::get_if<MeetingSearchResult>(&model.groups().front().rows.front());
    return meeting ? meeting->slug : std::string();
}

TEST(PaletteAnswers, AnOvertakenSearchStopsInTheDatabaseAndTheViewKeepsTheLastAnswer)
{
    Library library(40);
    ASSERT_TRUE(library.database);
    const auto topOf = [&](const char* text) {
        const auto results = library.database->searchMeetings(text, WorkspaceID::personal(), {}, 20, 3, std::nullopt,
                                                              std::nullopt,
                                                              std::chrono::time_point_cast<std::chrono::milliseconds>(
                                                                  std::chrono::system_clock::now()));
        return results && !results->empty() ? results->front().slug : std::string();
    };
    const std::string budgetTop = topOf("budget");
    const std::string teamTop = topOf("team");
    const std::string bugTop = topOf("bug");
    ASSERT_FALSE(budgetTop.empty());
    ASSERT_FALSE(bugTop.empty());
    ASSERT_NE(teamTop, budgetTop) << "the fixture tells the answers apart";
    ASSERT_NE(teamTop, bugTop);

    auto service = std::make_shared<HeldSearching>(library.database);
    SearchPaletteModel::Dependencies dependencies;
    dependencies.service = service;
    dependencies.workspaceProvider = [] { return WorkspaceID::personal(); };
    dependencies.debounce = std::chrono::milliseconds(0);
    SearchPaletteModel model(std::move(dependencies));
    std::vector<std::string> shownTops;
    QObject::connect(&model, &SearchPaletteModel::groupsChanged, [&] { shownTops.push_back(topSlug(model)); });

    model.setQuery("budget");
    ASSERT_TRUE(waitUntil([&] { return !model.isSearching(); }));
    EXPECT_EQ(topSlug(model), budgetTop);

    model.setQuery("team");
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(service->mutex);
        return service->held;
    }));
    EXPECT_TRUE(model.isSearching());
    EXPECT_EQ(topSlug(model), budgetTop) << "the last answer stays until the next one arrives";

    model.setQuery("bug");
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(service->mutex);
        return service->heldDone;
    }));
    {
        std::lock_guard lock(service->mutex);
        ASSERT_TRUE(service->heldOutcome) << "the overtaken search gave no answer";
        EXPECT_TRUE(service->heldOutcome->interrupted);
    }
    ASSERT_TRUE(waitUntil([&] { return !model.isSearching(); }));
    EXPECT_EQ(topSlug(model), bugTop);
    EXPECT_EQ(std::ranges::count(shownTops, teamTop), 0) << "the overtaken answer never reached the view";
    EXPECT_EQ(shownTops, (std::vector<std::string> {budgetTop, bugTop}));
}

}  // namespace
