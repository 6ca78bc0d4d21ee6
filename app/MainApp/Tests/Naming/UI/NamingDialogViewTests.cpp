// The naming dialog's views over its model, offscreen: rows, chips, warnings, the attestation
// sheet, save errors, analysis and the grace period, as a user meets them.
#include "NamingViewTestSupport.h"

#include "Naming/UI/SpeakerNamingDialogModel.h"

#include <optional>

namespace {

using namingviews::Scene;
using Names = std::map<std::string, std::string>;

const std::vector<std::string> twelveNames {"Ann", "Anna", "Annika", "Dan", "Jan", "Stan", "Ana", "Hanna", "Ivan", "Joan", "Bo", "Cy"};

class NamingDialogView : public testing::Test {
protected:
    // Three speakers; S2 is suggested as Ana; S1 and S3 sound alike.
    SpeakerNamingDialogInputs inputs()
    {
        SpeakerNamingDialogInputs in;
        in.data.jobID = jobID;
        in.data.revision = revision;
        in.data.meetingTitle = "Weekly";
        in.data.mapping = {{"S1", "S1"}, {"S2", "Ana"}, {"S3", "S3"}};
        in.data.speakingTimes = {{"S1", 65}, {"S2", 30}, {"S3", 12}};
        in.data.embeddings = {{"S1", {1, 0, 0}}, {"S2", {0, 1, 0}}, {"S3", {1, 0, 0.01F}}};
        in.data.segments = {{0, 4, "S1"}, {5, 9, "S2"}, {10, 14, "S3"}};
        in.knownSpeakerNames = twelveNames;
        in.supportsReanalysis = true;
        return in;
    }

    void open(SpeakerNamingDialogInputs in)
    {
        SpeakerNamingDialogModel::Presenter presenter;
        presenter.onComplete = [this](SpeakerNamingResult result) { answers.push_back(std::move(result)); };
        presenter.onDraftChange = [this](const Names& names) { drafts.push_back(names); };
        presenter.clock = [] { return VoiceTimestamp(std::chrono::milliseconds(1'800'000'000'000)); };
        if (steadySeconds) {
            presenter.steadySeconds = [this] { return *steadySeconds; };
        }
        presenter.appVersion = "9.9";
        model = std::make_unique<SpeakerNamingDialogModel>(std::move(in), std::move(presenter));
        ASSERT_NE(scene.show("required property SpeakerNamingDialogModel dialog\n"
                             "SpeakerNamingDialog { anchors.fill: parent; dialog: win.dialog }",
                             {{"dialog", QVariant::fromValue(model.get())}}),
                  nullptr);
        scene.settle();
    }

    // The chips shown in the first speaker's row.
    int shownChips(const std::vector<std::string>& names) const
    {
        QQuickItem* row = scene.find(QStringLiteral("speaker-row-S1"));
        int count = 0;
        for (const auto& name : names) {
            count += Scene::shown(Scene::findIn(row, QString::fromStdString("known-name-" + name))) ? 1 : 0;
        }
        return count;
    }

    QUuid jobID = QUuid::createUuid();
    QUuid revision = QUuid::createUuid();
    std::vector<SpeakerNamingResult> answers;
    std::optional<double> steadySeconds;  // the grace period's clock; the real one when empty
    std::vector<Names> drafts;
    std::unique_ptr<SpeakerNamingDialogModel> model;
    Scene scene;  // after the model: the view goes first
};

}  // namespace

TEST_F(NamingDialogView, RowsChipsAndASimilarVoiceWarning)
{
    open(inputs());
    EXPECT_EQ(scene.text("speaker-status-S2"), "Suggested: Ana");
    EXPECT_EQ(scene.text("speaker-status-S1"), "Needs review");
    EXPECT_EQ(scene.text("speaker-naming-counts"), "1 named · 2 unidentified");

    // Eight chips and "More (4)"; More shows all twelve and "Less"; Less goes back.
    EXPECT_EQ(shownChips(twelveNames), 8);
    EXPECT_EQ(scene.text("known-more-S1"), "More (4)");
    ASSERT_TRUE(scene.click("known-more-S1"));
    EXPECT_EQ(shownChips(twelveNames), 12);
    EXPECT_TRUE(scene.isShown("known-less-S1"));
    EXPECT_FALSE(scene.isShown("known-more-S1"));
    ASSERT_TRUE(scene.click("known-less-S1"));
    EXPECT_EQ(shownChips(twelveNames), 8);

    // Typing passes the drafts at once and narrows the chips; a chip replaces the typed text.
    scene.type("speaker-name-S1", "jo");
    ASSERT_FALSE(drafts.empty());
    EXPECT_EQ(drafts.back(), (Names {{"S1", "jo"}, {"S2", "Ana"}, {"S3", ""}}));
    EXPECT_EQ(shownChips(twelveNames), 1);
    ASSERT_TRUE(scene.click("known-name-Joan"));
    EXPECT_EQ(scene.text("speaker-name-S1"), "Joan");

    // "Same Person" names both alike and the warning goes.
    ASSERT_TRUE(scene.isShown("speaker-similarity-warning"));
    ASSERT_TRUE(scene.click("same-person-S1-S3"));
    EXPECT_FALSE(scene.isShown("speaker-similarity-warning"));
    EXPECT_EQ(scene.text("speaker-name-S3"), "Joan");
    EXPECT_EQ(scene.text("speaker-status-S1"), "Unidentified");
    EXPECT_TRUE(answers.empty());
}

