#pragma once

#include "Meetings/Detail/TranscriptEditingRules.h"
#include "Meetings/Transcript/CorrectionSuggestions.h"
#include "Meetings/UI/TerminologySuggestionCoordinator.h"
#include "Meetings/UI/TranscriptEditActions.h"
#include "Meetings/UI/TranscriptTabModel.h"
#include "Support/UndoManager.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>


// The "Correct Transcript" sheet for one selection: the typed form, the two choices, saving and
// its error. The sheet closes itself only after a successful save.
class CorrectionSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TranscriptEditActions* actions READ actions WRITE setActions NOTIFY stateChanged)
    Q_PROPERTY(UndoManager* undoManager READ undoManager WRITE setUndoManager NOTIFY stateChanged)
    Q_PROPERTY(TranscriptTabModel* tabModel READ tabModel WRITE setTabModel NOTIFY stateChanged)
    Q_PROPERTY(TerminologySuggestionCoordinator* coordinator READ coordinator CONSTANT)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY stateChanged)
    Q_PROPERTY(QString recognizedText READ recognizedText NOTIFY stateChanged)
    Q_PROPERTY(QString currentVisibleText READ currentVisibleText NOTIFY stateChanged)
    Q_PROPERTY(bool rememberForFuture READ rememberForFuture WRITE setRememberForFuture NOTIFY stateChanged)
    Q_PROPERTY(bool correctsAllMatches READ correctsAllMatches WRITE setCorrectsAllMatches NOTIFY stateChanged)
    Q_PROPERTY(int matchCount READ matchCount NOTIFY stateChanged)
    Q_PROPERTY(bool offersAllMatches READ offersAllMatches NOTIFY stateChanged)
    Q_PROPERTY(QString allMatchesTitle READ allMatchesTitle NOTIFY stateChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY stateChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)

public:
    using SourceFactory = std::function<std::shared_ptr<TranscriptCorrectionSuggestionSource>()>;

    explicit CorrectionSheetModel(QObject* parent = nullptr);

    // A fresh Dictionary source for each opening; without one the field lists nothing.
    void setSuggestionSourceFactory(SourceFactory factory) { m_sourceFactory = std::move(factory); }

    TranscriptEditActions* actions() const { return m_actions; }
    void setActions(TranscriptEditActions* actions) { m_actions = actions; }
    UndoManager* undoManager() const { return m_undoManager; }
    void setUndoManager(UndoManager* undoManager) { m_undoManager = undoManager; }
    TranscriptTabModel* tabModel() const { return m_tab; }
    void setTabModel(TranscriptTabModel* tab) { m_tab = tab; }
    TerminologySuggestionCoordinator* coordinator() { return &m_coordinator; }
    bool isOpen() const noexcept { return m_selection.has_value(); }
    QString recognizedText() const { return QString::fromStdString(m_inputs.recognizedText); }
    QString currentVisibleText() const { return QString::fromStdString(m_inputs.currentVisibleText); }
    QString correctedText() const { return m_coordinator.text(); }
    bool rememberForFuture() const noexcept { return m_remember; }
    void setRememberForFuture(bool remember);
    bool correctsAllMatches() const noexcept { return m_all; }
    void setCorrectsAllMatches(bool all);
    int matchCount() const;
    bool offersAllMatches() const { return TranscriptCorrectionSubmission::offersAllMatches(matchCount()); }
    QString allMatchesTitle() const;
    bool canSubmit() const;
    bool isSaving() const noexcept { return m_saving; }
    QString errorMessage() const { return m_error; }

    // Opens for a selection from the tab ({turnIndex, text, begin, end}); false when it is none.
    Q_INVOKABLE bool open(const QVariant& selection);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void save();

Q_SIGNALS:
    void stateChanged();

private:
    static QCoro::Task<void> run(QPointer<CorrectionSheetModel> self, TranscriptTurnTextSelection selection,
                                 TranscriptCorrectionCommand command);
    const MeetingDetailContent::Turn* turn() const;

    QPointer<TranscriptEditActions> m_actions;
    QPointer<UndoManager> m_undoManager;
    QPointer<TranscriptTabModel> m_tab;
    TerminologySuggestionCoordinator m_coordinator;
    SourceFactory m_sourceFactory;
    std::optional<TranscriptTurnTextSelection> m_selection;
    TranscriptCorrectionSheetInputs m_inputs;
    bool m_remember = true;
    bool m_all = true;
    bool m_saving = false;
    QString m_error;
};
