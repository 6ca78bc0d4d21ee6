// The Settings window in Qt Quick, driven as a user would: tabs, deep links and their ring on a
// clock of the test's own, and each pane's rules over a real settings file.
#include "SettingsSceneFixture.h"

#include "TemporaryFolder.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_PermissionsPlugin)

using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

json stored(std::initializer_list<std::pair<const char*, json>> values)
{
    json object = json::object();
    for (const auto& [key, value] : values) {
        object[key] = value;
    }
    return object;
}

void click(QQuickItem* button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked")) << button->metaObject()->className();
}

// A switch flipped by the user: its toggled() is what the panes act on.
void flip(QQuickItem* toggle)
{
    ASSERT_NE(toggle, nullptr);
    QMetaObject::invokeMethod(toggle, "toggle");
    QMetaObject::invokeMethod(toggle, "toggled");
}

QStringList tabTitles(const SettingsSceneFixture& fixture)
{
    QStringList titles;
    for (const QVariant& tab : fixture.scene()->window()->tabs()) {
        titles.append(tab.toMap().value(QStringLiteral("title")).toString());
    }
    return titles;
}

TEST(SettingsWindowView, ListsNineTabsAndTitlesTheWindowByTheTabShown)
{
    SettingsSceneFixture fixture;
    ASSERT_TRUE(fixture.show());
    EXPECT_EQ(tabTitles(fixture), (QStringList {"General", "Call Detection", "Audio", "Transcription", "Speakers", "Summary",
                                                "AI Assistants", "Storage", "Advanced"}));
    EXPECT_EQ(fixture.find("settingsTabs")->property("count").toInt(), 9);
    EXPECT_EQ(fixture.window()->title(), QStringLiteral("General"));

    click(fixture.find("settingsTab-diarization"));
    EXPECT_EQ(fixture.settings().settingsSelectedTab(), QStringLiteral("diarization"));
    EXPECT_EQ(fixture.folder().values().at("settingsSelectedTab").at("value"), "diarization");
    EXPECT_EQ(fixture.window()->title(), QStringLiteral("Speakers"));
    EXPECT_TRUE(waitUntil([&] { return fixture.find("diarizationSection") != nullptr; }));
}

// The fonts' glyphs are drawn once with the first frames, outside the window, then left out of
// every later frame.
TEST(SettingsWindowView, TheFontsAreDrawnOnceOutsideTheWindowThenHidden)
{
    SettingsSceneFixture fixture;
    ASSERT_TRUE(fixture.show());
    QQuickItem* primer = fixture.find("settingsGlyphPrimer");
    ASSERT_TRUE(primer);
    EXPECT_LE(primer->mapToScene(QPointF(primer->width(), primer->height())).x(), 0.0) << "never inside the window";
    EXPECT_GT(primer->height(), 0.0);
    EXPECT_TRUE(waitUntil([&] { return !primer->isVisible(); }));
}

// The panes are built in slices between frames, the shown one first, the others behind it;
// once built a pane is kept, so going back to a tab finds it as it was left.
TEST(SettingsWindowView, PanesAreBuiltBehindTheShownOneAndKeptAsTheyWereLeft)
{
    SettingsSceneFixture fixture;
    ASSERT_TRUE(fixture.show());
    const auto loader = [&](const char* tab) { return fixture.paneLoader(QString::fromUtf8(tab)); };
    const auto built = [&](const char* tab) { return loader(tab) && loader(tab)->property("item").value<QQuickItem*>(); };
    QQuickItem* general = fixture.pane();
    ASSERT_TRUE(general);
    EXPECT_EQ(loader("general")->property("item").value<QQuickItem*>(), general);
    ASSERT_TRUE(waitUntil([&] {
        return std::ranges::all_of(std::array {"callDetection", "audio", "transcription", "diarization", "protocol", "assistants",
                                               "storage", "advanced"},
                                   built);
    })) << "every pane is built without its tab being shown";

    general->setProperty("contentY", 120);
    click(fixture.find("settingsTab-diarization"));
    EXPECT_EQ(fixture.pane(), loader("diarization")->property("item").value<QQuickItem*>()) << "a built pane shows at once";
    EXPECT_FALSE(general->isVisible());
    EXPECT_EQ(fixture.find("processingSection"), nullptr) << "a hidden pane's rows are not the window's";
    click(fixture.find("settingsTab-general"));
    EXPECT_EQ(fixture.pane(), general);
    EXPECT_EQ(general->property("contentY").toDouble(), 120);
}

