#include "Search/DictionarySearch.h"
#include "Search/MeetingSearchNavigator.h"
#include "Search/PalettePlacement.h"
#include "Search/SearchPaletteModel.h"
#include "Search/SearchSnippetFormatting.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "EventLoopWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using Field = MeetingSearchField;

TerminologyEntryRow entry(std::string id, std::string canonical, std::vector<std::string> variants = {},
                          bool enabled = true)
{
    TerminologyEntryRow row {{std::move(id), std::move(canonical), {}}, enabled, {}, {}};
    int n = 0;
    for (auto& text : variants) {
        row.entry.variants.push_back({row.entry.id + "v" + std::to_string(n++), std::move(text)});
    }
    return row;
}

std::vector<std::string> ids(const std::vector<DictionaryPaletteHit>& hits)
{
    std::vector<std::string> out;
    for (const auto& hit : hits) {
        out.push_back(hit.entry.entry.id);
    }
    return out;
}

TEST(DictionarySearch, RanksCorrectFormsBeforeVariantsAndKeepsTheCallersOrder)
{
    const auto kubectl = entry("ctl", "kubectl");
    const auto kubernetes = entry("k8s", "Kubernetes", {"cube net", "coop"});
    EXPECT_EQ(ids(DictionarySearch::hits({kubectl, kubernetes}, "kube", {})), (std::vector<std::string> {"ctl", "k8s"}));
    EXPECT_EQ(ids(DictionarySearch::hits({kubernetes, kubectl}, "kube", {})), (std::vector<std::string> {"k8s", "ctl"}));

    const auto zoomVariant = entry("zv", "Zoom Video", {"zoom"});
    const auto zoom = entry("z", "Zoom");
    EXPECT_EQ(DictionarySearch::rank(zoom, "zoom"), DictionarySearch::Rank::canonicalExact);
    EXPECT_EQ(ids(DictionarySearch::hits({entry("x", "Xoom", {"zoom"}), zoom}, "zoom", {})),
              (std::vector<std::string> {"z", "x"}));

    const auto hits = DictionarySearch::hits({kubernetes}, " net\n", {});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(DictionarySearch::rank(kubernetes, "net"), DictionarySearch::Rank::contains);
    EXPECT_EQ(hits[0].matchedVariants, (std::vector<TerminologyVariant> {{"k8sv0", "cube net"}}));

    EXPECT_EQ(ids(DictionarySearch::hits({entry("n", "NASA", {}, false)}, "nasa", {})), (std::vector<std::string> {"n"}))
        << "case does not count; paused entries are found";
    EXPECT_TRUE(DictionarySearch::hits({entry("c", "Caf\xC3\xA9")}, "cafe", {}).empty()) << "accents count";
    EXPECT_TRUE(DictionarySearch::hits({kubernetes}, "   ", {}).empty());

    std::vector<TerminologyEntryRow> ten;
    for (int i = 0; i < 10; ++i) {
        ten.push_back(entry(std::to_string(i), "term " + std::to_string(i)));
    }
    EXPECT_EQ(DictionarySearch::hits(ten, "term", 3).size(), 3u);
    EXPECT_EQ(DictionarySearch::hits(ten, "term", 0).size(), 0u);
    EXPECT_EQ(DictionarySearch::hits(ten, "term", {}).size(), 10u);
}

