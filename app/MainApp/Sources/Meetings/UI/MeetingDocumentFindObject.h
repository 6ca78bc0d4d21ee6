#pragma once

#include "Meetings/Detail/MeetingDocumentFindModel.h"
#include "Meetings/UI/MeetingFindCorrection.h"

#include <QObject>
#include <QString>
#include <QTextDocument>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class SummaryTextDocument;

// Find in one meeting document, for QML: a thin shell over MeetingDocumentFindModel that
// notifies only when what the find bar, the summary view or the transcript shows changed. The
// summary is also handed out as a QTextDocument, with highlights in that document's positions.
class MeetingDocumentFindObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MeetingDocumentFindModel)
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(bool isPresented READ isPresented WRITE setPresented NOTIFY stateChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY stateChanged)
    Q_PROPERTY(Scope scope READ scope WRITE setScope NOTIFY stateChanged)
    Q_PROPERTY(int matchCount READ matchCount NOTIFY stateChanged)
    // 1-based; 0 without a current match.
    Q_PROPERTY(int currentPosition READ currentPosition NOTIFY stateChanged)
    Q_PROPERTY(int focusGeneration READ focusGeneration NOTIFY stateChanged)
    Q_PROPERTY(bool isCorrecting READ isCorrecting NOTIFY stateChanged)
    Q_PROPERTY(QString correctForm READ correctForm WRITE setCorrectForm NOTIFY stateChanged)
    Q_PROPERTY(bool remembersCorrection READ remembersCorrection WRITE setRemembersCorrection NOTIFY stateChanged)
    Q_PROPERTY(bool isCorrectionAvailable READ isCorrectionAvailable WRITE setCorrectionAvailable NOTIFY stateChanged)
    Q_PROPERTY(bool isApplyingCorrection READ isApplyingCorrection NOTIFY stateChanged)
    Q_PROPERTY(bool canApplyCorrection READ canApplyCorrection NOTIFY stateChanged)
    Q_PROPERTY(int correctFormFocusGeneration READ correctFormFocusGeneration NOTIFY stateChanged)
    Q_PROPERTY(QTextDocument* summaryTextDocument READ summaryTextDocument NOTIFY summaryDocumentChanged)

public:
    enum class Scope { protocolDocument, transcript };
    Q_ENUM(Scope)

    explicit MeetingDocumentFindObject(std::string locale = "en_US", QObject* parent = nullptr);
    ~MeetingDocumentFindObject() override;

    const MeetingDocumentFindModel& core() const noexcept { return m_core; }

    bool isPresented() const noexcept { return m_core.isPresented; }
    QString query() const { return QString::fromStdString(m_core.query()); }
    Scope scope() const;
    int matchCount() const noexcept { return int(m_core.matches().size()); }
    int currentPosition() const;
    int focusGeneration() const noexcept { return m_core.focusGeneration; }
    bool isCorrecting() const noexcept { return m_core.isCorrecting(); }
    QString correctForm() const { return QString::fromStdString(m_core.correctForm()); }
    bool remembersCorrection() const noexcept { return m_core.remembersCorrection; }
    bool isCorrectionAvailable() const noexcept { return m_core.isCorrectionAvailable(); }
    bool isApplyingCorrection() const noexcept { return m_core.isApplyingCorrection(); }
    bool canApplyCorrection() const { return m_core.canApplyCorrection(); }
    int correctFormFocusGeneration() const noexcept { return m_core.correctFormFocusGeneration; }
    // The rendered summary; null without one. Owned here, replaced when the Markdown changes.
    QTextDocument* summaryTextDocument() const;

    void setPresented(bool presented);
    void setQuery(const QString& query);
    void setScope(Scope scope);
    void setCorrectForm(const QString& text);
    void setRemembersCorrection(bool remembers);
    void setCorrectionAvailable(bool available);

    // What the owning document view feeds in.
    void replaceDocument(std::optional<std::string> protocolMarkdown, std::vector<MeetingDetailContent::Turn> turns,
                         std::vector<std::string> legacyLines);
    void activate(const QString& query, const MeetingSearchTarget& target);
    void setLocale(std::string locale);
    // Stores a correction (MeetingFindCorrection::serviceStore for the shown meeting).
    void setStore(MeetingFindCorrection::Store store) { m_store = std::move(store); }
    // Selects the document's Transcript tab.
    void setShowTranscript(std::function<void()> show);

    Q_INVOKABLE void present();
    // Escape in the find bar: hidden, and the correction row closed.
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void reset();
    Q_INVOKABLE void requestCorrecting();
    Q_INVOKABLE void setCorrecting(bool correcting);
    // Correct (false) or Correct All (true); finishes after the store answered.
    Q_INVOKABLE void correct(bool all);
    QCoro::Task<void> correctAsync(bool all);

    // Highlights as [{start, end, current}]: in summaryTextDocument positions for the summary,
    // in UTF-16 offsets of the turn's speaker or text, or of the legacy line. Empty while hidden.
    Q_INVOKABLE QVariantList protocolHighlights() const;
    Q_INVOKABLE QVariantList transcriptTextHighlights(qint64 turnID) const;
    Q_INVOKABLE QVariantList transcriptSpeakerHighlights(qint64 turnID) const;
    Q_INVOKABLE QVariantList legacyLineHighlights(qint64 lineID) const;

Q_SIGNALS:
    void stateChanged();
    void summaryDocumentChanged();

private:
    struct Shown {
        bool isPresented = false;
        std::string query;
        MeetingDocumentFindScope scope = MeetingDocumentFindScope::protocolDocument;
        std::vector<DocumentSearchMatch> matches;
        std::optional<std::size_t> current;
        int focusGeneration = 0;
        bool isCorrecting = false;
        std::string correctForm;
        bool remembersCorrection = true;
        bool isCorrectionAvailable = false;
        bool isApplyingCorrection = false;
        int correctFormFocusGeneration = 0;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    Shown shown() const;
    // Runs a change of the core and notifies for what it changed.
    template <class Change>
    void change(Change&& change);
    void syncSummary();
    QVariantList highlights(const std::vector<DocumentSearchMatch>& matches, bool inSummary) const;

    MeetingDocumentFindModel m_core;
    MeetingFindCorrection::Store m_store;
    std::optional<SummaryDocument> m_renderedSummary;
    std::unique_ptr<SummaryTextDocument> m_summaryText;
};
