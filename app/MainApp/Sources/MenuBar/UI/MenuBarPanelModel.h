#pragma once

#include "Detection/UI/AppPickerViewModel.h"
#include "Meetings/Operations/WorkspaceSwitcherPresentation.h"
#include "MenuBar/MenuBarPanelNavigator.h"
#include "MenuBar/MenuBarPanelPalette.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

// The panel's view model: one snapshot and the workspace rows in, the presentation of the
// moment out. It redraws on its own while an elapsed time counts or the done state ends.
class MenuBarPanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(Page page READ page NOTIFY changed)
    Q_PROPERTY(QString gateStep READ gateStep NOTIFY changed)
    Q_PROPERTY(QString stopAndIgnorePageApp READ stopAndIgnorePageApp NOTIFY changed)
    Q_PROPERTY(QVariantMap gateTexts READ gateTexts NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    Q_PROPERTY(QString tone READ tone NOTIFY changed)
    Q_PROPERTY(QString actionTitle READ actionTitle NOTIFY changed)
    Q_PROPERTY(bool showsRecordingDot READ showsRecordingDot NOTIFY changed)
    Q_PROPERTY(QString destinationName READ destinationName NOTIFY changed)
    Q_PROPERTY(bool callDetectionOn READ callDetectionOn NOTIFY changed)
    Q_PROPERTY(QString callDetectionStatus READ callDetectionStatus NOTIFY changed)
    Q_PROPERTY(bool callDetectionAvailable READ callDetectionAvailable NOTIFY changed)
    Q_PROPERTY(bool recordAppAvailable READ recordAppAvailable NOTIFY changed)
    Q_PROPERTY(bool stopRecordingAvailable READ stopRecordingAvailable NOTIFY changed)
    Q_PROPERTY(QString stopAndIgnoreName READ stopAndIgnoreName NOTIFY changed)
    Q_PROPERTY(bool workspaceAvailable READ workspaceAvailable NOTIFY changed)
    Q_PROPERTY(bool searchAvailable READ searchAvailable NOTIFY changed)
    Q_PROPERTY(QVariantMap workspace READ workspace NOTIFY changed)
    Q_PROPERTY(QVariantList workspaceRows READ workspaceRows NOTIFY changed)
    Q_PROPERTY(QVariantList destinationRows READ destinationRows NOTIFY changed)
    Q_PROPERTY(QVariantMap palette READ palette NOTIFY changed)
    Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY changed)
    Q_PROPERTY(QString updateLabel READ updateLabel NOTIFY changed)
    Q_PROPERTY(QString updateTooltip READ updateTooltip NOTIFY changed)
    Q_PROPERTY(bool updateActionable READ updateActionable NOTIFY changed)
    Q_PROPERTY(AppPickerViewModel* appPicker READ appPicker NOTIFY appPickerChanged)