// A request for a tab whose pane is still being built waits for it, then rings its row.
TEST(SettingsWindowView, RequestForAPaneStillBeingBuiltRingsOnceItIsUp)
{
    SettingsSceneFixture fixture;
    ASSERT_TRUE(fixture.show());
    QQuickItem* advanced = fixture.paneLoader(QStringLiteral("advanced"));
    ASSERT_TRUE(advanced);
    ASSERT_EQ(advanced->property("item").value<QQuickItem*>(), nullptr) << "built last, behind the others";
    // Asked while the pane is not built; a busy machine may finish building it before the
    // request is looked at, so only the ring once it is up is checked.
    fixture.navigator().open({SettingsTab::advanced, SettingsAnchor::permissions});
    EXPECT_TRUE(waitUntil([&] {
        return fixture.host()->phase() == QStringLiteral("armed") &&
               fixture.host()->ringAnchor() == QStringLiteral("permissions") && fixture.host()->ringVisible();
    }));
    EXPECT_EQ(fixture.pane(), advanced->property("item").value<QQuickItem*>());
}

TEST(SettingsWindowView, StoredTabThatNamesNoListedTabOpensGeneralAndStaysStored)
{
    for (const char* value : {"ask", "Storage", ""}) {
        SCOPED_TRACE(value);
        SettingsSceneFixture fixture(stored({{"settingsSelectedTab", SettingsFolder::tagged("string", value)}}));
        ASSERT_TRUE(fixture.show());
        EXPECT_EQ(fixture.scene()->window()->selection(), QStringLiteral("general"));
        EXPECT_TRUE(fixture.find("processingSection"));
        EXPECT_EQ(fixture.settings().settingsSelectedTab(), QString::fromUtf8(value));
        EXPECT_EQ(fixture.folder().values().at("settingsSelectedTab").at("value"), value);
    }
    SettingsSceneFixture storage(stored({{"settingsSelectedTab", SettingsFolder::tagged("string", "storage")}}));
    ASSERT_TRUE(storage.show());
    EXPECT_EQ(storage.scene()->window()->selection(), QStringLiteral("storage"));
}

class Highlight : public ::testing::Test {
protected:
    void showWithFakeClock(std::optional<SettingsDestination> before = std::nullopt)
    {
        if (before) {
            m_fixture.navigator().open(*before);  // the window was never opened
        }
        ASSERT_TRUE(m_fixture.show());
        m_fixture.host()->setClock([this] { return m_now; });
    }
    void advance(std::chrono::milliseconds by)
    {
        m_now += by;
        m_fixture.host()->advance();
    }
    QString phase() const { return m_fixture.host()->phase(); }
    bool armedOn(const char* anchor)
    {
        return waitUntil([&] { return phase() == QStringLiteral("armed") && m_fixture.host()->ringAnchor() == anchor; });
    }
    // The marked item's rectangle in the pane's content.
    QRectF contentRect(QQuickItem* item) const
    {
        auto* content = m_fixture.pane()->property("contentItem").value<QQuickItem*>();
        return item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
    }

    SettingsSceneFixture m_fixture;
    SettingsHighlight::Time m_now {};
};

TEST_F(Highlight, RequestWhileOpenSwitchesTabRingsTheCardAndFadesOnTheClock)
{
    m_fixture.hasBattery = true;
    showWithFakeClock();
    click(m_fixture.find("settingsTab-audio"));
    m_fixture.navigator().open({SettingsTab::general, SettingsAnchor::batteryRule});
    EXPECT_EQ(m_fixture.scene()->window()->selection(), QStringLiteral("general"));
    ASSERT_TRUE(armedOn("batteryRule"));
    EXPECT_FALSE(m_fixture.navigator().hasPending());

    QQuickItem* first = m_fixture.find("battery-rule-writeUpNow");
    ASSERT_TRUE(first);
    QQuickItem* section = first->parentItem();
    while (section && !section->property("footer").isValid()) {
        section = section->parentItem();
    }
    ASSERT_TRUE(section);
    const QRectF card = contentRect(section);
    EXPECT_EQ(m_fixture.host()->ringRect(), card.adjusted(-10, -10, 10, 10)) << "the card outranks the row";
    EXPECT_EQ(m_fixture.host()->ringRadius(), 10);
    QQuickItem* ring = m_fixture.find("settingsRing");
    ASSERT_TRUE(ring);
    EXPECT_FALSE(ring->isEnabled()) << "the ring takes no input";

    advance(1999ms);
    EXPECT_EQ(phase(), QStringLiteral("armed"));
    advance(1ms);
    EXPECT_EQ(phase(), QStringLiteral("fading"));
    advance(500ms);
    EXPECT_EQ(phase(), QStringLiteral("idle"));
    EXPECT_FALSE(m_fixture.host()->ringVisible());
}