TEST_F(NamingDialogView, SaveWithANewNameAsksForAttestationAndCancelKeepsTheNames)
{
    auto in = inputs();
    in.profilesActive = true;
    open(in);
    scene.type("speaker-name-S1", "Zoe");
    ASSERT_TRUE(scene.click("confirm-button"));
    EXPECT_TRUE(answers.empty());
    // Only the new, non-pseudonym name: Ana is saved already, S3 becomes a pseudonym.
    EXPECT_TRUE(scene.isShown("attest-person-Zoe"));
    EXPECT_FALSE(scene.find("attest-person-Ana"));
    EXPECT_FALSE(scene.find("attest-person-Unidentified speaker 3"));

    ASSERT_TRUE(scene.click("attest-cancel"));
    scene.settle();
    EXPECT_FALSE(scene.isShown("attest-person-Zoe"));
    EXPECT_EQ(scene.text("speaker-name-S1"), "Zoe");
    EXPECT_TRUE(answers.empty());

    // The next Save brings the sheet back unchecked; Save hands on one record.
    ASSERT_TRUE(scene.click("confirm-button"));
    scene.settle();
    QQuickItem* box = scene.find("attest-person-Zoe");
    ASSERT_TRUE(Scene::shown(box));
    EXPECT_FALSE(box->property("checked").toBool());
    scene.mouseClick("attest-person-Zoe");
    EXPECT_TRUE(box->property("checked").toBool());
    ASSERT_TRUE(scene.click("attest-save"));
    scene.settle();
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].kind, SpeakerNamingResult::Kind::confirmed);
    EXPECT_EQ(answers[0].confirmation.mapping, (Names {{"S1", "Zoe"}, {"S2", "Ana"}, {"S3", "Unidentified speaker 3"}}));
    ASSERT_EQ(answers[0].confirmation.attestations.size(), 1U);
    const auto& record = answers[0].confirmation.attestations.at("Zoe");
    EXPECT_EQ(record.consentTextVersion, 4);
    EXPECT_EQ(record.appVersion, "9.9");
    EXPECT_FALSE(scene.isShown("attest-person-Zoe"));
}

TEST_F(NamingDialogView, ASaveErrorShowsAndLetsSaveAnswerAgain)
{
    open(inputs());  // saved voices not in use: no sheet
    ASSERT_TRUE(scene.click("confirm-button"));
    ASSERT_TRUE(scene.click("confirm-button"));
    EXPECT_EQ(answers.size(), 1U);
    EXPECT_TRUE(scene.isShown("speakerNamingLocalOnlyNotice"));
    EXPECT_FALSE(scene.find("speakerNamingOpenSettings"));  // no settings navigator

    auto in = inputs();
    in.saveError = "Couldn't save the speaker names. Try again.";
    model->setInputs(in);
    scene.settle();
    EXPECT_TRUE(scene.isShown("speaker-naming-notice"));
    ASSERT_TRUE(scene.click("confirm-button"));
    EXPECT_EQ(answers.size(), 2U);
}

TEST_F(NamingDialogView, WhileAnalysingOnlyCancelIsOffered)
{
    auto in = inputs();
    in.data.analysisState = SpeakerAnalysisState::analyzing(SpeakerAnalysisStage::preparingAudio);
    open(in);
    EXPECT_EQ(scene.text("speaker-analysis-stage"), "Preparing audio…");
    EXPECT_FALSE(scene.isShown("rerun-button"));
    EXPECT_FALSE(scene.isShown("skip-button"));
    EXPECT_FALSE(scene.isShown("confirm-button"));
    EXPECT_FALSE(scene.find("speaker-rows")->isEnabled());
    ASSERT_TRUE(scene.click("speaker-analysis-cancel"));
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].kind, SpeakerNamingResult::Kind::cancelReanalysis);

    // Shortcuts do nothing while analysing.
    model->save();
    model->keepForLater();
    EXPECT_EQ(answers.size(), 1U);
}

TEST_F(NamingDialogView, ReanalysisControlsAskForTheExactCountShown)
{
    open(inputs());
    ASSERT_TRUE(scene.click("rerun-button"));
    ASSERT_TRUE(scene.isShown("speaker-reanalysis-controls"));
    EXPECT_FALSE(scene.isShown("rerun-stepper"));
    ASSERT_TRUE(scene.click("rerun-mode-exact"));
    ASSERT_TRUE(scene.isShown("rerun-stepper"));
    EXPECT_EQ(scene.find("rerun-stepper")->property("value").toInt(), 3);
    ASSERT_TRUE(scene.click("analyze-speakers"));
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].kind, SpeakerNamingResult::Kind::reanalyze);
    EXPECT_EQ(answers[0].speakerCount, SpeakerCountConstraint::exactTotal(3));
    EXPECT_EQ(answers[0].draftMapping, (Names {{"S2", "Ana"}}));
}

TEST_F(NamingDialogView, TheGracePeriodHoldsTheClosingButtons)
{
    auto in = inputs();
    in.gracePeriod = 0.5;
    // The period runs on a clock of the test's own: however slowly a busy machine shows the
    // dialog, the buttons are seen held, then released once it has passed.
    steadySeconds = 0.0;
    open(in);
    EXPECT_FALSE(scene.find("confirm-button")->isEnabled());
    EXPECT_FALSE(scene.find("skip-button")->isEnabled());
    model->save();  // the shortcut's way in
    EXPECT_TRUE(answers.empty());
    *steadySeconds = 0.6;
    EXPECT_TRUE(QTest::qWaitFor([&] { return scene.find("confirm-button")->isEnabled(); }, 30000));
    ASSERT_TRUE(scene.click("skip-button"));
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].kind, SpeakerNamingResult::Kind::skipped);
}