public:
    enum class Page { Control, Gate, StopAndIgnore, AppPicker };  // capitalised for QML
    Q_ENUM(Page)

    MenuBarPanelModel(MenuBarPanelNavigator::Callbacks callbacks, QObject* parent = nullptr);

    // Inputs from the application.
    void setSnapshot(MenuBarPanelSnapshot snapshot);
    void setWorkspaces(WorkspaceSwitcherPresentation workspaces);
    void setGateSteps(std::optional<MenuBarPanelGateStep> callDetection, std::optional<MenuBarPanelGateStep> manual);
    void setAppearance(bool dark, bool increasedContrast);
    void setClock(std::function<MenuBarTime()> now) { m_now = std::move(now); }

    const MenuBarPanelPresentation& presentation() const noexcept { return m_presentation; }
    const MenuBarPanelNavigator& navigator() const noexcept { return m_navigator; }
    // Recomputes for the current moment; the refresh timer calls it.
    void refresh();

    Page page() const;
    QString gateStep() const;
    QString stopAndIgnorePageApp() const;
    // The acknowledgement page's words for the step shown: title, paragraphs, check box, note, buttons, identifiers.
    QVariantMap gateTexts() const;
    QString title() const { return qs(m_presentation.title); }
    QString detail() const { return qs(m_presentation.detail); }
    QString explanation() const { return qs(m_presentation.explanation); }
    QString tone() const { return qs(std::string(toString(m_presentation.tone))); }
    QString actionTitle() const;
    bool showsRecordingDot() const;
    QString destinationName() const;
    bool callDetectionOn() const { return m_presentation.callDetection == MenuBarPanelCallDetectionState::on; }
    QString callDetectionStatus() const;
    bool callDetectionAvailable() const { return m_presentation.callDetectionToggleAvailable; }
    bool recordAppAvailable() const { return m_presentation.recordAppAvailable; }
    bool stopRecordingAvailable() const { return m_presentation.stopRecordingAvailable; }
    QString stopAndIgnoreName() const { return qs(m_presentation.stopAndIgnoreAppName.value_or("")); }
    bool workspaceAvailable() const { return m_presentation.workspaceAvailable; }
    bool searchAvailable() const { return m_presentation.searchAvailable; }
    QVariantMap workspace() const;
    QVariantList workspaceRows() const;
    QVariantList destinationRows() const;
    QVariantMap palette() const;
    bool hasUpdate() const { return m_snapshot.update.has_value(); }
    QString updateLabel() const { return m_snapshot.update ? qs(m_snapshot.update->label) : QString(); }
    QString updateTooltip() const { return m_snapshot.update ? qs(m_snapshot.update->tooltip) : QString(); }
    bool updateActionable() const { return m_snapshot.update && m_snapshot.update->isActionable; }

    Q_INVOKABLE void toggleCallDetection(bool on);
    Q_INVOKABLE void recordApp();
    Q_INVOKABLE void stopRecording();
    Q_INVOKABLE void requestStopAndIgnore();
    Q_INVOKABLE void openTallyhollow();
    Q_INVOKABLE void search();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void quit();
    Q_INVOKABLE void update();
    Q_INVOKABLE void statusAction();
    Q_INVOKABLE void switchWorkspace(const QString& id);
    Q_INVOKABLE void retargetRecording(const QString& id);
    Q_INVOKABLE void manageWorkspaces();
    Q_INVOKABLE void confirmGate();
    Q_INVOKABLE void confirmStopAndIgnore();
    Q_INVOKABLE void returnToControl();
    Q_INVOKABLE void panelDisappeared();
    // Where a dropdown opens against its row, in the page's coordinates.
    Q_INVOKABLE QVariantMap dropdownPlacement(double rowMinY, double rowMaxY, double containerHeight, double inset,
                                              bool hasManageRow) const;

    // The Record App page's picker, the application's, reset whenever the page is left; a
    // recording started there is filed in `activeWorkspace()`, asked when Start is pressed.
    void setAppPicker(AppPickerViewModel* picker, std::function<WorkspaceID()> activeWorkspace);
    AppPickerViewModel* appPicker() const { return m_appPicker; }
    // Start Recording on the picker page: nothing happens without a choice.
    Q_INVOKABLE void startAppRecording();

Q_SIGNALS:
    void changed();
    void appPickerChanged();

private:
    static QString qs(const std::string& text) { return QString::fromStdString(text); }
    static QVariantList rows(const WorkspaceSwitcherPresentation& p);
    void recompute();
    void schedule();

    MenuBarPanelNavigator m_navigator;
    MenuBarPanelSnapshot m_snapshot;
    WorkspaceSwitcherPresentation m_workspaces;
    MenuBarPanelPalette m_palette;
    MenuBarPanelPresentation m_presentation;
    std::function<MenuBarTime()> m_now = [] { return std::chrono::system_clock::now(); };
    QTimer m_refresh;
    QPointer<AppPickerViewModel> m_appPicker;
    std::function<WorkspaceID()> m_pickerWorkspace;
};