TEST(SearchSnippetFormatting, MatchesAreStyledAndUserTextEscaped)
{
    const MeetingSearchSnippet emoji {Field::transcript, 0, {}, {}, "\xF0\x9F\x98\x80hello <b>", {{2, 7}, {5, 99}, {3, 3}}};
    EXPECT_EQ(SearchSnippetFormatting::highlighted(emoji), QString::fromUtf8("\xF0\x9F\x98\x80<b>hello</b> &lt;b&gt;"));
    const MeetingSearchSnippet plain {Field::protocolDoc, {}, {}, {}, "a & b", {}};
    EXPECT_EQ(SearchSnippetFormatting::highlighted(plain), "a &amp; b");

    EXPECT_EQ(SearchSnippetFormatting::highlightedTitle(QString::fromUtf8("R\xC3\xA9sum\xC3\xA9 review: resumes"), "resume"),
              QString::fromUtf8("<u>R\xC3\xA9sum\xC3\xA9</u> review: <u>resume</u>s"));
    EXPECT_EQ(SearchSnippetFormatting::highlightedTitle("Plan & budget", "BUDGET plan"),
              "<u>Plan</u> &amp; <u>budget</u>");
    EXPECT_EQ(SearchSnippetFormatting::highlightedTitle("Plan", "--"), "Plan");

    const std::pair<double, const char*> stamps[] = {
        {0, "00:00"}, {59.5, "01:00"}, {75.4, "01:15"}, {3599.4, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
        {360000, "100:00:00"}};
    for (const auto& [seconds, label] : stamps) {
        EXPECT_EQ(SearchSnippetFormatting::timestampLabel(seconds), label) << seconds;
    }
}

TEST(PalettePlacement, TopEdge22PercentDownAndCentredOnTheScreenUnderThePointer)
{
    const QRect left(0, 0, 1600, 1000);
    const QRect right(1600, 0, 1920, 1080);
    const std::vector<std::pair<QRect, QRect>> screens = {{left, QRect(0, 0, 1600, 1000)},
                                                          {right, QRect(1600, 30, 1920, 1050)}};
    EXPECT_EQ(PalettePlacement::anchorArea(screens, QPoint(10, 10), right), QRect(0, 0, 1600, 1000));
    EXPECT_EQ(PalettePlacement::anchorArea(screens, QPoint(2000, 500), left), QRect(1600, 30, 1920, 1050));
    EXPECT_EQ(PalettePlacement::anchorArea(screens, QPoint(-50, -50), std::nullopt), std::nullopt);

    const auto placed = PalettePlacement::place(QRect(0, 0, 1600, 1000), 620);
    EXPECT_EQ(placed.anchoredTop, 220);
    EXPECT_EQ(placed.topLeft, QPoint(490, 220));
    EXPECT_EQ(PalettePlacement::keepingTop(QPoint(300, 260), placed.anchoredTop), QPoint(300, 220))
        << "a dragged palette returns to its top line when its height changes";
}

TEST(MeetingSearchNavigator, EveryRequestIsDeliveredOnceAndReplacesThePreviousOne)
{
    MeetingSearchNavigator navigator;
    QSignalSpy changed(&navigator, &MeetingSearchNavigator::pendingChanged);
    navigator.setPending(std::nullopt);
    EXPECT_EQ(changed.count(), 0) << "nothing to nothing does not notify";
    navigator.request("a", "q", MeetingSearchTarget::titleOnly());
    navigator.request("b", "q", MeetingSearchTarget::transcript(4));
    ASSERT_TRUE(navigator.pending());
    EXPECT_EQ(navigator.pending()->slug, "b");
    EXPECT_EQ(navigator.pending()->generation, 2);
    navigator.request("b", "q", MeetingSearchTarget::transcript(4));
    EXPECT_EQ(changed.count(), 3) << "the same hit opened again is a new request";
    navigator.setPending(std::nullopt);
    EXPECT_FALSE(navigator.pending());
}

// --- The palette model against fakes ------------------------------------------------------

MeetingSearchResult result(std::string slug, Field best, std::vector<Field> snippetFields = {})
{
    MeetingSearchResult r;
    r.slug = std::move(slug);
    r.title = r.slug;
    r.bestField = best;
    for (const Field field : snippetFields) {
        r.snippets.push_back({field, field == Field::transcript ? std::optional<std::int64_t>(1) : std::nullopt, {}, {}, "x", {}});
    }
    return r;
}

class FakeService final : public MeetingContentSearching {
public:
    std::expected<std::vector<MeetingSearchResult>, Failure> searchMeetings(std::string_view text, const WorkspaceID& workspace,
                                                                            const std::set<MeetingSearchField>& fields,
                                                                            std::int64_t, std::int64_t,
                                                                            const CancellationToken* token) override
    {
        std::unique_lock lock(mutex);
        calls.push_back({std::string(text), workspace.rawValue, fields});
        if (text == "slow") {
            slowToken = token;
            changed.wait(lock, [&] { return released; });
        }
        if (fail) {
            return std::unexpected(Failure {false, "failed"});
        }
        return std::vector<MeetingSearchResult> {result("m-" + std::string(text), Field::title)};
    }
    struct Call {
        std::string text;
        std::string workspace;
        std::set<MeetingSearchField> fields;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    bool released = false;
    bool fail = false;
    const CancellationToken* slowToken = nullptr;
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::size_t callCount()
    {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

class FakeListing final : public TerminologyListing {
public:
    std::expected<std::vector<TerminologyEntryRow>, std::string> terminologyEntries(const WorkspaceID&) override
    {
        ++calls;
        if (failures > 0) {
            --failures;
            return std::unexpected(std::string("locked"));
        }
        return entries;
    }
    std::atomic<int> calls {0};
    std::atomic<int> failures {0};
    std::vector<TerminologyEntryRow> entries;
};

class PaletteModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = std::make_shared<FakeService>();
        listing = std::make_shared<FakeListing>();
        listing->entries = {entry("e1", "budget"), entry("e2", "Budgeting")};
        SearchPaletteModel::Dependencies dependencies;
        dependencies.service = service;
        dependencies.terminology = listing;
        dependencies.workspaceProvider = [this] { return workspace; };
        dependencies.scopeNameProvider = [] { return std::optional<std::string>("Personal"); };
        dependencies.debounce = std::chrono::milliseconds(50);
        dependencies.onOpen = [this](const PaletteOpenRequest& request, SearchPaletteModel::OpenMode mode) {
            opened.emplace_back(request, mode);
        };
        dependencies.onDismiss = [this] { ++dismissed; };
        model = std::make_unique<SearchPaletteModel>(std::move(dependencies));
    }
    void TearDown() override { service->release(); }
    bool settled() { return waitUntil([&] { return !model->isSearching(); }); }

    std::shared_ptr<FakeService> service;
    std::shared_ptr<FakeListing> listing;
    WorkspaceID workspace = WorkspaceID::personal();
    std::unique_ptr<SearchPaletteModel> model;
    std::vector<std::pair<PaletteOpenRequest, SearchPaletteModel::OpenMode>> opened;
    int dismissed = 0;
};

TEST_F(PaletteModel, FastTypingRunsOneSearchForTheLastText)
{
    QSignalSpy groups(model.get(), &SearchPaletteModel::groupsChanged);
    for (const char* text : {"b", "bu", "bud", "budg", "budge"}) {
        model->setQuery(text);
    }
    EXPECT_TRUE(model->isSearching());
    EXPECT_EQ(model->message(), QString::fromUtf8("Searching\xE2\x80\xA6"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(service->callCount(), 1u);
    EXPECT_EQ(service->calls[0].text, "budge");
    EXPECT_EQ(groups.count(), 1);
    EXPECT_EQ(model->selectedIndex(), 0);
    EXPECT_EQ(model->placeholder(), "Search in Personal");
    // Top hit, then the dictionary with both terms (all scope lists at most three).
    ASSERT_EQ(model->groups().size(), 2u);
    EXPECT_EQ(model->groups()[1].section.kind, SearchPaletteModel::Section::Kind::dictionary);
    EXPECT_EQ(model->groups()[1].rows.size(), 2u);

    model->setQuery("   ");
    EXPECT_FALSE(model->isSearching());
    EXPECT_TRUE(model->groups().empty());
    EXPECT_EQ(model->selectedIndex(), -1);
    EXPECT_EQ(model->message(), "No results");
}

TEST_F(PaletteModel, AnOvertakenSearchIsCancelledAndItsResultsDropped)
{
    model->setQuery("slow");
    ASSERT_TRUE(waitUntil([&] { return service->callCount() == 1; }));
    model->setQuery("fast");
    ASSERT_TRUE(waitUntil([&] { return service->callCount() == 2; }));
    {
        std::lock_guard lock(service->mutex);
        ASSERT_NE(service->slowToken, nullptr);
        EXPECT_TRUE(service->slowToken->isCancelled()) << "the database is told to stop at once";
    }
    service->release();
    ASSERT_TRUE(settled());
    waitUntil([] { return false; }, 100);  // let the late result arrive
    ASSERT_FALSE(model->groups().empty());
    EXPECT_EQ(std::get<MeetingSearchResult>(model->groups()[0].rows[0]).slug, "m-fast");
}

TEST_F(PaletteModel, ScopesFieldsAndDictionaryListing)
{
    listing->failures = 1;
    model->setQuery("budget");
    ASSERT_TRUE(settled());
    EXPECT_EQ(model->groups().size(), 1u) << "a failed listing gives no terms";
    model->setScope(SearchPaletteModel::Scope::dictionary);
    ASSERT_TRUE(settled());
    EXPECT_EQ(listing->calls, 2) << "a failed listing is not remembered as empty";
    ASSERT_EQ(model->groups().size(), 1u);
    EXPECT_EQ(model->groups()[0].section.kind, SearchPaletteModel::Section::Kind::dictionary);
    EXPECT_EQ(service->callCount(), 1u) << "no meeting search in the dictionary scope";

    model->setScope(SearchPaletteModel::Scope::transcripts);
    ASSERT_TRUE(settled());
    EXPECT_EQ(service->calls.back().fields, (std::set<MeetingSearchField> {Field::transcript}));
    EXPECT_EQ(listing->calls, 2) << "entries stay cached until the next show";
    model->setScope(SearchPaletteModel::Scope::transcripts);
    EXPECT_FALSE(model->isSearching()) << "the same scope again does nothing";

    service->fail = true;
    model->setScope(SearchPaletteModel::Scope::all);
    ASSERT_TRUE(settled());
    ASSERT_EQ(model->groups().size(), 1u) << "terms still shown when the meeting search fails";
}

TEST_F(PaletteModel, ReturnOpensTheSelectionAndAWorkspaceSwitchSearchesAgain)
{
    NotificationBus bus;
    model->listenForWorkspaceChanges(bus);
    model->setQuery("budget");
    ASSERT_TRUE(settled());
    model->moveSelection(5);
    EXPECT_EQ(model->selectedIndex(), 2) << "no wrap-around";
    model->moveSelection(-9);
    EXPECT_EQ(model->selectedIndex(), 0);
    model->openSelection(true);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, (PaletteOpenRequest {MeetingSearchDestination {"m-budget", "budget",
                                                                               MeetingSearchTarget::titleOnly(), 0}}));
    EXPECT_EQ(opened[0].second, SearchPaletteModel::OpenMode::separateWindow);
    EXPECT_EQ(dismissed, 1);
    model->clickRow(1);
    EXPECT_EQ(opened[1].first, (PaletteOpenRequest {PaletteOpenRequest::Term {"e1", "budget"}}));
    EXPECT_EQ(opened[1].second, SearchPaletteModel::OpenMode::inMain);

    workspace = WorkspaceID {"work"};
    bus.post(AppNotificationName::activeWorkspaceDidChange);
    EXPECT_TRUE(model->groups().empty());
    ASSERT_TRUE(settled());
    EXPECT_EQ(service->calls.back().workspace, "work");
}

TEST(PaletteGrouping, TopHitDictionaryThenFieldsOfTheLeadingExcerpt)
{
    const auto a = result("a", Field::title, {Field::protocolDoc});
    const auto b = result("b", Field::title, {Field::transcript});
    const auto c = result("c", Field::title);
    const auto d = result("d", Field::title, {Field::protocolDoc});
    const DictionaryPaletteHit term {entry("e", "Budget"), {}};
    const auto groups = SearchPaletteModel::grouped({a, b, c, d}, {term});
    using Kind = SearchPaletteModel::Section::Kind;
    const std::vector<std::pair<SearchPaletteModel::Section, std::vector<std::string>>> expected = {
        {{Kind::topHit}, {"meeting:a"}},
        {{Kind::dictionary}, {"term:e"}},
        {{Kind::field, Field::title}, {"meeting:c"}},
        {{Kind::field, Field::protocolDoc}, {"meeting:d"}},
        {{Kind::field, Field::transcript}, {"meeting:b"}},
    };
    ASSERT_EQ(groups.size(), expected.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].section, expected[i].first);
        std::vector<std::string> rowIDs;
        for (const auto& row : groups[i].rows) {
            rowIDs.push_back(SearchPaletteModel::rowID(row));
        }
        EXPECT_EQ(rowIDs, expected[i].second);
    }
    EXPECT_EQ(SearchPaletteModel::grouped({a}, {}).size(), 1u);
}

}  // namespace
