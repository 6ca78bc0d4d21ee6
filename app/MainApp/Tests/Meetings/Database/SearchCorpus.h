#pragma once

// A small seeded library for search tests: two workspaces, accents, speakers, Markdown
// summaries, legacy meetings whose transcript lives only in the summary.

#include "MeetingsTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace searchcorpus {

struct Meeting {
    MeetingRow row;
    std::vector<TranscriptTurnRow> turns;
};

inline const std::vector<std::string>& words()
{
    static const std::vector<std::string> list = {
        "budget", "planning", "plan", "Q3", "caf\xC3\xA9", "\xC3\x9C" "ber", "r\xC3\xA9sum\xC3\xA9", "na\xC3\xAFve",
        "deploy", "release", "roadmap", "hiring", "customer", "churn", "pricing", "launch", "design", "review",
        "latency", "incident", "database", "search", "index", "vendor", "contract", "travel", "offsite", "metrics",
        "growth", "retention", "onboarding", "sprint", "backlog", "estimate", "risk", "owner", "deadline", "demo",
        "feedback", "survey"};
    return list;
}

inline std::vector<Meeting> make(int count, std::uint32_t seed = 7)
{
    std::uint32_t state = seed;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const auto word = [&] { return words()[next() % words().size()]; };
    const auto sentence = [&](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) {
            text += (i ? " " : "") + word();
        }
        return text;
    };
    const char* speakers[] = {"Ann", "Ben", "Chlo\xC3\xA9", "Dana"};
    std::vector<Meeting> meetings;
    for (int m = 0; m < count; ++m) {
        Meeting meeting;
        const std::string id = "M" + std::to_string(100 + m);
        meeting.row = meetingstest::meeting(id, "slug-" + std::to_string(m), sentence(3));
        meeting.row.startedAt = meetingstest::at(1'700'000'000 - std::int64_t(next() % 90) * 86'400);
        meeting.row.workspaceID = m % 4 == 3 ? "work" : "personal";
        meeting.row.appName = m % 2 ? std::optional<std::string>("Zoom") : std::nullopt;
        meeting.row.durationSeconds = 60.0 * (m + 1);
        const bool legacy = m % 5 == 4;
        if (m % 3 != 2 || legacy) {
            meeting.row.protocolMD = "## Summary\n- **" + word() + "** " + sentence(12) + "\n> `" + word() + "` --- "
                + sentence(8) + " [\"Ann\",\"Ben\"]";
        }
        if (legacy) {
            *meeting.row.protocolMD += "\n\n## Full Transcript\n[00:01] Ann: " + sentence(9) + "\n[00:09] Ben: "
                + sentence(11);
        } else {
            const int turns = 3 + int(next() % 6);
            for (int t = 0; t < turns; ++t) {
                // Lengths differ per turn (one-word speakers) so no two rows of a meeting tie on score.
                meeting.turns.push_back(meetingstest::turn(id, t, speakers[next() % 4], sentence(5 + t), 4.0 * t + 1));
            }
        }
        meetings.push_back(std::move(meeting));
    }
    return meetings;
}

}  // namespace searchcorpus