TEST_F(Highlight, RowOnlyAnchorRingsTheRowAndARepeatRearms)
{
    showWithFakeClock();
    m_fixture.navigator().open({SettingsTab::diarization, SettingsAnchor::diarizeMicTrack});
    ASSERT_TRUE(armedOn("diarizeMicTrack"));
    QQuickItem* toggle = m_fixture.find("diarizeMicToggle");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(m_fixture.host()->ringRect(), contentRect(toggle).adjusted(-7, -7, 7, 7));
    EXPECT_EQ(m_fixture.host()->ringRadius(), 8);
    EXPECT_TRUE(toggle->hasActiveFocus()) << "arming focuses the row";

    advance(2100ms);
    EXPECT_EQ(phase(), QStringLiteral("fading"));
    m_fixture.navigator().open({SettingsTab::diarization, SettingsAnchor::diarizeMicTrack});
    ASSERT_TRUE(armedOn("diarizeMicTrack"));
    advance(1999ms);
    EXPECT_EQ(phase(), QStringLiteral("armed")) << "the 2 s start again";
}

TEST_F(Highlight, TapInThePaneClearsTheRingAndStillReachesTheControl)
{
    showWithFakeClock();
    m_fixture.navigator().open({SettingsTab::general, SettingsAnchor::processingDepth});
    ASSERT_TRUE(armedOn("processingDepth"));
    QQuickItem* transcript = m_fixture.find("processingDepthTranscript");
    ASSERT_TRUE(transcript);
    const QPointF centre = transcript->mapToScene(QPointF(transcript->width() / 2, transcript->height() / 2));
    QTest::mouseClick(m_fixture.window(), Qt::LeftButton, {}, centre.toPoint());
    EXPECT_EQ(phase(), QStringLiteral("idle"));
    EXPECT_TRUE(waitUntil([&] { return m_fixture.settings().processingDepth() == ProcessingDepth::transcript; }))
        << "the click under the ring still chose the row";
}

TEST_F(Highlight, TabChangeClearsTheRing)
{
    showWithFakeClock();
    m_fixture.navigator().open({SettingsTab::advanced, SettingsAnchor::permissions});
    ASSERT_TRUE(armedOn("permissions"));
    click(m_fixture.find("settingsTab-audio"));
    EXPECT_EQ(phase(), QStringLiteral("idle"));
}

TEST_F(Highlight, RequestMadeBeforeTheWindowOpensIsTakenWhenItShowsThatTab)
{
    showWithFakeClock(SettingsDestination {SettingsTab::diarization, SettingsAnchor::speakerRecognition});
    EXPECT_EQ(m_fixture.scene()->window()->selection(), QStringLiteral("diarization"));
    ASSERT_TRUE(armedOn("speakerRecognition"));
    EXPECT_EQ(m_fixture.host()->ringRadius(), 10) << "the saved-voices section is its card";
}

TEST_F(Highlight, RequestForTheUnlistedAskTabStaysPending)
{
    showWithFakeClock();
    m_fixture.navigator().open({SettingsTab::ask, SettingsAnchor::askStatus});
    QTest::qWait(50);
    EXPECT_EQ(m_fixture.scene()->window()->selection(), QStringLiteral("general"));
    EXPECT_TRUE(m_fixture.navigator().hasPending());
    EXPECT_EQ(phase(), QStringLiteral("idle"));
}

