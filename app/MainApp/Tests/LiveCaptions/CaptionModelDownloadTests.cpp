// The English caption model comes from the model hub like the other models, on loopback here:
// the application holds the speech package's hub offline for its own loads, and captions that
// were switched on must still be able to fetch their model, with progress, and say so once.
#include "LiveCaptions/EouStreamingCaptionSession.h"
#include "LiveCaptions/LiveTranscriptionController.h"
#include "CaptionModelHubFiles.h"
#include "LiveCaptionsFakes.h"
#include "LiveCaptionsTestSupport.h"

#include <Vocalbrook/ModelRegistry.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <filesystem>

namespace fs = std::filesystem;
using namespace livecaptionstest;

namespace {

// Captions in English over the given recogniser factory.
LiveTranscriptionController::Parts englishParts(LiveCaptionsState& state, LiveTranscriptionController::EouSessionFactory factory)
{
    LiveTranscriptionController::Parts parts;
    parts.vad = std::make_shared<SilentVAD>();
    parts.captions = &state;
    parts.engineLanguage = "en";
    parts.verboseDiagnostics = [] { return false; };
    parts.eouSessionFactory = std::move(factory);
    return parts;
}

// A hub on loopback serving the tiny 320 ms end-of-utterance set, and the speech package held
// offline as the application holds it; both undone at the end.
class CaptionModelHub : public ::testing::Test {
protected:
    void SetUp() override
    {
        publishCaptionModel(m_www.path());
        m_nginx.emplace(m_www.path());
        vocalbrook::ModelRegistry::setBaseURL(m_nginx->origin());
        vocalbrook::ModelHub::setOfflineMode(true);
    }
    void TearDown() override
    {
        vocalbrook::ModelHub::setOfflineMode(false);
        vocalbrook::ModelRegistry::resetBaseURL();
    }

    hubtest::TestFolder m_www;
    std::optional<hubtest::NginxServer> m_nginx;
};

}  // namespace

TEST_F(CaptionModelHub, SwitchedOnCaptionsFetchTheirModelWhileTheHubIsHeldOfflineWithProgress)
{
    QTemporaryDir models;
    std::atomic<double> last {-1.0};
    VocalbrookEouRecognizer recognizer(fs::path(models.path().toStdString()), [&](double fraction) { last = fraction; });
    const auto loaded = QCoro::waitFor(recognizer.loadModels());
    ASSERT_TRUE(loaded) << loaded.error().userMessage();
    EXPECT_GT(last.load(), 0.0) << "the download reported its progress";
    EXPECT_TRUE(vocalbrook::ModelHub::offlineMode()) << "still held offline for everything else";
}

TEST_F(CaptionModelHub, TheControllerSaysOnceWhatIsDownloadingAndShowsItsProgressUntilReady)
{
    QTemporaryDir models;
    LiveCaptionsState state("Me", "Remote");
    state.setPanelShown(true);  // a recording runs
    QSignalSpy notices(&state, &LiveCaptionsState::noticeRaised);
    std::vector<QString> statuses;
    QObject::connect(&state, &LiveCaptionsState::modelStatusChanged, [&] { statuses.push_back(state.modelStatusText()); });
    const fs::path root = models.path().toStdString();
    auto controller = LiveTranscriptionController::make(englishParts(state, [root, &state] {
        return std::make_shared<VocalbrookEouRecognizer>(root, [&state](double fraction) {
            QMetaObject::invokeMethod(&state, [&state, fraction] {
                state.tellOnce(LiveCaptionsNotice::downloading());
                state.setModelDownload(fraction < 1.0 ? std::optional(fraction) : std::nullopt);
            });
        });
    }));
    QCoro::waitFor(controller->prepare());
    EXPECT_EQ(state.activeBackend(), "Parakeet EOU \u00b7 EN");
    EXPECT_TRUE(waitUntil([&] { return notices.count() == 1; }));
    EXPECT_EQ(notices.at(0).at(0).toString().toStdString(), LiveCaptionsNotice::downloading());
    EXPECT_TRUE(waitUntil([&] { return state.modelStatusText().isEmpty(); })) << "nothing left to say once loaded";
    EXPECT_TRUE(std::ranges::any_of(statuses, [](const QString& s) { return s.startsWith("Downloading the caption model"); }));
}

// Warmed up at launch, long before a recording: the notice waits for the panel, or nobody sees it.
TEST(CaptionModelNotice, AHubWithoutTheModelSaysWhyOnceWhenThePanelShowsAndCaptionsFallBack)
{
    QTemporaryDir models;
    const hubtest::TestFolder www;
    const hubtest::NginxServer empty(www.path());
    vocalbrook::ModelRegistry::setBaseURL(empty.origin());
    LiveCaptionsState state("Me", "Remote");
    QSignalSpy notices(&state, &LiveCaptionsState::noticeRaised);
    const fs::path root = models.path().toStdString();
    auto controller = LiveTranscriptionController::make(
        englishParts(state, [root] { return std::make_shared<VocalbrookEouRecognizer>(root); }));
    QCoro::waitFor(controller->prepare());
    QCoro::waitFor(controller->prepare());  // a second warm-up says nothing new
    vocalbrook::ModelRegistry::resetBaseURL();
    EXPECT_EQ(notices.count(), 0) << "said before any recording";
    state.setPanelShown(true);
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString().toStdString(), LiveCaptionsNotice::downloadFailed());
    state.setPanelShown(false);
    state.setPanelShown(true);  // the next recording
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(state.activeBackend(), std::nullopt) << "no engine to fall back on in this test";
}
