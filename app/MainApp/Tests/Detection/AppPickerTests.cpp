#include "Detection/AppPickerModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

RunningApp app(int32_t pid, std::string name, std::optional<std::string> bundle = std::nullopt)
{
    return {.id = pid, .name = std::move(name), .bundleIdentifier = std::move(bundle), .icon = std::nullopt};
}

std::vector<int32_t> ids(const std::vector<RunningApp>& apps)
{
    std::vector<int32_t> result;
    for (const auto& a : apps) result.push_back(a.id);
    return result;
}

TEST(AppPickerLogic, FiltersWordPrefixesBeforeSubstrings)
{
    const std::vector<RunningApp> apps = {app(1, "Microsoft Teams"), app(2, "Slack"), app(3, "Zoom Workplace"),
                                          app(4, "Telegram Desktop"), app(5, "Steam")};
    struct Case {
        const char* query;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"   ", {1, 2, 3, 4, 5}},
        {"te", {1, 4, 5}},          // second word of one, first word of another, then inside "Steam"
        {"ea", {1, 5}},             // inside words only: substring group
        {"TEAMS", {1}},             // case never matters
        {"op", {4}},
        {"oom w", {3}},             // a space matches only as a substring of the whole name
        {"xyz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ids(AppPickerLogic::filter(apps, c.query)), c.expected);
    }
    // Word prefixes come first even when a substring match is listed earlier.
    EXPECT_EQ(ids(AppPickerLogic::filter({app(1, "Wherever"), app(2, "Ever Note")}, "ever")), (std::vector<int32_t>{2, 1}));
}

TEST(AppPickerLogic, RanksByNameIgnoringCaseThenPid)
{
    const std::vector<RunningApp> apps = {app(9, "zoom"), app(4, "Firefox"), app(3, "firefox"), app(7, "Chromium"),
                                          app(1, "Tallyhollow", "com.tallyhollow.Tallyhollow"), app(2, "No Bundle")};
    EXPECT_EQ(ids(AppPickerLogic::rank(apps, std::string("com.tallyhollow.Tallyhollow"))),
              (std::vector<int32_t>{7, 3, 4, 2, 9}));
    EXPECT_EQ(ids(AppPickerLogic::rank(apps, std::nullopt)).size(), apps.size()) << "nothing to exclude";
}

TEST(AppPickerLogic, TitleFallsBackToTheAppName)
{
    EXPECT_EQ(AppPickerLogic::resolvedTitle(" \n ", "Zoom"), "Zoom");
    EXPECT_EQ(AppPickerLogic::resolvedTitle("  Standup \t", "Zoom"), "Standup");
}

class ListedApps : public RunningAppsProvider {
public:
    std::vector<RunningApp> runningApps() override { return apps; }
    std::vector<RunningApp> apps;
};

TEST(AppPickerModel, KeepsAChoiceWhileItRunsAndBuildsTheRequest)
{
    ListedApps provider;
    provider.apps = {app(30, "Zoom"), app(20, "Slack"), app(10, "Tallyhollow", "com.tallyhollow.Tallyhollow")};
    std::string workspace = "personal";
    AppPickerModel model(provider, [&workspace] { return workspace; }, "com.tallyhollow.Tallyhollow");
    QSignalSpy selectionSpy(&model, &AppPickerModel::selectedPIDChanged);

    model.load();
    EXPECT_EQ(ids(model.apps()), (std::vector<int32_t>{20, 30}));
    model.setQuery("sl");
    EXPECT_EQ(ids(model.visibleApps()), std::vector<int32_t>{20});
    model.select(30);  // hidden by the query, still selectable
    model.select(30);
    EXPECT_EQ(selectionSpy.count(), 1) << "an equal value does not notify";
    model.setMeetingTitle("  ");
    auto request = model.resolvedRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (ManualRecordingRequest{30, "Zoom", "Zoom", "personal", false}));

    workspace = "work";
    model.setMeetingTitle(" Weekly sync ");
    EXPECT_EQ(model.resolvedRequest(), (ManualRecordingRequest{30, "Zoom", "Weekly sync", "work", true}));

    provider.apps = {app(20, "Slack")};  // Zoom quit
    model.load();
    EXPECT_EQ(model.selectedPID(), std::nullopt);
    EXPECT_EQ(model.resolvedRequest(), std::nullopt);

    model.select(20);
    model.reset();
    EXPECT_TRUE(model.apps().empty());
    EXPECT_TRUE(model.visibleApps().empty());
    EXPECT_EQ(model.query(), "");
    EXPECT_EQ(model.meetingTitle(), "");
    EXPECT_EQ(model.selectedPID(), std::nullopt);
}

}  // namespace
