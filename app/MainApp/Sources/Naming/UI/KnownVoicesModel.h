#pragma once

#include "Audio/Store/RecordingStore.h"
#include "Meetings/Database/Workspace.h"
#include "Meetings/People/SpeakerErasure.h"
#include "Naming/UI/PeopleListRules.h"
#include "Naming/UI/VoiceEnrollmentModel.h"
#include "Naming/Voices/SpeakerMatcher.h"
#include "Pipeline/Queue/SpeakerNamingHandOver.h"
#include "Support/UndoManager.h"
#include "UI/ObjectCommand.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class ObjectCommandsModel;
class RecognitionStatsLog;
class RecognitionStatsModel;
class SpeakerErasureService;
class ToastCenter;

Q_MOC_INCLUDE("UI/ObjectCommandsModel.h")
Q_MOC_INCLUDE("Naming/UI/RecognitionStatsModel.h")

// Forgetting a person: what it would change, and doing it.
struct SpeakerErasing {
    std::function<QCoro::Task<std::optional<SpeakerErasurePlan>>(std::string name, WorkspaceID workspace)> plan;
    std::function<QCoro::Task<std::optional<SpeakerErasureOutcome>>(std::string name, WorkspaceID workspace)> forget;
    // Over the application's service, which must outlive the holder.
    static SpeakerErasing over(SpeakerErasureService& service);
};

// What the People section passes the list each time it builds it.
struct KnownVoicesInputs {
    struct Enrollment {
        DiarizationFactory diarize;
        RecordingStore audioStore;
        VoiceEnrollmentModel::NamingDialogFactory namingDialog {};
    };
    std::shared_ptr<SpeakerMatcher> matcher;
    std::optional<Enrollment> enrollment {};
    bool namingDialogActive = false;
    bool pipelineBusy = false;
    std::shared_ptr<RecognitionStatsLog> recognitionStatsLog {};
    WorkspaceID workspace = WorkspaceID::personal();
    std::function<void()> onMutate {};
    std::optional<SpeakerErasing> erasure {};
    std::function<void(const std::string& name)> onExportPerson {};
    std::function<void(const std::optional<std::string>& name)> onSelectionChange {};
    ToastCenter* toasts = nullptr;
    std::function<VoiceTimestamp()> clock {};
};

// The People list of saved voices: rows, filter, selection and inspector, the person commands,
// rename with undo, the merge sheet, the forget confirmation and adding people from a
// recording. Main thread; the voice store calls are synchronous, forgetting is not.
class KnownVoicesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY rowsChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY rowsChanged)
    Q_PROPERTY(QString selection READ selection WRITE select NOTIFY selectionChanged)
    Q_PROPERTY(bool inspectorPresented READ inspectorPresented NOTIFY selectionChanged)
    Q_PROPERTY(QVariantMap inspected READ inspected NOTIFY selectionChanged)
    Q_PROPERTY(QStringList existingNames READ existingNames NOTIFY rowsChanged)
    Q_PROPERTY(ObjectCommandsModel* inspectorCommands READ inspectorCommands NOTIFY selectionChanged)
    Q_PROPERTY(RecognitionStatsModel* inspectorStats READ inspectorStats NOTIFY selectionChanged)
    Q_PROPERTY(UndoManager* undoManager READ undoManager WRITE setUndoManager NOTIFY undoManagerChanged)

    Q_PROPERTY(QString modalKind READ modalKind NOTIFY modalChanged)
    Q_PROPERTY(QString mergeTitle READ mergeTitle NOTIFY modalChanged)
    Q_PROPERTY(QString mergeCaption READ mergeCaption NOTIFY modalChanged)
    Q_PROPERTY(QString mergeDestination READ mergeDestination WRITE setMergeDestination NOTIFY modalChanged)
    Q_PROPERTY(QStringList mergeCandidates READ mergeCandidates NOTIFY modalChanged)
    Q_PROPERTY(QString forgetTitle READ forgetTitle NOTIFY modalChanged)
    Q_PROPERTY(QString forgetButton READ forgetButton NOTIFY modalChanged)
    Q_PROPERTY(QString forgetMessage READ forgetMessage NOTIFY modalChanged)

    Q_PROPERTY(bool showsAdd READ showsAdd NOTIFY footerChanged)
    Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY footerChanged)
    Q_PROPERTY(QString addHelp READ addHelp NOTIFY footerChanged)
    Q_PROPERTY(bool removeEnabled READ removeEnabled NOTIFY footerChanged)
    Q_PROPERTY(QString removeHelp READ removeHelp NOTIFY footerChanged)
    Q_PROPERTY(QString footerTrailing READ footerTrailing NOTIFY footerChanged)
    Q_PROPERTY(VoiceEnrollmentModel* enrollment READ enrollment NOTIFY enrollmentChanged)

