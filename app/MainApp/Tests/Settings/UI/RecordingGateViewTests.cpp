// The "Before you record" window's content and the app picker gate, driven as a user would:
// tick the box, press the button.
#include "Settings/Store/RecordingGateCoordinator.h"
#include "Settings/UI/PendingRecordingGateModel.h"

#include "SettingsTestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)

namespace {

class RecordingGateView : public ::testing::Test {
protected:
    RecordingGateView()
        : m_settings(m_folder.openSettings())
        , m_gate(m_settings.get(), {[this] { ++m_gateShown; }, [this] { ++m_callDetectionStarts; },
                                    [this](const ManualRecordingRequest& r) { m_manualStarts.push_back(r); },
                                    [] { return true; }, [] { return true; }})
        , m_model(m_gate, *m_settings, QStringLiteral("3.1"), [] { return testTime(1'700'000'000'250); })
    {
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    std::unique_ptr<QObject> create(const QByteArray& qml, const QVariantMap& properties)
    {
        QQmlComponent component(&m_engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/test/View.qml")));
        if (!component.isReady()) {  // creating from a broken component crashes
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    }

    std::unique_ptr<QObject> createGateView()
    {
        return create("import Tallyhollow.Settings\nPendingRecordingGateView {}",
                      {{QStringLiteral("model"), QVariant::fromValue(&m_model)}});
    }

    static QObject* find(QObject* root, const char* objectName)
    {
        QObject* found = root->findChild<QObject*>(QString::fromLatin1(objectName));
        EXPECT_NE(found, nullptr) << objectName;
        return found;
    }

    // Ticks the sheet's box and presses its confirm button, as the user would.
    static void agree(QObject* view, const char* toggle, const char* confirm)
    {
        QObject* box = find(view, toggle);
        QObject* button = find(view, confirm);
        ASSERT_TRUE(box && button);
        EXPECT_FALSE(box->property("checked").toBool()) << "the box starts unticked";
        EXPECT_FALSE(button->property("enabled").toBool()) << "nothing to confirm before the box is ticked";
        box->setProperty("checked", true);
        EXPECT_TRUE(button->property("enabled").toBool());
        QMetaObject::invokeMethod(button, "clicked");
    }

    static void press(QObject* view, const char* buttonName)
    {
        if (QObject* button = find(view, buttonName)) {
            QMetaObject::invokeMethod(button, "clicked");
        }
    }

    SettingsFolder m_folder;
    std::unique_ptr<AppSettings> m_settings;
    RecordingGateCoordinator m_gate;
    PendingRecordingGateModel m_model;
    QQmlEngine m_engine;
    int m_gateShown = 0;
    int m_callDetectionStarts = 0;
    std::vector<ManualRecordingRequest> m_manualStarts;
};

TEST_F(RecordingGateView, AFirstCallDetectionWalksThroughBothSheetsInOneWindow)
{
    m_gate.requestCallDetection();
    ASSERT_EQ(m_gateShown, 1);
    const auto view = createGateView();
    ASSERT_TRUE(view);
    QSignalSpy closes(view.get(), SIGNAL(closeRequested()));

    QObject* toggle = find(view.get(), "recordingResponsibilityAckToggle");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->property("text").toString(),
              QStringLiteral("I am responsible for recording lawfully and for any required participant notice or consent."));
    EXPECT_EQ(find(view.get(), "recordingResponsibilityConfirmButton")->property("text").toString(),
              QStringLiteral("Continue"));
    agree(view.get(), "recordingResponsibilityAckToggle", "recordingResponsibilityConfirmButton");
    EXPECT_EQ(closes.count(), 0) << "the window stays for the second sheet";
    EXPECT_EQ(m_callDetectionStarts, 0);
    EXPECT_EQ(m_settings->recordingResponsibility(),
              (RecordingResponsibilityAcknowledgement{1, testTime(1'700'000'000'250), "3.1"}));

    QObject* second = find(view.get(), "callDetectionAckToggle");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->property("text").toString(),
              QStringLiteral("I accept responsibility for notice and consent for every automatically started recording."));
    EXPECT_EQ(find(view.get(), "callDetectionAckConfirmButton")->property("text").toString(), QStringLiteral("Turn On"));
    agree(view.get(), "callDetectionAckToggle", "callDetectionAckConfirmButton");

    EXPECT_EQ(m_callDetectionStarts, 1);
    EXPECT_FALSE(m_gate.hasPendingAction());
    EXPECT_GE(closes.count(), 1);
    EXPECT_EQ(m_settings->callDetectionAcknowledgement().acknowledgedTextVersion, 1);
    const auto reopened = m_folder.openSettings();
    EXPECT_EQ(reopened->watchStartRequirement(), RecordingStartRequirement::satisfied) << "kept on disk";
}

TEST_F(RecordingGateView, AFirstManualRecordingShowsOnlyTheResponsibilitySheet)
{
    m_gate.requestManualRecording({4242, "Zoom", "Weekly sync", "personal", true});
    const auto view = createGateView();
    ASSERT_TRUE(view);
    QSignalSpy closes(view.get(), SIGNAL(closeRequested()));
    agree(view.get(), "recordingResponsibilityAckToggle", "recordingResponsibilityConfirmButton");
    ASSERT_EQ(m_manualStarts.size(), 1u);
    EXPECT_EQ(m_manualStarts.front().pid, 4242);
    EXPECT_GE(closes.count(), 1);
    EXPECT_EQ(m_settings->callDetectionAcknowledgement().acknowledgedTextVersion, 0);
}

TEST_F(RecordingGateView, CancelDropsTheRequestAndStartsNothing)
{
    m_gate.requestCallDetection();
    const auto view = createGateView();
    ASSERT_TRUE(view);
    QSignalSpy closes(view.get(), SIGNAL(closeRequested()));
    press(view.get(), "recordingResponsibilityCancelButton");
    EXPECT_FALSE(m_gate.hasPendingAction());
    EXPECT_GE(closes.count(), 1);
    EXPECT_EQ(m_callDetectionStarts, 0);
    EXPECT_EQ(m_settings->recordingResponsibility().acknowledgedTextVersion, 0);
}

TEST_F(RecordingGateView, WithNothingToAskTheWindowClosesOrProceedsAtOnce)
{
    QSignalSpy closes(&m_model, &PendingRecordingGateModel::closeRequested);
    const auto view = createGateView();
    ASSERT_TRUE(view);
    EXPECT_TRUE(closes.wait(5000)) << "nothing pending: closes as soon as it is shown";
    EXPECT_EQ(closes.count(), 1);
    QMetaObject::invokeMethod(view.get(), "windowShown");
    EXPECT_EQ(closes.count(), 2) << "reopened by the system: closes again";

    // Call detection parked, then both acknowledged elsewhere before the window showed.
    m_gate.requestCallDetection();
    ASSERT_TRUE(m_settings->grantRecordingResponsibility(testTime(1), QStringLiteral("3.1")));
    ASSERT_TRUE(m_settings->grantCallDetectionAcknowledgement(testTime(2), QStringLiteral("3.1")));
    const int before = closes.count();
    QMetaObject::invokeMethod(view.get(), "windowShown");
    EXPECT_EQ(m_callDetectionStarts, 1);
    EXPECT_FALSE(m_gate.hasPendingAction());
    EXPECT_GT(closes.count(), before);
}

TEST_F(RecordingGateView, AnAcknowledgementThatCannotBeSavedIsShownAndNothingStarts)
{
    m_gate.requestManualRecording({1, "Zoom", "t", "personal", false});
    const auto view = createGateView();
    ASSERT_TRUE(view);
    QSignalSpy closes(view.get(), SIGNAL(closeRequested()));
    std::filesystem::remove(m_folder.file());
    std::filesystem::create_directory(m_folder.file());  // the next write fails

    agree(view.get(), "recordingResponsibilityAckToggle", "recordingResponsibilityConfirmButton");
    EXPECT_TRUE(m_manualStarts.empty());
    EXPECT_EQ(closes.count(), 0);
    QObject* error = find(view.get(), "acknowledgementErrorLabel");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->property("visible").toBool());
    EXPECT_TRUE(error->property("text").toString().startsWith(QStringLiteral("Your agreement couldn't be saved")));

