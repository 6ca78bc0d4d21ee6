// Cost of a filter keystroke in the Dictionary and Templates sections next to the bare filter
// function, measured in the same run: 5,000 terms with 50,000 spellings and 500 templates; and
// the longest stall of the GUI thread while the Manage Workspaces window loads its counts over
// 50 workspaces and 10,000 meetings.
//   bench_library [keystrokes] [meetings]   (defaults 200 and 10000)
#include "Cleanup/DictionaryFormatting.h"
#include "Cleanup/TerminologyStore.h"
#include "MainWindow/Library/UI/DictionarySectionModel.h"
#include "MainWindow/Library/UI/LibraryContext.h"
#include "MainWindow/Library/UI/TemplatesSectionModel.h"
#include "MainWindow/Workspaces/UI/ManageWorkspacesModel.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Protocol/Generation/ProtocolTemplateStore.h"
#include "Support/Platform/NotificationBus.h"

#include "PerCallTextSearch.h"
#include "TemporaryFolder.h"
#include "BenchLines.h"

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double p95(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, std::size_t(double(samples.size()) * 0.95))];
}

const char* const queries[] = {"k", "ku", "kub", "ku", "term 12", "term 1", "", "spelling 7", "x", ""};

// Milliseconds per keystroke of `work(query)`, over `count` keystrokes cycling the queries.
std::vector<double> keystrokes(int count, const std::function<void(const char*)>& work)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const char* query = queries[i % std::size(queries)];
        const auto start = Clock::now();
        work(query);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return times;
}

