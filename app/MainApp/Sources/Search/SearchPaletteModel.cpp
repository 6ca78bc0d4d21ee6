#include "Search/SearchPaletteModel.h"

#include "Support/A11yID.h"

#include "Search/SearchSnippetFormatting.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <cmath>

namespace {

constexpr const char* scopeLabels[] = {"All", "Titles", "Summaries", "Transcripts", "Dictionary"};

std::set<MeetingSearchField> fieldsOf(SearchPaletteModel::Scope scope)
{
    using Scope = SearchPaletteModel::Scope;
    switch (scope) {
    case Scope::titles:
        return {MeetingSearchField::title};
    case Scope::protocols:
        return {MeetingSearchField::protocolDoc};
    case Scope::transcripts:
        return {MeetingSearchField::transcript};
    case Scope::all:
    case Scope::dictionary:
        break;
    }
    return {};
}

QString trimmedBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text.at(begin) == u' ' || text.at(begin) == u'\t')) {
        ++begin;
    }
    while (end > begin && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t')) {
        --end;
    }
    return text.mid(begin, end - begin);
}

MeetingSearchField leadingField(const MeetingSearchResult& result)
{
    return result.snippets.empty() ? result.bestField : result.snippets.front().field;
}

QString sectionTitle(const SearchPaletteModel::Section& section)
{
    using Kind = SearchPaletteModel::Section::Kind;
    switch (section.kind) {
    case Kind::topHit:
        return QStringLiteral("Top hit");
    case Kind::dictionary:
        return QStringLiteral("Dictionary");
    case Kind::field:
        break;
    }
    switch (section.field) {
    case MeetingSearchField::title:
        return QStringLiteral("Titles");
    case MeetingSearchField::protocolDoc:
        return QStringLiteral("Summaries");
    case MeetingSearchField::transcript:
        return QStringLiteral("Transcripts");
    }
    return {};
}

