#pragma once

#include "Meetings/Database/MeetingSearch.h"
#include "Search/DictionarySearch.h"
#include "Search/MeetingSearchNavigator.h"
#include "Support/CancellationToken.h"

#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class NotificationBus;

// How the palette lists a workspace's dictionary; MeetingsDatabase is the real one.
class TerminologyListing {
public:
    virtual ~TerminologyListing() = default;
    virtual std::expected<std::vector<TerminologyEntryRow>, std::string> terminologyEntries(
        const WorkspaceID& workspace) = 0;
};

// What the palette asks the application to open.
struct PaletteOpenRequest {
    struct Term {
        std::string entryID;
        std::string query;
        friend bool operator==(const Term&, const Term&) = default;
    };
    std::variant<MeetingSearchDestination, Term> target;
    friend bool operator==(const PaletteOpenRequest&, const PaletteOpenRequest&) = default;
};

// The palette's state and behaviour, apart from how it is drawn: the typed query and scope,
// the result groups, the keyboard selection. Typing is debounced; searches run off the main
// thread and a search overtaken by newer typing is cancelled at once and its results dropped.
// Main thread only.
class SearchPaletteModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the palette window")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int scope READ scopeIndex WRITE setScopeIndex NOTIFY scopeChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(QVariantList items READ items NOTIFY groupsChanged)
    Q_PROPERTY(QVariantList scopes READ scopes CONSTANT)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY placeholderChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString keyHint READ keyHint CONSTANT)
public:
    enum class Scope { all, titles, protocols, transcripts, dictionary };
    Q_ENUM(Scope)
    enum class OpenMode { inMain, separateWindow };

    struct Section {
        enum class Kind { topHit, dictionary, field };
        Kind kind = Kind::topHit;
        MeetingSearchField field = MeetingSearchField::title;  // for `field`
        friend bool operator==(const Section&, const Section&) = default;
    };
    using Row = std::variant<MeetingSearchResult, DictionaryPaletteHit>;
    struct Group {
        Section section;
        std::vector<Row> rows;
        friend bool operator==(const Group&, const Group&) = default;
    };

    struct Dependencies {
        std::shared_ptr<MeetingContentSearching> service;
        std::shared_ptr<TerminologyListing> terminology;  // none: no dictionary hits
        std::function<WorkspaceID()> workspaceProvider;
        std::function<std::optional<std::string>()> scopeNameProvider;
        std::chrono::milliseconds debounce {200};
        std::int64_t meetingLimit = 20;
        std::function<void(const PaletteOpenRequest&, OpenMode)> onOpen;
        std::function<void()> onDismiss;
    };
    explicit SearchPaletteModel(Dependencies dependencies, QObject* parent = nullptr);
    ~SearchPaletteModel() override;

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    Scope scope() const noexcept { return m_scope; }
    void setScope(Scope scope);
    int scopeIndex() const noexcept { return int(m_scope); }
    void setScopeIndex(int index);
    // -1 when nothing is selected.
    int selectedIndex() const noexcept { return m_selectedIndex; }
    void setSelectedIndex(int index);
    bool isSearching() const noexcept { return m_isSearching; }
    const std::vector<Group>& groups() const noexcept { return m_groups; }
    std::vector<Row> rows() const;
    std::optional<Row> selectedRow() const;
    QString placeholder() const;
    QString message() const;
    QString keyHint() const;
    QVariantList items() const;
    QVariantList scopes() const;

    // Clears the results before a show and searches again when there is text.
    Q_INVOKABLE void prepareForShow();
    void select(const std::string& id);
    std::optional<PaletteOpenRequest> openRequestForSelection() const;

    // Keys and clicks of the view.
    Q_INVOKABLE void moveSelection(int delta);
    Q_INVOKABLE void openSelection(bool separateWindow);
    Q_INVOKABLE void clickRow(int rowIndex);
    Q_INVOKABLE void dismiss();

    // Empties the results and searches the new workspace for the same text.
    void listenForWorkspaceChanges(NotificationBus& bus);

    static std::vector<Group> grouped(const std::vector<MeetingSearchResult>& meetings,
                                      const std::vector<DictionaryPaletteHit>& terms);
    static std::string rowID(const Row& row);

Q_SIGNALS:
    void queryChanged();
    void scopeChanged();
    void selectionChanged();
    void isSearchingChanged();
    void groupsChanged();
    void placeholderChanged();
    void messageChanged();

private:
    struct Pending {
        std::uint64_t generation = 0;
        QString query;
        Scope scope = Scope::all;
        WorkspaceID workspace;
        CancellationToken token;
    };
    void scheduleSearch();
    void startSearch();
    void meetingsFound(std::uint64_t generation, std::vector<MeetingSearchResult> meetings);
    void finish(std::uint64_t generation, std::vector<MeetingSearchResult> meetings,
                std::vector<DictionaryPaletteHit> terms);
    bool stillCurrent(std::uint64_t generation) const;
    void setSearching(bool value);
    void setGroups(std::vector<Group> groups, int selectedIndex);
    void cancelRunning();

    Dependencies m_dependencies;
    QString m_query;
    Scope m_scope = Scope::all;
    std::vector<Group> m_groups;
    bool m_isSearching = false;
    int m_selectedIndex = -1;
    QTimer m_debounce;
    std::optional<Pending> m_pending;
    std::uint64_t m_generation = 0;
    std::vector<TerminologyEntryRow> m_loadedTerminology;
    bool m_didLoadTerminology = false;
    std::optional<WorkspaceID> m_loadedTerminologyWorkspace;
};