void report(const char* name, const std::vector<double>& bare, const std::vector<double>& full)
{
    const double b = p95(bare), f = p95(full);
    std::printf("%-34s bare p95 %7.3f ms   section p95 %7.3f ms   ratio %5.2f  %s\n", name, b, f, f / std::max(b, 1e-6),
                f <= 8.0 && f <= 1.5 * b ? "ok" : "OVER");
    const benchlines::Printer bench("library");
    bench.figure(std::string(name) + "_p95", f, "ms", benchlines::atMost(8));
    bench.ratio(std::string(name) + "_p95", f / std::max(b, 1e-6), "bare p95", benchlines::atMost(1.5));
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    const int meetings = argc > 2 ? std::atoi(argv[2]) : 10'000;
    TemporaryFolder folder;
    const MeetingsDatabase::DatabaseKey key {1, 2, 3};
    auto db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
    const auto now = jsonenc::Timestamp {std::chrono::seconds(1)};

    std::printf("seeding 5000 terms, 500 templates, 50 workspaces, %d meetings...\n", meetings);
    for (int t = 0; t < 5000; ++t) {
        std::vector<std::string> spellings;
        for (int s = 0; s < 10; ++s) spellings.push_back("spelling " + std::to_string(t) + " " + std::to_string(s));
        (void)db->createOrMergeTerminologyEntry("Term " + std::to_string(t), spellings, WorkspaceID::personal(), true, now);
    }
    for (int t = 0; t < 500; ++t) {
        (void)db->insertProtocolTemplate("Template " + std::to_string(t), "A meeting about topic " + std::to_string(t),
                                         "## Notes", "personal", now);
    }
    for (int w = 0; w < 49; ++w) {
        (void)Workspaces::createWorkspace(*db, "Space " + std::to_string(w), WorkspaceColor::blue,
                                          WorkspaceID {"w" + std::to_string(w)}, now);
    }
    for (int m = 0; m < meetings; ++m) {
        MeetingRow row;
        row.id = "m" + std::to_string(m);
        row.slug = row.id;
        row.title = row.id;
        row.workspaceID = m % 50 == 0 ? "personal" : "w" + std::to_string(m % 49);
        row.startedAt = now;
        (void)db->upsert(row, {}, {}, {}, {}, {}, std::nullopt);
    }

    NotificationBus bus;
    LibraryContext context({db, [] { return WorkspaceID::personal(); }, &bus, "{TEMPLATE}"});

    DictionarySectionModel dictionary;
    dictionary.setContext(&context);
    dictionary.componentComplete();
    (void)QTest::qWaitFor([&] { return dictionary.store()->entries().size() == 5000; }, 60'000);
    const auto entries = dictionary.store()->entries();
    // The filter as it first was, a collator and a search made for every text, beside it.
    const auto perCall = keystrokes(count, [&](const char* q) {
        std::vector<TerminologyEntryRow> kept;
        const std::string query = terminologytext::trimmed(q);
        for (const auto& row : entries) {
            bool found = query.empty() || perCallContainsIgnoringCase(row.entry.canonicalText, query);
            for (const auto& variant : row.entry.variants) {
                found = found || perCallContainsIgnoringCase(variant.text, query);
            }
            if (found) {
                kept.push_back(row);
            }
        }
    });
    const auto bareTerms = keystrokes(count, [&](const char* q) { (void)DictionaryFormatting::filter(entries, q); });
    std::printf("%-34s per-call search p95 %7.3f ms   filter p95 %7.3f ms   ratio %5.2f\n", "Dictionary filter, 5000 terms",
                p95(perCall), p95(bareTerms), p95(bareTerms) / std::max(p95(perCall), 1e-6));
    benchlines::Printer("library").ratio("dictionary_filter_5000_p95", p95(bareTerms) / std::max(p95(perCall), 1e-6),
                                       "per-call search p95");
    // What the table reads after the change: the row count, then the roles of the rows a
    // window shows (about twenty).
    auto* table = dictionary.rows();
    const auto roles = table->roleNames().keys();
    const auto fullTerms = keystrokes(count, [&](const char* q) {
        dictionary.setSearchText(QString::fromUtf8(q));
        for (int row = 0; row < std::min(table->rowCount(), 20); ++row) {
            for (const int role : roles) (void)table->data(table->index(row), role);
        }
    });
    report("Dictionary, 5000 terms", bareTerms, fullTerms);
    // The filter's choice alone, as positions: the least any keystroke can cost.
    const auto barePositions = keystrokes(count, [&](const char* q) { (void)DictionaryFormatting::matching(entries, q); });
    report("Dictionary against positions only", barePositions, fullTerms);

    TemplatesSectionModel templates;
    templates.setContext(&context);
    templates.componentComplete();
    (void)QTest::qWaitFor([&] { return templates.store()->templates().size() >= 500; }, 60'000);
    const auto all = templates.store()->templates();
    const auto bareTemplates = keystrokes(count, [&](const char* q) { (void)TemplateFormatting::filter(all, q); });
    const auto fullTemplates = keystrokes(count, [&](const char* q) {
        templates.setSearchText(QString::fromUtf8(q));
        (void)templates.rows();
    });
    report("Templates, 500 templates", bareTemplates, fullTemplates);

    WorkspacesStore store(db);
    (void)QTest::qWaitFor([&] { return store.workspaces().size() == 50; }, 10'000);
    ManageWorkspacesModel manage({&store, db, nullptr, {}, {}, &bus, nullptr});
    // The GUI thread's longest gap between 1 ms ticks while the counts load.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed(), longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 at = clock.elapsed();
        longest = std::max(longest, at - last);
        last = at;
    });
    tick.start(1);
    const auto start = Clock::now();
    QCoro::waitFor(manage.reloadCounts());
    tick.stop();
    std::printf("%-34s load %7.1f ms   longest GUI stall %lld ms  %s\n", "Manage Workspaces, 50 x 10000",
                std::chrono::duration<double, std::milli>(Clock::now() - start).count(), static_cast<long long>(longest),
                longest < 16 ? "ok" : "OVER");
    benchlines::Printer("library").figure("manage_workspaces_longest_stall", double(longest), "ms", benchlines::below(16));
    return 0;
}