TEST(GeneralPane, DepthRowsWriteTheSettingsAndTheRecordOnlyBannerFollows)
{
    SettingsSceneFixture fixture;
    ASSERT_TRUE(fixture.show());
    QQuickItem* banner = fixture.find("recordOnlyBanner");
    ASSERT_TRUE(banner);
    EXPECT_FALSE(banner->isVisible());
    click(fixture.find("processingDepthRecordOnly"));
    EXPECT_TRUE(fixture.settings().recordOnly());
    EXPECT_TRUE(banner->isVisible());
    click(fixture.find("processingDepthSpeakers"));
    EXPECT_FALSE(fixture.settings().recordOnly());
    EXPECT_TRUE(fixture.settings().diarize());
    EXPECT_EQ(fixture.settings().protocolProvider(), ProtocolProvider::none);
    // Exactly one row is selected, and it follows a change made elsewhere.
    (void)fixture.settings().setProtocolProvider(ProtocolProvider::builtIn);
    int selected = 0;
    for (const QVariant& row : fixture.scene()->general()->depthRows()) {
        selected += row.toMap().value(QStringLiteral("selected")).toBool() ? 1 : 0;
    }
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(fixture.find("processingDepthProtocol")->property("selected").toBool());
}

TEST(GeneralPane, WithoutBatteryThereIsNoBatteryRuleAndItsFooterFollowsTheEstimate)
{
    SettingsSceneFixture fixture;
    fixture.hasBattery = false;
    ASSERT_TRUE(fixture.show());
    EXPECT_FALSE(fixture.find("battery-rule-footer")->isVisible());

    SettingsSceneFixture timed;
    StageTimingEvent event;
    event.stage = StageKind::transcribing;
    event.wallClockSeconds = 10;
    event.audioSeconds = 100;
    timed.timings = {event};
    ASSERT_TRUE(timed.show());
    QQuickItem* footer = timed.find("battery-rule-footer");
    ASSERT_TRUE(waitUntil([&] { return footer->property("text").toString().contains(QStringLiteral("about 6 minutes")); }))
        << footer->property("text").toString().toStdString();
    click(timed.find("battery-rule-waitForPower"));
    EXPECT_EQ(timed.settings().batteryRule(), BatteryRule::waitForPower);
}

TEST(GeneralPane, LaunchAtLoginShowsTheAskedValueThenTheOutcome)
{
    SettingsSceneFixture fixture;
    fixture.loginItem->refuses = true;
    ASSERT_TRUE(fixture.show());
    LaunchAtLoginModel* model = fixture.scene()->launchAtLogin();
    fixture.loginItem->held = true;
    model->toggle(true);
    EXPECT_TRUE(model->shownOn()) << "on at once";
    fixture.loginItem->held = false;
    ASSERT_TRUE(waitUntil([&] { return !model->failure().isEmpty(); }));
    EXPECT_FALSE(model->shownOn());
    fixture.loginItem->refuses = false;
    model->toggle(true);
    ASSERT_TRUE(waitUntil([&] { return model->failure().isEmpty(); }));
    EXPECT_TRUE(model->shownOn());
}

TEST(GeneralPane, LaunchAtLoginWritesAndRemovesTheAutostartEntry)
{
    TemporaryFolder config;
    const Environment environment {{"XDG_CONFIG_HOME", config.path().string()}, {"HOME", config.path().string()}};
    auto item = std::make_shared<MainAppLoginItem>(environment, "/usr/bin/tallyhollow");
    const std::filesystem::path entry = MainAppLoginItem::entryPath(environment);
    LaunchAtLoginModel model(item, true);

    model.toggle(true);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(entry) && model.shownOn() && model.failure().isEmpty(); }));
    EXPECT_EQ(entry.parent_path(), config.path() / "autostart");
    model.toggle(false);
    ASSERT_TRUE(waitUntil([&] { return !std::filesystem::exists(entry); }));
    EXPECT_TRUE(waitUntil([&] { return !model.shownOn(); }));
    model.refresh();
    EXPECT_TRUE(waitUntil([&] { return !model.shownOn(); }));
}

TEST(SpeakersPane, CountModeRule)
{
    SettingsSceneFixture fixture(stored({{"settingsSelectedTab", SettingsFolder::tagged("string", "diarization")}}));
    ASSERT_TRUE(fixture.show());
    QQuickItem* label = fixture.find("totalPeopleLabel");
    ASSERT_TRUE(label);
    EXPECT_FALSE(label->isVisible());
    click(fixture.find("speakerCountExact"));
    EXPECT_EQ(fixture.settings().numSpeakers(), 1);
    EXPECT_EQ(fixture.settings().diarizerMode(), DiarizerMode::offline);
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Total people: 1"));
    fixture.scene()->speakers()->stepTo(4);
    click(fixture.find("speakerCountAutomatic"));
    EXPECT_EQ(fixture.settings().numSpeakers(), 0);
    click(fixture.find("speakerCountExact"));
    EXPECT_EQ(fixture.settings().numSpeakers(), 1) << "starts at 1, not at the earlier 4";
}