    // Once the file can be written, confirming again goes ahead.
    std::filesystem::remove(m_folder.file());
    press(view.get(), "recordingResponsibilityConfirmButton");
    EXPECT_EQ(m_manualStarts.size(), 1u);
    EXPECT_GE(closes.count(), 1);
}

TEST_F(RecordingGateView, ThePickerClosesWhetherTheRecordingStartedOrWasParked)
{
    const QByteArray qml = R"(
import QtQuick
import Tallyhollow.Settings
RecordAppGateView {
    workspaceIDProvider: function() { return "work" }
    appPicker: Component {
        Item {
            objectName: "picker"
            property var workspaceIDProvider
            signal startRecording(int pid, string appName, string title, string workspaceID, bool titleIsUserChosen)
            signal cancelled()
        }
    }
}
)";
    const auto view = create(qml, {{QStringLiteral("recordingGate"), QVariant::fromValue(static_cast<QObject*>(&m_gate))}});
    ASSERT_TRUE(view);
    QSignalSpy closes(view.get(), SIGNAL(cancelled()));
    QObject* picker = find(view.get(), "picker");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->property("workspaceIDProvider").value<QJSValue>().call().toString(), QStringLiteral("work"));

    const auto choose = [picker] {
        QMetaObject::invokeMethod(picker, "startRecording", Q_ARG(int, 99), Q_ARG(QString, QStringLiteral("Zoom")),
                                  Q_ARG(QString, QStringLiteral("Standup")), Q_ARG(QString, QStringLiteral("work")),
                                  Q_ARG(bool, true));
    };
    choose();
    EXPECT_EQ(m_gateShown, 1) << "parked behind the acknowledgement";
    EXPECT_TRUE(m_manualStarts.empty());
    EXPECT_EQ(closes.count(), 1);

    ASSERT_TRUE(m_settings->grantRecordingResponsibility(testTime(1), QStringLiteral("3.1")));
    choose();
    EXPECT_EQ(m_manualStarts, (std::vector<ManualRecordingRequest>{{99, "Zoom", "Standup", "work", true}}));
    EXPECT_EQ(closes.count(), 2);

    QMetaObject::invokeMethod(picker, "cancelled");
    EXPECT_EQ(closes.count(), 3);
}

}  // namespace