// Start, duration and app, joined by " · ".
QString metaLine(const MeetingSearchResult& result)
{
    QStringList parts;
    const auto started = QDateTime::fromMSecsSinceEpoch(jsonenc::unixMilliseconds(result.startedAt)).toLocalTime();
    parts << QLocale().toString(started.date(), QLocale::ShortFormat) + QStringLiteral(" ")
            + QLocale().toString(started.time(), QLocale::ShortFormat);
    if (result.durationSeconds && *result.durationSeconds > 0) {
        const long long seconds = std::llround(*result.durationSeconds);
        parts << (seconds < 60     ? QString::number(seconds) + QStringLiteral(" s")
                  : seconds < 3600 ? QString::number(seconds / 60) + QStringLiteral(" min")
                                   : QString::asprintf("%lld:%02lld h", seconds / 3600, seconds / 60 % 60));
    }
    if (result.appName && !result.appName->empty() && *result.appName != result.title) {
        parts << QString::fromStdString(*result.appName);
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

QVariantMap itemOf(const SearchPaletteModel::Row& row, int rowIndex, const QString& query)
{
    QVariantMap item {{QStringLiteral("rowIndex"), rowIndex},
                      {QStringLiteral("id"), QString::fromStdString(SearchPaletteModel::rowID(row))}};
    if (const auto* meeting = std::get_if<MeetingSearchResult>(&row)) {
        item[QStringLiteral("kind")] = QStringLiteral("meeting");
        item[QStringLiteral("title")] =
            SearchSnippetFormatting::highlightedTitle(QString::fromStdString(meeting->title), query);
        item[QStringLiteral("count")] = QString::number(meeting->totalMatches);
        QVariantList snippets;
        // Read aloud from the plain texts: the shown ones carry markup and escapes.
        QStringList spoken {QString::fromStdString(meeting->title)};
        for (const MeetingSearchSnippet& snippet : meeting->snippets) {
            QString label;
            if (snippet.startSeconds) {
                label = SearchSnippetFormatting::timestampLabel(*snippet.startSeconds);
                if (snippet.speaker) {
                    label += QStringLiteral(" \u00B7 ") + QString::fromStdString(*snippet.speaker);
                }
            } else if (snippet.speaker) {
                label = QString::fromStdString(*snippet.speaker);
            }
            spoken << (label.isEmpty() ? QString() : label + QStringLiteral(" ")) + QString::fromStdString(snippet.text);
            snippets.append(QVariantMap {{QStringLiteral("label"), label.toHtmlEscaped()},
                                         {QStringLiteral("text"), SearchSnippetFormatting::highlighted(snippet)}});
        }
        item[QStringLiteral("snippets")] = snippets;
        item[QStringLiteral("meta")] = metaLine(*meeting).toHtmlEscaped();
        item[QStringLiteral("accessibleName")] = spoken.join(QStringLiteral(", "));
        return item;
    }
    const auto& hit = std::get<DictionaryPaletteHit>(row);
    item[QStringLiteral("kind")] = QStringLiteral("term");
    item[QStringLiteral("title")] =
        SearchSnippetFormatting::highlightedTitle(QString::fromStdString(hit.entry.entry.canonicalText), query);
    item[QStringLiteral("paused")] = !hit.entry.isEnabled;
    QStringList variants;
    for (const TerminologyVariant& variant : hit.matchedVariants) {
        variants << QString::fromStdString(variant.text);
    }
    item[QStringLiteral("variants")] =
        variants.isEmpty() ? QString() : SearchSnippetFormatting::highlightedTitle(variants.join(QStringLiteral(", ")), query);
    item[QStringLiteral("accessibleName")] =
        QString::fromStdString(hit.entry.entry.canonicalText)
        + (variants.isEmpty() ? QString() : QStringLiteral(", heard as ") + variants.join(QStringLiteral(", ")));
    return item;
}

}  // namespace

SearchPaletteModel::SearchPaletteModel(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(m_dependencies.debounce);
    connect(&m_debounce, &QTimer::timeout, this, &SearchPaletteModel::startSearch);
}

SearchPaletteModel::~SearchPaletteModel()
{
    cancelRunning();
}

void SearchPaletteModel::setQuery(const QString& query)
{
    if (query == m_query) {
        return;
    }
    const QString before = message();
    m_query = query;
    Q_EMIT queryChanged();
    scheduleSearch();
    if (message() != before) {
        Q_EMIT messageChanged();
    }
}

void SearchPaletteModel::setScope(Scope scope)
{
    if (scope == m_scope) {
        return;
    }
    m_scope = scope;
    Q_EMIT scopeChanged();
    scheduleSearch();
}

void SearchPaletteModel::setScopeIndex(int index)
{
    if (index >= 0 && index <= int(Scope::dictionary)) {
        setScope(Scope(index));
    }
}

void SearchPaletteModel::setSelectedIndex(int index)
{
    if (index == m_selectedIndex) {
        return;
    }
    m_selectedIndex = index;
    Q_EMIT selectionChanged();
}

std::vector<SearchPaletteModel::Row> SearchPaletteModel::rows() const
{
    std::vector<Row> all;
    for (const Group& group : m_groups) {
        all.insert(all.end(), group.rows.begin(), group.rows.end());
    }
    return all;
}

std::optional<SearchPaletteModel::Row> SearchPaletteModel::selectedRow() const
{
    const auto all = rows();
    if (m_selectedIndex < 0 || std::size_t(m_selectedIndex) >= all.size()) {
        return std::nullopt;
    }
    return all[std::size_t(m_selectedIndex)];
}

QString SearchPaletteModel::placeholder() const
{
    const auto name = m_dependencies.scopeNameProvider ? m_dependencies.scopeNameProvider() : std::nullopt;
    return name ? QStringLiteral("Search in ") + QString::fromStdString(*name) : QStringLiteral("Search meetings and terms");
}

QString SearchPaletteModel::message() const
{
    if (!m_groups.empty()) {
        return {};
    }
    if (m_query.isEmpty()) {
        return QStringLiteral("Search meetings and terms");
    }
    return m_isSearching ? QStringLiteral("Searching\u2026") : QStringLiteral("No results");
}

QString SearchPaletteModel::keyHint() const
{
    // The platform's modifier for a new window is Ctrl here.
    return QStringLiteral("\u21B5 open \u00B7 Ctrl+\u21B5 new window");
}

QVariantList SearchPaletteModel::scopes() const
{
    QVariantList list;
    for (const char* label : scopeLabels) {
        const QString text = QString::fromLatin1(label);
        list.append(QVariantMap {{QStringLiteral("label"), text},
                                 {QStringLiteral("objectName"), QString::fromStdString(A11yID::searchPaletteScope(label))}});
    }
    return list;
}

QVariantList SearchPaletteModel::items() const
{
    QVariantList list;
    int rowIndex = 0;
    for (const Group& group : m_groups) {
        list.append(QVariantMap {{QStringLiteral("kind"), QStringLiteral("header")},
                                 {QStringLiteral("title"), sectionTitle(group.section)},
                                 {QStringLiteral("rowIndex"), -1}});
        for (const Row& row : group.rows) {
            list.append(itemOf(row, rowIndex++, m_query));
        }
    }
    return list;
}

std::string SearchPaletteModel::rowID(const Row& row)
{
    if (const auto* meeting = std::get_if<MeetingSearchResult>(&row)) {
        return "meeting:" + meeting->slug;
    }
    return "term:" + std::get<DictionaryPaletteHit>(row).entry.entry.id;
}

std::vector<SearchPaletteModel::Group> SearchPaletteModel::grouped(const std::vector<MeetingSearchResult>& meetings,
                                                                   const std::vector<DictionaryPaletteHit>& terms)
{
    std::vector<Group> groups;
    if (!meetings.empty()) {
        groups.push_back({{Section::Kind::topHit}, {meetings.front()}});
    }
    if (!terms.empty()) {
        Group dictionary {{Section::Kind::dictionary}, {}};
        for (const DictionaryPaletteHit& hit : terms) {
            dictionary.rows.emplace_back(hit);
        }
        groups.push_back(std::move(dictionary));
    }
    for (const MeetingSearchField field :
         {MeetingSearchField::title, MeetingSearchField::protocolDoc, MeetingSearchField::transcript}) {
        Group group {{Section::Kind::field, field}, {}};
        for (std::size_t i = 1; i < meetings.size(); ++i) {
            if (leadingField(meetings[i]) == field) {
                group.rows.emplace_back(meetings[i]);
            }
        }
        if (!group.rows.empty()) {
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

void SearchPaletteModel::prepareForShow()
{
    cancelRunning();
    m_loadedTerminology.clear();
    m_didLoadTerminology = false;
    setGroups({}, -1);
    setSearching(false);
    Q_EMIT placeholderChanged();
    if (!m_query.isEmpty()) {
        scheduleSearch();
    }
}

void SearchPaletteModel::select(const std::string& id)
{
    const auto all = rows();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (rowID(all[i]) == id) {
            setSelectedIndex(int(i));
            return;
        }
    }
}

std::optional<PaletteOpenRequest> SearchPaletteModel::openRequestForSelection() const
{
    const auto row = selectedRow();
    if (!row) {
        return std::nullopt;
    }
    if (const auto* meeting = std::get_if<MeetingSearchResult>(&*row)) {
        return PaletteOpenRequest {MeetingSearchDestination {meeting->slug, m_query.toStdString(), meeting->searchTarget(), 0}};
    }
    return PaletteOpenRequest {PaletteOpenRequest::Term {std::get<DictionaryPaletteHit>(*row).entry.entry.id,
                                                         m_query.toStdString()}};
}

void SearchPaletteModel::moveSelection(int delta)
{
    const int count = int(rows().size());
    if (count == 0) {
        return;
    }
    const int current = m_selectedIndex < 0 ? 0 : m_selectedIndex;
    setSelectedIndex(std::clamp(current + delta, 0, count - 1));
}

void SearchPaletteModel::openSelection(bool separateWindow)
{
    const auto request = openRequestForSelection();
    if (!request) {
        return;
    }
    if (m_dependencies.onOpen) {
        m_dependencies.onOpen(*request, separateWindow ? OpenMode::separateWindow : OpenMode::inMain);
    }
    dismiss();
}

void SearchPaletteModel::clickRow(int rowIndex)
{
    const auto all = rows();
    if (rowIndex < 0 || std::size_t(rowIndex) >= all.size()) {
        return;
    }
    select(rowID(all[std::size_t(rowIndex)]));
    openSelection(false);
}

void SearchPaletteModel::dismiss()
{
    if (m_dependencies.onDismiss) {
        m_dependencies.onDismiss();
    }
}

void SearchPaletteModel::listenForWorkspaceChanges(NotificationBus& bus)
{
    bus.observe(AppNotificationName::activeWorkspaceDidChange, this, [this](const NotificationUserInfo&) { prepareForShow(); });
}

void SearchPaletteModel::cancelRunning()
{
    m_debounce.stop();
    if (m_pending) {
        m_pending->token.cancel();  // the database stops the statement it is running
        m_pending.reset();
    }
}

void SearchPaletteModel::scheduleSearch()
{
    cancelRunning();
    if (trimmedBlanks(m_query).isEmpty()) {
        setGroups({}, -1);
        setSearching(false);
        return;
    }
    setSearching(true);
    m_pending = Pending {++m_generation, m_query, m_scope,
                         m_dependencies.workspaceProvider ? m_dependencies.workspaceProvider() : WorkspaceID::personal(),
                         CancellationToken {}};
    m_debounce.start();
}

void SearchPaletteModel::startSearch()
{
    if (!m_pending) {
        return;
    }
    // Only the last state is searched: what is typed now, in the workspace of the schedule.
    m_pending->query = m_query;
    m_pending->scope = m_scope;
    const std::uint64_t generation = m_pending->generation;
    if (m_scope == Scope::dictionary || !m_dependencies.service) {
        meetingsFound(generation, {});
        return;
    }
    auto service = m_dependencies.service;
    const std::string text = m_query.toStdString();
    const WorkspaceID workspace = m_pending->workspace;
    const auto fields = fieldsOf(m_scope);
    const std::int64_t limit = m_dependencies.meetingLimit;
    const CancellationToken token = m_pending->token;
    QPointer<SearchPaletteModel> guard(this);
    QThreadPool::globalInstance()->start([=] {
        auto found = service->searchMeetings(text, workspace, fields, limit, 3, &token);
        std::vector<MeetingSearchResult> meetings = found ? std::move(*found) : std::vector<MeetingSearchResult> {};
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, generation, meetings = std::move(meetings)]() mutable {
                if (guard) {
                    guard->meetingsFound(generation, std::move(meetings));
                }
            },
            Qt::QueuedConnection);
    });
}

void SearchPaletteModel::meetingsFound(std::uint64_t generation, std::vector<MeetingSearchResult> meetings)
{
    if (!stillCurrent(generation)) {
        return;
    }
    const Scope scope = m_pending->scope;
    if (scope != Scope::all && scope != Scope::dictionary) {
        finish(generation, std::move(meetings), {});
        return;
    }
    const std::optional<std::size_t> limit = scope == Scope::all ? std::optional<std::size_t>(3) : std::nullopt;
    const WorkspaceID workspace = m_dependencies.workspaceProvider ? m_dependencies.workspaceProvider() : WorkspaceID::personal();
    if ((m_didLoadTerminology && m_loadedTerminologyWorkspace == workspace) || !m_dependencies.terminology) {
        auto terms = DictionarySearch::hits(m_didLoadTerminology ? m_loadedTerminology : std::vector<TerminologyEntryRow> {},
                                            m_pending->query.toStdString(), limit);
        finish(generation, std::move(meetings), std::move(terms));
        return;
    }
    auto listing = m_dependencies.terminology;
    QPointer<SearchPaletteModel> guard(this);
    QThreadPool::globalInstance()->start([=, meetings = std::move(meetings)]() mutable {
        auto entries = listing->terminologyEntries(workspace);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, generation, workspace, limit, entries = std::move(entries), meetings = std::move(meetings)]() mutable {
                if (!guard) {
                    return;
                }
                std::vector<TerminologyEntryRow> rows;
                if (entries) {
                    rows = std::move(*entries);
                    guard->m_loadedTerminology = rows;
                    guard->m_loadedTerminologyWorkspace = workspace;
                    guard->m_didLoadTerminology = true;
                }
                // A failed listing is not remembered: the next search asks again.
                if (!guard->stillCurrent(generation)) {
                    return;
                }
                auto terms = DictionarySearch::hits(rows, guard->m_pending->query.toStdString(), limit);
                guard->finish(generation, std::move(meetings), std::move(terms));
            },
            Qt::QueuedConnection);
    });
}