TEST(SpeakersPane, ConsentSheetStartsUntickedAndReturnDoesNothingUntilTicked)
{
    SettingsSceneFixture fixture(stored({{"settingsSelectedTab", SettingsFolder::tagged("string", "diarization")}}));
    ASSERT_TRUE(fixture.show());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            flip(fixture.find("speakerRecognitionToggle"));  // off again: revoked at once
            ASSERT_FALSE(fixture.settings().speakerRecognitionEnabled());
        }
        flip(fixture.find("speakerRecognitionToggle"));
        EXPECT_FALSE(fixture.settings().speakerRecognitionEnabled()) << "nothing until the sheet is confirmed";
        QQuickItem* box = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (box = fixture.item(QStringLiteral("speakerRecognitionAckToggle"))) != nullptr; }));
        QQuickItem* confirm = fixture.item(QStringLiteral("speakerRecognitionConfirmButton"));
        EXPECT_FALSE(box->property("checked").toBool());
        EXPECT_FALSE(confirm->isEnabled());
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        EXPECT_FALSE(fixture.settings().speakerRecognitionEnabled()) << "Return is inert before the tick";
        box->setProperty("checked", true);
        EXPECT_TRUE(confirm->isEnabled());
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return fixture.settings().speakerRecognitionEnabled(); }));
        EXPECT_EQ(fixture.settings().speakerRecognitionConsent().acknowledgedTextVersion, 4);
        EXPECT_FALSE(fixture.settings().speakerRecognitionConsent().revokedAt);
        ASSERT_TRUE(waitUntil([&] { return fixture.item(QStringLiteral("speakerRecognitionAckToggle")) == nullptr; }))
            << "the sheet closed";
    }
}

