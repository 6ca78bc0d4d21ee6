// One keystroke in the Meetings list's filter over 5,000 meetings: the title filter, the rows
// and their status lines, against a reference measured in the same run: a plain lower-case
// substring scan over the same titles. The budget of a keystroke is one frame, 16 ms.
//   QT_QPA_PLATFORM=offscreen bench_meetings_list
#include "Meetings/Presentation/MeetingsListFormatting.h"
#include "Meetings/UI/MeetingsSectionModel.h"
#include "BenchLines.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

namespace {

std::vector<MeetingRecord> seeded(std::size_t count)
{
    const char* words[] = {"Weekly", "sync", "Design", "review", "Client", "call", "Retro", "Planning", "Budget",
                           "Hiring", "Roadmap", "Standup", "Ops", "Kickoff", "Demo", "Müller", "Straße", "Café"};
    std::mt19937 random(7);
    std::vector<MeetingRecord> meetings;
    for (std::size_t i = 0; i < count; ++i) {
        MeetingRecord record;
        record.slug = "m" + std::to_string(i);
        record.workspaceID = WorkspaceID::personal();
        record.title = std::string(words[random() % std::size(words)]) + " " + words[random() % std::size(words)] + " "
            + std::to_string(i);
        record.appName = "Video call";
        record.startedAt = jsonenc::Timestamp(std::chrono::seconds(1'700'000'000 + std::int64_t(random() % 50'000'000)));
        record.durationSeconds = double(random() % 7200);
        record.hasTranscript = true;
        record.hasProtocol = i % 3 != 0;
        meetings.push_back(std::move(record));
    }
    return meetings;
}

double medianMilliseconds(int runs, const std::function<void()>& work)
{
    for (int i = 0; i < 3; ++i) {
        work();  // warm the allocator and the caches first
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

std::string lowered(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const auto meetings = seeded(5000);
    const int runs = 41;
    const benchlines::Printer bench("meetings_list");
    std::size_t sink = 0;
    std::printf("%-44s %10s %8s %8s\n", "keystroke (5,000 meetings)", "median ms", "ratio", "budget");
    for (const char* query : {"r", "review", "zzz"}) {
        const double reference = medianMilliseconds(runs, [&] {
            const std::string needle = lowered(query);
            std::vector<const MeetingRecord*> hits;
            for (const auto& m : meetings) {
                if (lowered(m.title).find(needle) != std::string::npos) {
                    hits.push_back(&m);
                }
            }
            sink += hits.size();
        });
        const double filter = medianMilliseconds(runs, [&] {
            sink += MeetingsListFormatting::rows(meetings, query, std::nullopt).size();
        });
        const double everyLine = medianMilliseconds(runs, [&] {
            const auto rows = MeetingsListFormatting::rows(meetings, query, std::nullopt);
            for (const auto& row : rows) {
                sink += MeetingsListFormatting::listLine(row).size();
            }
        });
        // What the section does: rows into its list model, whose lines are worded for the rows a
        // view asks for (a screenful of 40), from a model that has drawn the list once.
        MeetingsListRowsModel model;
        model.setRows(meetings);
        for (int i = 0; i < 40; ++i) {
            sink += model.data(model.index(i), MeetingsListRowsModel::LineRole).toString().size();
        }
        bool flip = false;
        const double shown = medianMilliseconds(runs, [&] {
            // Alternate with the full list so every run changes the rows.
            model.setRows(MeetingsListFormatting::rows(meetings, flip ? "" : query, std::nullopt));
            flip = !flip;
            for (int i = 0; i < std::min(40, model.rowCount()); ++i) {
                sink += model.data(model.index(i), MeetingsListRowsModel::LineRole).toString().size();
            }
        });
        std::printf("query \"%s\"\n", query);
        std::printf("  %-42s %10.3f %8s %8s\n", "reference: lower-case substring scan", reference, "1.0", "");
        std::printf("  %-42s %10.3f %8.1f %7.1f%%\n", "title filter and rows", filter, filter / reference,
                    100 * filter / 16);
        std::printf("  %-42s %10.3f %8.1f %7.1f%%\n", "rows and every row's list line", everyLine,
                    everyLine / reference, 100 * everyLine / 16);
        std::printf("  %-42s %10.3f %8.1f %7.1f%%\n", "list model, a screenful worded", shown, shown / reference,
                    100 * shown / 16);
        const std::string figure = std::string("query_") + query;
        bench.figure(figure + "_filter", filter, "ms", benchlines::below(16));
        bench.ratio(figure + "_filter", filter / reference, "lower-case substring scan");
        bench.figure(figure + "_every_line", everyLine, "ms");
        bench.figure(figure + "_screenful", shown, "ms", benchlines::below(16));
    }
    return sink == 0 ? 1 : 0;
}
