#include "Settings/Store/RecordingGateCoordinator.h"
#include "Settings/Store/RecordingGatePolicy.h"

#include "SettingsTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Effect = RecordingGateStep::Effect;
using Requirement = RecordingStartRequirement;

const ManualRecordingRequest zoom{4242, "Zoom", "Weekly sync", "personal", true};
const ManualRecordingRequest other{7, "Teams", "Other", "work", false};

RecordingGateFacts facts(Requirement requirement, bool canStartCallDetection = true, bool canStartManual = true,
                         bool hasSettings = true)
{
    return {hasSettings, requirement, canStartCallDetection, canStartManual};
}

TEST(RecordingGatePolicy, CallDetectionRequests)
{
    const struct {
        const char* name;
        std::optional<PendingRecordingAction> pending;
        RecordingGateFacts facts;
        RecordingGateStep expected;
    } cases[] = {
        {"may not start: nothing happens, nothing parked", std::nullopt, facts(Requirement::needsBoth, false),
         {std::nullopt, Effect::nothing, std::nullopt}},
        {"may not start keeps an earlier parked request", zoom, facts(Requirement::satisfied, false),
         {zoom, Effect::nothing, std::nullopt}},
        {"fresh installation parks it", std::nullopt, facts(Requirement::needsBoth),
         {PendingCallDetection{}, Effect::showGate, std::nullopt}},
        {"only call detection missing parks it", std::nullopt, facts(Requirement::needsCallDetectionAcknowledgement),
         {PendingCallDetection{}, Effect::showGate, std::nullopt}},
        {"a new request replaces a parked manual one", zoom, facts(Requirement::needsRecordingResponsibility),
         {PendingCallDetection{}, Effect::showGate, std::nullopt}},
        {"all given starts at once", std::nullopt, facts(Requirement::satisfied),
         {std::nullopt, Effect::startCallDetection, std::nullopt}},
        {"all given clears a parked manual request", zoom, facts(Requirement::satisfied),
         {std::nullopt, Effect::startCallDetection, std::nullopt}},
        {"all given with call detection parked confirms it", PendingCallDetection{}, facts(Requirement::satisfied),
         {std::nullopt, Effect::startCallDetection, std::nullopt}},
        {"without settings nothing is gated", std::nullopt, facts(Requirement::needsBoth, true, true, false),
         {std::nullopt, Effect::startCallDetection, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordingGatePolicy::requestCallDetection(c.pending, c.facts), c.expected);
    }
}

TEST(RecordingGatePolicy, ManualRecordingRequests)
{
    const struct {
        const char* name;
        std::optional<PendingRecordingAction> pending;
        RecordingGateFacts facts;
        RecordingGateStep expected;
    } cases[] = {
        {"may not start", std::nullopt, facts(Requirement::satisfied, true, false),
         {std::nullopt, Effect::nothing, std::nullopt}},
        {"responsibility missing parks it", std::nullopt, facts(Requirement::needsBoth),
         {zoom, Effect::showGate, std::nullopt}},
        {"a second request replaces the first", other, facts(Requirement::needsRecordingResponsibility),
         {zoom, Effect::showGate, std::nullopt}},
        {"call detection's acknowledgement is not needed", std::nullopt,
         facts(Requirement::needsCallDetectionAcknowledgement), {std::nullopt, Effect::startManualRecording, zoom}},
        {"starting clears parked call detection", PendingCallDetection{}, facts(Requirement::satisfied),
         {std::nullopt, Effect::startManualRecording, zoom}},
        {"without settings", std::nullopt, facts(Requirement::needsBoth, true, true, false),
         {std::nullopt, Effect::startManualRecording, zoom}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordingGatePolicy::requestManualRecording(c.pending, zoom, c.facts), c.expected);
    }
}

TEST(RecordingGatePolicy, ConfirmRechecksThenCarriesOut)
{
    const struct {
        const char* name;
        std::optional<PendingRecordingAction> pending;
        RecordingGateFacts facts;
        RecordingGateStep expected;
    } cases[] = {
        {"nothing pending", std::nullopt, facts(Requirement::satisfied), {std::nullopt, Effect::nothing, std::nullopt}},
        {"manual still missing responsibility asks again", zoom, facts(Requirement::needsBoth),
         {zoom, Effect::showGate, std::nullopt}},
        {"manual with responsibility starts", zoom, facts(Requirement::needsCallDetectionAcknowledgement),
         {std::nullopt, Effect::startManualRecording, zoom}},
        {"call detection still missing its own asks again", PendingCallDetection{},
         facts(Requirement::needsCallDetectionAcknowledgement),
         {PendingCallDetection{}, Effect::showGate, std::nullopt}},
        {"call detection satisfied starts", PendingCallDetection{}, facts(Requirement::satisfied),
         {std::nullopt, Effect::startCallDetection, std::nullopt}},
        {"the vault locked meanwhile: dropped silently", PendingCallDetection{}, facts(Requirement::satisfied, false),
         {std::nullopt, Effect::nothing, std::nullopt}},
        {"manual no longer allowed: dropped silently", zoom, facts(Requirement::satisfied, true, false),
         {std::nullopt, Effect::nothing, std::nullopt}},
        {"without settings the checks are skipped", PendingCallDetection{}, facts(Requirement::needsBoth, true, true, false),
         {std::nullopt, Effect::startCallDetection, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordingGatePolicy::confirm(c.pending, c.facts), c.expected);
    }
}

TEST(PendingRecordingGatePresentation, ShowsTheSheetStillNeeded)
{
    using Sheet = RecordingGateSheet;
    using After = PendingRecordingGatePresentation::AfterResponsibility;
    const struct {
        std::optional<PendingRecordingAction> pending;
        Requirement requirement;
        Sheet sheet;
        After afterResponsibility;  // with `requirement` as it is once responsibility was granted
    } cases[] = {
        {std::nullopt, Requirement::needsBoth, Sheet::closeAtOnce, After::close},
        {zoom, Requirement::needsRecordingResponsibility, Sheet::responsibility, After::confirmAndClose},
        {zoom, Requirement::satisfied, Sheet::responsibility, After::confirmAndClose},
        {PendingCallDetection{}, Requirement::needsBoth, Sheet::responsibility, After::stayOpen},
        {PendingCallDetection{}, Requirement::needsRecordingResponsibility, Sheet::responsibility, After::confirmAndClose},
        {PendingCallDetection{}, Requirement::needsCallDetectionAcknowledgement, Sheet::callDetection, After::stayOpen},
        {PendingCallDetection{}, Requirement::satisfied, Sheet::proceedAtOnce, After::confirmAndClose},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pending) + " " + std::string(toString(c.requirement)));
        EXPECT_EQ(PendingRecordingGatePresentation::sheet(c.pending, c.requirement), c.sheet);
        EXPECT_EQ(PendingRecordingGatePresentation::afterResponsibilityGranted(c.pending, c.requirement),
                  c.afterResponsibility);
    }
}