TEST(SpeakersPane, RecognitionOffWithSavedVoicesSaysTheyAreKept)
{
    SettingsSceneFixture fixture(stored({{"settingsSelectedTab", SettingsFolder::tagged("string", "diarization")}}));
    fixture.savedVoices = 3;
    ASSERT_TRUE(fixture.show());
    QQuickItem* notice = fixture.find("speakerRecognitionRetainedNotice");
    ASSERT_TRUE(waitUntil([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->property("text").toString(),
              QStringLiteral("3 saved voices are kept but no longer used. Delete them in People."));
}

TEST(Panes, StoredValuesOutsideAControlsRangeAreShownNotRewritten)
{
    SettingsSceneFixture fixture(stored({{"endGrace", SettingsFolder::tagged("double", 300.0)},
                                         {"vadEnabled", SettingsFolder::tagged("bool", true)},
                                         {"vadThreshold", SettingsFolder::tagged("double", 0.95)},
                                         {"numSpeakers", SettingsFolder::tagged("int", 12)}}));
    const std::string before = fixture.folder().reformat();
    ASSERT_TRUE(fixture.show());
    for (const char* tab : {"callDetection", "transcription", "diarization"}) {
        click(fixture.find(QStringLiteral("settingsTab-") + QString::fromLatin1(tab)));
        ASSERT_TRUE(fixture.showTab(QString::fromLatin1(tab)));
        if (std::string_view(tab) == "callDetection") {
            EXPECT_EQ(fixture.find("gracePeriodField")->property("text").toString(), QLocale().toString(300));
        } else if (std::string_view(tab) == "transcription") {
            ASSERT_TRUE(waitUntil([&] { return fixture.find("vadThresholdText") != nullptr; }));
            EXPECT_EQ(fixture.find("vadThresholdText")->property("text").toString(), QStringLiteral("0.95"));
        } else {
            EXPECT_EQ(fixture.find("totalPeopleLabel")->property("text").toString(), QStringLiteral("Total people: 12"));
            EXPECT_TRUE(fixture.find("speakerCountExact")->property("checked").toBool());
        }
    }
    const json values = fixture.folder().values();
    EXPECT_EQ(values.at("endGrace").at("value"), 300.0);
    EXPECT_FLOAT_EQ(values.at("vadThreshold").at("value").get<float>(), 0.95F);
    EXPECT_EQ(values.at("numSpeakers").at("value"), 12);
    EXPECT_EQ(fixture.settings().endGrace(), 300.0);
}

TEST(CallDetectionPane, DelayFieldCommitsNumbersAndRemoveClearsNameAndSelection)
{
    SettingsSceneFixture fixture(stored({{"settingsSelectedTab", SettingsFolder::tagged("string", "callDetection")},
                                         {"ignoredBundleIDs", SettingsFolder::tagged("strings", json::array({"us.zoom.Zoom", "com.example.Gone"}))}}));
    ASSERT_TRUE(fixture.show());
    CallDetectionSettingsModel* model = fixture.scene()->callDetection();
    // The typed seconds and the arrows are one box, not a field beside an empty stepper.
    QQuickItem* stepper = fixture.find("gracePeriodStepper");
    ASSERT_NE(stepper, nullptr);
    EXPECT_EQ(stepper->property("contentItem").value<QQuickItem*>(), fixture.find("gracePeriodField"));
    EXPECT_TRUE(model->commitEndGrace(QStringLiteral("0")));
    EXPECT_EQ(fixture.settings().endGrace(), 1.0);
    EXPECT_FALSE(model->commitEndGrace(QStringLiteral("soon")));
    EXPECT_EQ(fixture.settings().endGrace(), 1.0);

    const QVariantList rows = model->ignoredApps();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value(QStringLiteral("displayName")).toString(), QStringLiteral("Name unavailable"));
    EXPECT_EQ(rows[1].toMap().value(QStringLiteral("displayName")).toString(), QStringLiteral("Zoom"));
    QQuickItem* remove = fixture.find("ignoredAppsRemove");
    ASSERT_TRUE(remove);
    EXPECT_FALSE(remove->isEnabled());
    model->setSelectedBundleID(QStringLiteral("us.zoom.Zoom"));
    EXPECT_TRUE(remove->isEnabled());
    click(remove);
    EXPECT_EQ(fixture.settings().ignoredBundleIDs(), QStringList {QStringLiteral("com.example.Gone")});
    EXPECT_TRUE(model->selectedBundleID().isEmpty());
    EXPECT_FALSE(remove->isEnabled());
}

TEST(AudioPane, TheIconToggleNamesTheTraysStatusIcon)
{
    SettingsSceneFixture fixture(stored({{"settingsSelectedTab", SettingsFolder::tagged("string", "audio")}}));
    ASSERT_TRUE(fixture.show());
    ASSERT_TRUE(waitUntil([&] { return fixture.find("menuBarIconAnimationToggle") != nullptr; }));
    QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(fixture.find("menuBarIconAnimationToggle"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(QAccessible::Name), QStringLiteral("Animate status icon")) << "this desktop has no menu bar icon";
}

TEST(TranscriptionPane, TryAgainRemovesTheErrorBeforeTheEngineAnswers)
{
    SettingsSceneFixture fixture(stored({{"settingsSelectedTab", SettingsFolder::tagged("string", "transcription")}}));
    fixture.engine.error = "The model could not be downloaded.";
    ASSERT_TRUE(fixture.show());
    TranscriptionSettingsModel* model = fixture.scene()->transcription();
    EXPECT_EQ(model->modelButtonTitle(), QStringLiteral("Try Again"));
    click(fixture.find("engineRetryButton"));
    EXPECT_EQ(fixture.engine.loads, 1);
    EXPECT_TRUE(model->modelError().isEmpty());
    fixture.engine = {TranscriptionPanePresentation::ModelState::downloading, 0.999, std::nullopt, 1};
    model->engineChanged();
    EXPECT_EQ(fixture.find("modelDownloadCaption")->property("text").toString(), QStringLiteral("Downloading model\u2026 99%"));
    model->chooseLanguage(5);  // Dutch
    EXPECT_EQ(fixture.settings().parakeetLanguage(), QStringLiteral("nl"));
    model->chooseLanguage(0);
    EXPECT_EQ(fixture.folder().values().at("parakeetLanguage").at("value"), "");
}

TEST(SummaryPane, EffectiveProviderAndTheBuiltInModel)
{
    SettingsSceneFixture fixture(stored({{"settingsSelectedTab", SettingsFolder::tagged("string", "protocol")},
                                         {"protocolProvider", SettingsFolder::tagged("string", "none")},
                                         {"lastGeneratingProvider", SettingsFolder::tagged("string", "codex")}}));
    LlamaModelCatalog::Entry lighter;
    lighter.id = "gemma4:e2b-it-qat";
    lighter.sizeGB = "3.2 GB";
    fixture.chatModels = {lighter};
    ASSERT_TRUE(fixture.show());
    SummarySettingsModel* model = fixture.scene()->summary();
    EXPECT_EQ(model->effectiveProviderLabel(), QStringLiteral("Codex"));
    EXPECT_FALSE(fixture.find("builtInSection")->isVisible());
    EXPECT_TRUE(fixture.find("protocolDisabledWarning")->isVisible());
    model->chooseProvider(QStringLiteral("local_ollama"));
    EXPECT_EQ(fixture.settings().protocolProvider(), ProtocolProvider::builtIn);
    EXPECT_EQ(fixture.settings().lastGeneratingProvider(), ProtocolProvider::builtIn);
    EXPECT_TRUE(waitUntil([&] { return fixture.find("builtInSection")->isVisible(); }));
    EXPECT_TRUE(model->showsLocalModelWarning());
    EXPECT_FALSE(fixture.find("builtInMissingNotice")->isVisible());
    EXPECT_EQ(model->downloadButtonTitle(), QStringLiteral("Download Model (3.2 GB)"));
}

TEST(SummaryPane, WithoutAShippedSummaryModelBuiltInIsNotOfferedAndTheNoticeLeadsToTheOthers)
{
    SettingsSceneFixture fixture(stored({{"settingsSelectedTab", SettingsFolder::tagged("string", "protocol")},
                                         {"protocolProvider", SettingsFolder::tagged("string", "local_ollama")}}));
    ASSERT_TRUE(fixture.show());
    SummarySettingsModel* model = fixture.scene()->summary();
    EXPECT_TRUE(model->builtInMissing());
    EXPECT_EQ(model->effectiveProviderLabel(), QStringLiteral("Choose a provider")) << "no greyed Built-in as the choice";
    for (const QVariant& group : model->providerGroups()) {
        for (const QVariant& provider : group.toMap().value(QStringLiteral("providers")).toList()) {
            EXPECT_NE(provider.toMap().value(QStringLiteral("raw")).toString(), QStringLiteral("local_ollama"));
        }
    }
    EXPECT_TRUE(waitUntil([&] { return fixture.find("builtInMissingNotice")->isVisible(); }));
    EXPECT_FALSE(fixture.find("builtInSection")->isVisible()) << "no model list, no download button";
    EXPECT_FALSE(model->showsLocalModelWarning()) << "said once, by the notice";

    model->chooseProvider(QStringLiteral("openAICompatible"));
    EXPECT_FALSE(model->builtInMissing());
    EXPECT_TRUE(waitUntil([&] { return !fixture.find("builtInMissingNotice")->isVisible(); }));
}

}  // namespace

namespace {

TEST(SettingsWindowView, AdvancedShowsThePermissionRowsAndExportsDiagnostics)
{
    SettingsSceneFixture fixture;
    fixture.health = HealthCheckResult {PermissionStatus::denied, PermissionStatus::healthy};
    ASSERT_TRUE(fixture.show());
    click(fixture.find("settingsTab-advanced"));
    ASSERT_TRUE(waitUntil([&] { return fixture.find("systemAudioPermission") != nullptr; }));
    QQuickItem* systemAudio = fixture.find("systemAudioPermission");
    EXPECT_EQ(systemAudio->property("symbol").toString(), QStringLiteral("xmark.circle.fill"));
    // The microphone's state is read off the GUI thread when the tab shows.
    EXPECT_TRUE(waitUntil([&] {
        return fixture.find("microphonePermission")->property("symbol").toString() == QStringLiteral("checkmark.circle.fill");
    }));
    EXPECT_TRUE(systemAudio->property("settingsURL").toString().endsWith(QStringLiteral("Privacy_AudioCapture")));
    // The help badge sits on the row's first line, not where a wrapped detail would centre it.
    for (QQuickItem* c : systemAudio->childItems()) {
        if (QString::fromUtf8(c->metaObject()->className()).startsWith(QStringLiteral("HelpBadge"))) {
            EXPECT_TRUE(c->isVisible());
            EXPECT_EQ(c->y(), 0);
        }
    }

    QQuickItem* exportButton = fixture.find("exportDiagnosticsButton");
    ASSERT_TRUE(exportButton);
    EXPECT_TRUE(exportButton->isEnabled());
    click(exportButton);
    EXPECT_TRUE(waitUntil([&] { return !fixture.scene()->advanced()->property("isExporting").toBool(); }));
    EXPECT_EQ(fixture.scene()->advanced()->property("exportError").toString(), QString());
}

}  // namespace