bool SearchPaletteModel::stillCurrent(std::uint64_t generation) const
{
    return m_pending && m_pending->generation == generation && !m_pending->token.isCancelled()
        && m_pending->query == m_query && m_pending->scope == m_scope
        && (!m_dependencies.workspaceProvider || m_dependencies.workspaceProvider() == m_pending->workspace);
}

void SearchPaletteModel::finish(std::uint64_t generation, std::vector<MeetingSearchResult> meetings,
                                std::vector<DictionaryPaletteHit> terms)
{
    if (!stillCurrent(generation)) {
        return;
    }
    m_pending.reset();
    auto groups = grouped(meetings, terms);
    const int selection = groups.empty() ? -1 : 0;
    setGroups(std::move(groups), selection);
    setSearching(false);
}

void SearchPaletteModel::setSearching(bool value)
{
    if (value == m_isSearching) {
        return;
    }
    const QString before = message();
    m_isSearching = value;
    Q_EMIT isSearchingChanged();
    if (message() != before) {
        Q_EMIT messageChanged();
    }
}

void SearchPaletteModel::setGroups(std::vector<Group> groups, int selectedIndex)
{
    const QString before = message();
    if (groups != m_groups) {
        m_groups = std::move(groups);
        Q_EMIT groupsChanged();
    }
    setSelectedIndex(selectedIndex);
    if (message() != before) {
        Q_EMIT messageChanged();
    }
}