// The coordinator over real settings, with the application's actions recorded.
class RecordingGateCoordinatorTest : public ::testing::Test {
protected:
    RecordingGateCoordinatorTest()
        : m_settings(m_folder.openSettings())
        , m_gate(m_settings.get(), {[this] { ++m_gateShown; }, [this] { ++m_callDetectionStarts; },
                                    [this](const ManualRecordingRequest& r) { m_manualStarts.push_back(r); },
                                    [this] { return m_canStartCallDetection; }, [this] { return true; }})
    {
    }

    SettingsFolder m_folder;
    std::unique_ptr<AppSettings> m_settings;
    RecordingGateCoordinator m_gate;
    int m_gateShown = 0;
    int m_callDetectionStarts = 0;
    std::vector<ManualRecordingRequest> m_manualStarts;
    bool m_canStartCallDetection = true;
};

TEST_F(RecordingGateCoordinatorTest, AFirstCallDetectionWaitsForBothAcknowledgements)
{
    QSignalSpy pending(&m_gate, &RecordingGateCoordinator::pendingActionChanged);
    m_gate.requestCallDetection();
    EXPECT_EQ(m_gateShown, 1);
    EXPECT_TRUE(m_gate.hasPendingAction());

    ASSERT_TRUE(m_settings->grantRecordingResponsibility(testTime(1), QStringLiteral("1.0")));
    m_gate.confirm();
    EXPECT_EQ(m_gateShown, 2) << "the call-detection acknowledgement is still missing";
    EXPECT_EQ(m_callDetectionStarts, 0);

    ASSERT_TRUE(m_settings->grantCallDetectionAcknowledgement(testTime(2), QStringLiteral("1.0")));
    m_gate.confirm();
    EXPECT_EQ(m_callDetectionStarts, 1);
    EXPECT_FALSE(m_gate.hasPendingAction());
    EXPECT_EQ(pending.count(), 2) << "parked once, cleared once";

    m_canStartCallDetection = false;  // now watching
    m_gate.requestCallDetection();
    EXPECT_EQ(m_callDetectionStarts, 1);
    EXPECT_FALSE(m_gate.hasPendingAction());
}

TEST_F(RecordingGateCoordinatorTest, AManualRecordingNeedsOnlyResponsibility)
{
    ASSERT_TRUE(m_settings->grantRecordingResponsibility(testTime(1), QStringLiteral("1.0")));
    m_gate.requestManualRecording(4242, QStringLiteral("Zoom"), QStringLiteral("Weekly sync"), QStringLiteral("personal"),
                                  true);
    EXPECT_EQ(m_gateShown, 0);
    EXPECT_EQ(m_manualStarts, std::vector<ManualRecordingRequest>{zoom});
}

TEST_F(RecordingGateCoordinatorTest, CancellingDropsTheParkedRequest)
{
    m_gate.requestManualRecording(zoom);
    EXPECT_TRUE(m_gate.hasPendingAction());
    m_gate.cancel();
    EXPECT_FALSE(m_gate.hasPendingAction());
    ASSERT_TRUE(m_settings->grantRecordingResponsibility(testTime(1), QStringLiteral("1.0")));
    m_gate.confirm();
    EXPECT_TRUE(m_manualStarts.empty());
}

}  // namespace