public:
    explicit KnownVoicesModel(KnownVoicesInputs inputs, QObject* parent = nullptr);
    ~KnownVoicesModel() override;

    QVariantList rows() const;
    QString filter() const { return QString::fromStdString(m_filter); }
    void setFilter(const QString& filter);
    QString totalText() const;
    QString selection() const { return QString::fromStdString(m_selection.value_or(std::string())); }
    bool inspectorPresented() const { return selectedSpeaker() != nullptr; }
    QVariantMap inspected() const;
    QStringList existingNames() const;
    ObjectCommandsModel* inspectorCommands() const noexcept { return m_inspectorCommands.get(); }
    RecognitionStatsModel* inspectorStats() const noexcept { return m_inspectorStats.get(); }
    UndoManager* undoManager() const noexcept { return m_undoManager.data(); }
    void setUndoManager(UndoManager* manager);

    QString modalKind() const;
    QString mergeTitle() const;
    QString mergeCaption() const;
    QString mergeDestination() const;
    void setMergeDestination(const QString& destination);
    QStringList mergeCandidates() const;
    QString forgetTitle() const;
    QString forgetButton() const;
    QString forgetMessage() const;

    bool showsAdd() const { return footer().showsAdd; }
    bool addEnabled() const { return footer().addEnabled; }
    QString addHelp() const { return QString::fromStdString(footer().addHelp); }
    bool removeEnabled() const { return footer().removeEnabled; }
    QString removeHelp() const { return QString::fromStdString(footer().removeHelp); }
    QString footerTrailing() const { return QString::fromStdString(footer().trailing); }
    VoiceEnrollmentModel* enrollment() const noexcept { return m_enrollment.get(); }

    const std::vector<StoredSpeaker>& speakers() const noexcept { return m_speakers; }
    const std::optional<PeopleModal>& modal() const noexcept { return m_modal; }
    const std::optional<SpeakerErasurePlan>& erasurePlan() const noexcept { return m_erasurePlan; }
    const StoredSpeaker* selectedSpeaker() const;
    std::vector<StoredSpeaker> filteredSpeakers() const;
    ObjectCommandList personCommands(const std::string& name);

    // Reads the saved voices again, ordered by recency.
    Q_INVOKABLE void reload();
    void select(const QString& name);
    // The user closed the inspector.
    Q_INVOKABLE void closeInspector();
    // The person's command groups, for the table's context menu; owned by this model until the
    // next call.
    Q_INVOKABLE ObjectCommandsModel* commandsFor(const QString& name);

    // The inspector's name field: the verdict on the draft (kind, name, and the texts it shows),
    // and leaving the field, which answers the text the field should hold afterwards.
    Q_INVOKABLE QVariantMap nameVerdict(const QString& draft, const QString& owner) const;
    Q_INVOKABLE QString leaveName(const QString& draft, const QString& owner);
    // The inspector's merge button: the merge sheet with the destination chosen.
    Q_INVOKABLE void mergeInto(const QString& destination);
    void performRename(const std::string& from, const std::string& to, UndoManager* undo);

    Q_INVOKABLE void beginMerge(const QString& name);
    Q_INVOKABLE void applyMerge();
    Q_INVOKABLE void beginForget(const QString& name);
    Q_INVOKABLE void forgetSelected();
    Q_INVOKABLE void applyDelete();
    Q_INVOKABLE void cancelModal();
    // The forget, as started; none when it finished at once (no erasure service).
    std::optional<QCoro::Task<void>> performDelete(ErasureTarget target);

    Q_INVOKABLE void openEnrollment();
    Q_INVOKABLE void closeEnrollment();
    void enrollmentFinished(const std::vector<std::string>& savedNames);

    void setWorkspace(const WorkspaceID& workspace);
    void setNamingDialogActive(bool active);
    void setPipelineBusy(bool busy);

Q_SIGNALS:
    void rowsChanged();
    void selectionChanged();
    void modalChanged();
    void footerChanged();
    void enrollmentChanged();
    void undoManagerChanged();

private:
    PeopleListRules::FooterPresentation footer() const;
    void setSelection(std::optional<std::string> name);
    void setModal(std::optional<PeopleModal> modal);
    std::optional<ErasureTarget> currentErasureTarget() const;
    void restartPlanLoading();
    static QCoro::Task<void> loadPlan(QPointer<KnownVoicesModel> self, std::uint64_t generation, ErasureTarget target);
    static QCoro::Task<void> forgetTask(QPointer<KnownVoicesModel> self, SpeakerErasing erasure, ErasureTarget target,
                                        std::function<void()> onMutate);
    void refreshInspector();
    void mutated();

    KnownVoicesInputs m_inputs;
    std::vector<StoredSpeaker> m_speakers;
    std::optional<std::string> m_selection;
    std::string m_filter;
    std::optional<PeopleModal> m_modal;
    std::optional<SpeakerErasurePlan> m_erasurePlan;
    std::optional<ErasureTarget> m_planTarget;  // the target the running plan load is for
    std::uint64_t m_planGeneration = 0;
    QPointer<UndoManager> m_undoManager;
    std::unique_ptr<ObjectCommandsModel> m_inspectorCommands;
    std::unique_ptr<ObjectCommandsModel> m_contextCommands;
    std::unique_ptr<RecognitionStatsModel> m_inspectorStats;
    std::unique_ptr<VoiceEnrollmentModel> m_enrollment;
};
