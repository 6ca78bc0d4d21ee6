#pragma once

#include "Meetings/Detail/FindBarRules.h"
#include "Meetings/Detail/MeetingDocumentFindModel.h"
#include "Meetings/UI/MeetingFindCorrection.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The find bar's and the Find menu's view of one document's find model, which its owner keeps.
// Every command goes through here, so one signal tells the bar, the menu and the transcript that
// the matches or the current match may have moved; an owner that changes the model itself calls
// refresh().
class FindBarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(QString resultText READ resultText NOTIFY changed)
    Q_PROPERTY(bool resultIsSecondary READ resultIsSecondary NOTIFY changed)
    Q_PROPERTY(bool navigationEnabled READ navigationEnabled NOTIFY changed)
    Q_PROPERTY(bool isPresented READ isPresented WRITE setPresented NOTIFY changed)
    Q_PROPERTY(bool isCorrecting READ isCorrecting NOTIFY changed)
    Q_PROPERTY(bool isCorrectionAvailable READ isCorrectionAvailable NOTIFY changed)
    Q_PROPERTY(bool canApplyCorrection READ canApplyCorrection NOTIFY changed)
    Q_PROPERTY(QString correctForm READ correctForm WRITE setCorrectForm NOTIFY changed)
    Q_PROPERTY(bool remembersCorrection READ remembersCorrection WRITE setRemembersCorrection NOTIFY changed)
    Q_PROPERTY(int focusGeneration READ focusGeneration NOTIFY changed)
    Q_PROPERTY(int correctFormFocusGeneration READ correctFormFocusGeneration NOTIFY changed)
    Q_PROPERTY(bool findEnabled READ findEnabled NOTIFY changed)
    Q_PROPERTY(bool findAndCorrectEnabled READ findAndCorrectEnabled NOTIFY changed)
    Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY changed)

public:
    explicit FindBarModel(MeetingDocumentFindModel& model, QObject* parent = nullptr);

    MeetingDocumentFindModel& model() noexcept { return m_model; }
    const MeetingDocumentFindModel& model() const noexcept { return m_model; }
    // How Correct and Correct All store; without one they do nothing.
    void setStore(MeetingFindCorrection::Store store) { m_store = std::move(store); }

    QString query() const { return QString::fromStdString(m_model.query()); }
    void setQuery(const QString& query);
    QString resultText() const { return QString::fromStdString(m_shown.resultText); }
    bool resultIsSecondary() const noexcept { return m_shown.resultIsSecondary; }
    bool navigationEnabled() const noexcept { return m_shown.navigationEnabled; }
    bool isPresented() const noexcept { return m_model.isPresented; }
    void setPresented(bool presented);
    bool isCorrecting() const noexcept { return m_model.isCorrecting(); }
    bool isCorrectionAvailable() const noexcept { return m_model.isCorrectionAvailable(); }
    bool canApplyCorrection() const noexcept { return m_shown.correctionEnabled; }
    QString correctForm() const { return QString::fromStdString(m_model.correctForm()); }
    void setCorrectForm(const QString& text);
    bool remembersCorrection() const noexcept { return m_model.remembersCorrection; }
    void setRemembersCorrection(bool remembers);
    int focusGeneration() const noexcept { return m_model.focusGeneration; }
    int correctFormFocusGeneration() const noexcept { return m_model.correctFormFocusGeneration; }
    bool findEnabled() const noexcept { return m_menu.findEnabled; }
    bool findAndCorrectEnabled() const noexcept { return m_menu.findAndCorrectEnabled; }
    bool nextEnabled() const noexcept { return m_menu.nextEnabled; }

    Q_INVOKABLE void present();
    Q_INVOKABLE void requestCorrecting();
    Q_INVOKABLE void setCorrecting(bool correcting);
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    // Return in the search field: Shift goes back.
    Q_INVOKABLE void step(bool backwards);
    // The close button and every Escape that closes the bar.
    Q_INVOKABLE void close();
    Q_INVOKABLE void correct(bool all);
    Q_INVOKABLE bool takesEscape(bool modifierHeld, bool windowActive, bool popupOrDialogOpen,
                                 bool editableTextFocused) const;
    // The owner changed the model directly (a new document, a tab switch).
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> runCorrection(QPointer<FindBarModel> self, bool all);

    MeetingDocumentFindModel& m_model;
    MeetingFindCorrection::Store m_store;
    FindBarPresentation m_shown;
    FindMenuState m_menu;
    // Everything a property reads, to notify only on change.
    struct Snapshot {
        std::string query, correctForm;
        bool presented = false, correcting = false, available = false, remembers = false;
        int focus = 0, correctFocus = 0;
        std::vector<DocumentSearchMatch> matches;
        std::optional<std::size_t> current;
        FindBarPresentation shown;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };
    Snapshot snapshot() const;
    Snapshot m_last;
};
