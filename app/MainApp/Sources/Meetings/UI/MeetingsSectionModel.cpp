#include "Meetings/UI/MeetingsSectionModel.h"

#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Detail/MeetingCommands.h"
#include "Meetings/Operations/MeetingExporter.h"
#include "Meetings/Operations/WorkspaceSwitcherPresentation.h"
#include "Meetings/Operations/Workspaces.h"
#include "Meetings/Transcript/MeetingTitleSuggestionCommand.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Meetings/UI/MeetingDetailModel.h"
#include "Meetings/UI/MeetingsListRowActions.h"
#include "Support/UndoManager.h"
#include "Support/WorkerThreads.h"
#include "UI/ToastCenter.h"

#include <algorithm>
#include <chrono>

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A plain function: GCC 12 mishandles lambdas that capture a coroutine's parameters.
std::function<std::expected<std::vector<std::filesystem::path>, MeetingExportError>()> exportWork(
    std::shared_ptr<MeetingsDatabase> db, std::string slug, std::filesystem::path folder)
{
    return [db = std::move(db), slug = std::move(slug), folder = std::move(folder)] {
        return MeetingExporter::exportMeeting(slug, *db, folder);
    };
}

Toast plainToast(const std::string& message)
{
    Toast toast;
    toast.message = q(message);
    return toast;
}

}  // namespace

// Rows

MeetingsListRowsModel::MeetingsListRowsModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

bool MeetingsListRowsModel::setRows(std::vector<MeetingRecord> rows)
{
    std::vector<std::string> slugs;
    slugs.reserve(rows.size());
    for (const auto& row : rows) {
        slugs.push_back(row.slug);
    }
    const bool reordered = slugs != m_slugs;
    if (reordered) {
        beginResetModel();
        m_rows = std::move(rows);
        m_slugs = std::move(slugs);
        endResetModel();
        return true;
    }
    // Same rows: only those whose meeting changed are drawn again.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!(rows[i] == m_rows[i])) {
            m_rows[i] = std::move(rows[i]);
            const QModelIndex changed = index(int(i));
            Q_EMIT dataChanged(changed, changed);
        }
    }
    return false;
}

void MeetingsListRowsModel::setSelection(const std::set<std::string>* selection)
{
    m_selection = selection;
    if (!m_rows.empty()) {
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {SelectedRole});
    }
}

const MeetingRowPresentation& MeetingsListRowsModel::presentation(int row) const
{
    const MeetingRecord& record = m_rows.at(std::size_t(row));
    auto found = m_worded.find(record.slug);
    if (found == m_worded.end() || !(found->second.first == record)) {
        found = m_worded.insert_or_assign(record.slug, std::pair {record, MeetingRowPresentation::make(record)}).first;
    }
    return found->second.second;
}

int MeetingsListRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MeetingsListRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size())) {
        return {};
    }
    const int row = index.row();
    switch (role) {
    case SlugRole:
        return q(m_slugs[std::size_t(row)]);
    case TitleRole:
        return q(m_rows[std::size_t(row)].title);
    case LineRole:
        return q(presentation(row).line);
    case DotRole:
        return q(std::string(toString(presentation(row).dot)));
    case SelectedRole:
        return m_selection != nullptr && m_selection->contains(m_slugs[std::size_t(row)]);
    default:
        return {};
    }
}

QHash<int, QByteArray> MeetingsListRowsModel::roleNames() const
{
    return {{SlugRole, "slug"}, {TitleRole, "title"}, {LineRole, "line"}, {DotRole, "dot"}, {SelectedRole, "selected"}};
}

// Section

MeetingsSectionModel::MeetingsSectionModel(MeetingsSectionServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_rows(std::make_unique<MeetingsListRowsModel>())
{
    m_rows->setSelection(&m_selection);
    makeDetailState();
    m_searchTimer.setSingleShot(true);
    connect(&m_searchTimer, &QTimer::timeout, this, &MeetingsSectionModel::startContentSearch);
    if (MeetingsStore* store = m_services.store) {
        connect(store, &MeetingsStore::meetingsChanged, this, &MeetingsSectionModel::storeChanged);
    }
    if (WorkspacesStore* workspaces = m_services.workspaces) {
        connect(workspaces, &WorkspacesStore::workspacesChanged, this, [this] {
            if (m_document) {
                m_document->setHost(documentHost());
            }
            Q_EMIT workspacesChanged();
        });
    }
    updateRows();
    updateDetail();
}

MeetingsSectionModel::~MeetingsSectionModel()
{
    // The document holds the model and player by pointer: its deletion is queued before theirs.
    m_document.reset();
}

void MeetingsSectionModel::makeDetailState()
{
    m_document.reset();
    m_model.reset(new MeetingDetailModel());
    m_player.reset(new MeetingAudioPlayer(m_services.keys, m_services.makeOutput));
}

std::vector<WorkspaceRecord> MeetingsSectionModel::workspaceList() const
{
    return m_services.workspaces ? m_services.workspaces->workspaces() : std::vector<WorkspaceRecord> {};
}

WorkspaceID MeetingsSectionModel::activeWorkspace() const
{
    MeetingsStore* store = m_services.store;
    if (store && store->providers().workspace) {
        return store->providers().workspace();
    }
    return WorkspaceID::personal();
}

const std::vector<MeetingRecord>& MeetingsSectionModel::storeMeetings() const
{
    static const std::vector<MeetingRecord> none;
    return m_services.store ? m_services.store->meetings() : none;
}

ToastCenter* MeetingsSectionModel::toasts() const
{
    return m_services.toasts.data();
}

UndoManager* MeetingsSectionModel::undoManager() const
{
    return m_undoManager.data();
}

void MeetingsSectionModel::setUndoManager(UndoManager* undoManager)
{
    if (m_undoManager == undoManager) {
        return;
    }
    m_undoManager = undoManager;
    if (m_document) {
        m_document->setUndoManager(undoManager);
    }
    Q_EMIT undoManagerChanged();
}

// Lifecycle

void MeetingsSectionModel::appeared()
{
    if (MeetingsStore* store = m_services.store) {
        store->ensureLoaded();  // the first scan; nothing once the store has scanned
    }
}

void MeetingsSectionModel::disappeared()
{
    m_player->stop();
    // The section's own state starts afresh on its next appearance; the selection stays.
    m_pendingDelete.reset();
    m_pendingMove.reset();
    m_deleteError.reset();
    m_renameError.reset();
    m_exportError.reset();
    m_moveAlert.reset();
    Q_EMIT flowsChanged();
    if (!m_filter.isEmpty()) {
        setFilter(QString());
    }
}

void MeetingsSectionModel::workspaceDidChange()
{
    m_player->stop();
    m_searchTimer.stop();
    m_debounce.textChanged({}, monotonicSeconds());
    m_filter.clear();
    m_contentMatches.reset();
    m_selection.clear();
    m_anchor.reset();
    m_cursor.reset();
    m_pendingDelete.reset();
    m_pendingMove.reset();
    m_deleteError.reset();
    m_renameError.reset();
    m_exportError.reset();
    m_moveAlert.reset();
    makeDetailState();
    m_detail = Detail::Empty;
    ++m_workspaceGeneration;
    m_rows->setSelection(&m_selection);
    updateRows();
    Q_EMIT filterChanged();
    Q_EMIT selectionChanged();
    Q_EMIT detailChanged();
    Q_EMIT flowsChanged();
    Q_EMIT workspaceGenerationChanged();
}

void MeetingsSectionModel::showMeeting(const QString& slug)
{
    setSelection({slug.toStdString()});
}

void MeetingsSectionModel::storeChanged()
{
    updateRows();
    updateDetail();
}

// Rows and selection

void MeetingsSectionModel::setFilter(const QString& filter)
{
    if (filter == m_filter) {
        return;
    }
    m_filter = filter;
    // Until the search for the new text answers, titles only.
    m_contentMatches.reset();
    m_debounce.textChanged(filter.toStdString(), monotonicSeconds());
    m_searchTimer.stop();
    if (m_services.contentSearch && m_debounce.deadline()) {
        m_searchTimer.start(int(MeetingsSearchDebounce::pause * 1000));
    }
    Q_EMIT filterChanged();
    updateRows();
}

void MeetingsSectionModel::updateRows()
{
    const bool changed = m_rows->setRows(
        MeetingsListFormatting::rows(storeMeetings(), m_filter.toStdString(), m_contentMatches));
    Q_EMIT rowsChanged();
    if (!changed) {
        return;
    }
    if (auto kept = MeetingsListSelection::pruned(m_selection, m_rows->slugs())) {
        setSelection(std::move(*kept));
    } else {
        Q_EMIT selectionChanged();  // the footer reads the rows too
    }
}

void MeetingsSectionModel::setSelection(std::set<std::string> selection)
{
    if (selection == m_selection) {
        return;
    }
    m_selection = std::move(selection);
    m_rows->setSelection(&m_selection);
    selectionDidChange();
}

void MeetingsSectionModel::selectionDidChange()
{
    m_player->stop();
    armSearchDeepLink();
    updateDetail();
    Q_EMIT selectionChanged();
}

void MeetingsSectionModel::selectOnly(const std::string& slug)
{
    setSelection({slug});
}

void MeetingsSectionModel::click(int row, int click)
{
    if (row < 0 || std::size_t(row) >= m_rows->slugs().size()) {
        return;
    }
    const auto kind = click == int(Click::Toggle) ? MeetingsListSelection::Click::toggle
        : click == int(Click::Range)              ? MeetingsListSelection::Click::range
                                                  : MeetingsListSelection::Click::only;
    auto next = MeetingsListSelection::clicked(m_selection, m_rows->slugs(), std::size_t(row), kind, m_anchor);
    if (kind != MeetingsListSelection::Click::range) {
        m_anchor = std::size_t(row);
    }
    m_cursor = std::size_t(row);
    setSelection(std::move(next));
}

int MeetingsSectionModel::step(int delta, bool extend)
{
    const auto& slugs = m_rows->slugs();
    if (slugs.empty()) {
        return -1;
    }
    const auto last = std::ptrdiff_t(slugs.size()) - 1;
    const std::ptrdiff_t from = m_cursor ? std::ptrdiff_t(std::min(*m_cursor, slugs.size() - 1)) : (delta > 0 ? -1 : last + 1);
    const int row = int(std::clamp(from + delta, std::ptrdiff_t(0), last));
    click(row, int(extend ? Click::Range : Click::Only));
    return row;
}

void MeetingsSectionModel::openRow(int row)
{
    if (row >= 0 && std::size_t(row) < m_rows->slugs().size() && m_services.openDetailWindow) {
        m_services.openDetailWindow(q(m_rows->slugs()[std::size_t(row)]));
    }
}

QString MeetingsSectionModel::filterCountLabel() const
{
    const auto label = MeetingsListFormatting::filterCountLabel(m_filter.toStdString(), m_rows->rows().size(),
                                                                storeMeetings().size());
    return label ? q(*label) : QString();
}

bool MeetingsSectionModel::showsNoMatches() const
{
    return m_rows->rows().empty() && !m_filter.trimmed().isEmpty();
}

bool MeetingsSectionModel::deleteEnabled() const
{
    return MeetingsFooterDelete::make(m_selection, m_rows->slugs()).isEnabled();
}

QString MeetingsSectionModel::deleteHelp() const
{
    return q(MeetingsFooterDelete::make(m_selection, m_rows->slugs()).help());
}

void MeetingsSectionModel::requestDeleteSelected()
{
    if (const auto footer = MeetingsFooterDelete::make(m_selection, m_rows->slugs()); footer.slug) {
        requestDelete(*footer.slug);
    }
}

void MeetingsSectionModel::addFromFile()
{
    if (m_services.addFromFile) {
        m_services.addFromFile();
    }
}

// Content search

void MeetingsSectionModel::startContentSearch()
{
    const auto text = m_debounce.take(monotonicSeconds());
    if (!text || !m_services.contentSearch) {
        return;
    }
    contentSearchTask(this, m_debounce.generation(), *text, activeWorkspace());
}

QCoro::Task<void> MeetingsSectionModel::contentSearchTask(QPointer<MeetingsSectionModel> self,
                                                          std::uint64_t generation, std::string text,
                                                          WorkspaceID workspace)
{
    auto searching = self->m_services.contentSearch(std::move(text), std::move(workspace));
    const auto results = co_await std::move(searching);
    // A newer text, or a failed search: titles only until the next change.
    if (!self || !self->m_debounce.isCurrent(generation) || !results) {
        co_return;
    }
    std::map<std::string, MeetingSearchResult> matches;
    for (const auto& result : *results) {
        matches.emplace(result.slug, result);
    }
    self->m_contentMatches = std::move(matches);
    self->updateRows();
}

void MeetingsSectionModel::armSearchDeepLink()
{
    const auto slug = MeetingsListSelection::primary(m_selection);
    if (!slug || !m_contentMatches || !m_services.openSearchHit) {
        return;
    }
    const auto found = m_contentMatches->find(*slug);
    if (found == m_contentMatches->end()) {
        return;
    }
    m_services.openSearchHit(*slug, m_filter.toStdString(), found->second.searchTarget());
}

// Detail column

void MeetingsSectionModel::updateDetail()
{
    const auto kind = MeetingsListSelection::detail(m_selection, storeMeetings());
    const Detail next = kind == MeetingsListSelection::Detail::document ? Detail::Document
        : kind == MeetingsListSelection::Detail::summary              ? Detail::Summary
                                                                      : Detail::Empty;
    bool changed = next != m_detail;
    if (next == Detail::Document) {
        const auto record = m_services.store->record(*MeetingsListSelection::primary(m_selection));
        if (!m_document) {
            // Made anew each time the column comes back to a document, with default view state.
            MeetingDocumentServices services = m_services.document;
            services.toasts = m_services.toasts;
            if (m_services.store && !services.db) {
                services.db = m_services.store->db();
            }
            m_document.reset(new MeetingDocumentController(*m_model, *m_player, std::move(services), documentHost()));
            m_document->setUndoManager(m_undoManager);
            changed = true;
        }
        if (record && m_document->record() != record) {
            m_document->setRecord(*record);  // the same view takes the next meeting
        }
    } else if (m_document) {
        m_document.reset();
        changed = true;
    }
    m_detail = next;
    if (changed || next == Detail::Summary) {
        Q_EMIT detailChanged();
    }
}

QString MeetingsSectionModel::summaryTitle() const
{
    return q(MeetingsSelectionSummary::title(MeetingsListSelection::selectedRecords(storeMeetings(), m_selection).size()));
}

QString MeetingsSectionModel::summaryMessage() const
{
    const auto records = MeetingsListSelection::selectedRecords(storeMeetings(), m_selection);
    return q(MeetingsSelectionSummary::titleLine(records) + "\n"
             + MeetingsSelectionSummary::totalLine(records, workspaceList(), activeWorkspace()));
}

QVariantList MeetingsSectionModel::moveTargets() const
{
    QVariantList targets;
    if (!m_services.moveService) {
        return targets;  // without a move service nothing moves anywhere
    }
    for (const auto& workspace : MoveToWorkspaceMenu::targets(workspaceList(), activeWorkspace())) {
        targets.append(QVariantMap {{QStringLiteral("id"), q(workspace.id.rawValue)},
                                    {QStringLiteral("name"), q(workspace.name)},
                                    {QStringLiteral("color"), QString::fromLatin1(WorkspaceColors::code(workspace.color).data(), qsizetype(WorkspaceColors::code(workspace.color).size()))}});
    }
    return targets;
}

MeetingDocumentHost MeetingsSectionModel::documentHost()
{
    QPointer<MeetingsSectionModel> self(this);
    MeetingDocumentHost host;
    host.openInNewWindow = [self] {
        if (self && self->m_document && self->m_services.openDetailWindow) {
            self->m_services.openDetailWindow(self->m_document->slug());
        }
    };
    host.exportMeeting = [self] {
        if (self && self->m_document && self->m_document->record()) {
            self->exportMeeting(self->m_document->record()->slug);
        }
    };
    host.exportAudio = [self] {
        if (self && self->m_document && self->m_document->record()) {
            self->exportAudio(self->m_document->record()->slug);
        }
    };
    host.requestDelete = [self] {
        if (self && self->m_document && self->m_document->record()) {
            self->requestDelete(self->m_document->record()->slug);
        }
    };
    host.rename = [self](const QString& title) {
        if (self && self->m_document && self->m_document->record()) {
            self->rename(*self->m_document->record(), title);
        }
    };
    host.moveTargets = workspaceList();
    if (m_services.moveService) {
        host.move = [self](const WorkspaceID& destination) {
            if (self && self->m_document && self->m_document->record()) {
                self->requestMove({self->m_document->record()->slug}, destination);
            }
        };
    }
    return host;
}

// Row commands

MeetingCommandActions MeetingsSectionModel::rowActions(const MeetingRecord& record)
{
    QPointer<MeetingsSectionModel> self(this);
    MeetingsRowContext context;
    context.stageRunner = m_services.document.stageRunner;
    MeetingTranscriptService* service = m_services.document.transcriptService;
    context.canRedoOutputs = service != nullptr && MeetingCommands::canRedoOutputs(record, *service);
    context.hasMoveService = !m_services.moveService.isNull();
    context.workspaces = workspaceList();

    const auto guarded = [self](void (*act)(MeetingsSectionModel&, const std::string&)) {
        return [self, act](const std::string& slug) {
            if (self) {
                act(*self, slug);
            }
        };
    };
    MeetingsRowHandlers handlers;
    handlers.runStage = [self](const MeetingRecord& row, MeetingStage stage) {
        if (self) {
            self->runStage(row, stage);
        }
    };
    handlers.openInNewWindow = guarded([](MeetingsSectionModel& s, const std::string& slug) {
        if (s.m_services.openDetailWindow) {
            s.m_services.openDetailWindow(q(slug));
        }
    });
    handlers.exportMeeting = guarded([](MeetingsSectionModel& s, const std::string& slug) { s.exportMeeting(slug); });
    handlers.exportAudio = guarded([](MeetingsSectionModel& s, const std::string& slug) { s.exportAudio(slug); });
    handlers.rename = guarded([](MeetingsSectionModel& s, const std::string& slug) {
        s.selectOnly(slug);
        if (s.m_document) {
            s.m_document->takeTitleFocusRequest(q(slug));
        }
    });
    handlers.renameWithAI = guarded([](MeetingsSectionModel& s, const std::string& slug) {
        MeetingTranscriptService* transcripts = s.m_services.document.transcriptService;
        if (transcripts && s.m_services.toasts && s.m_services.store) {
            MeetingTitleSuggestionCommand::run(slug, *transcripts, s.m_services.store->db(), *s.m_services.toasts,
                                               s.m_undoManager);
        }
    });
    handlers.restorePreviousTitle = guarded([](MeetingsSectionModel& s, const std::string& slug) {
        if (s.m_services.store) {
            MeetingTitleSuggestionCommand::restorePreviousName(slug, s.m_services.store->db(),
                                                               s.m_services.document.notifications);
        }
    });
    handlers.editSpeakers = guarded([](MeetingsSectionModel& s, const std::string& slug) {
        s.selectOnly(slug);
        if (s.m_document) {
            s.m_document->takeSpeakerReviewRequest(q(slug));
        }
    });
    handlers.updateSummary = guarded([](MeetingsSectionModel& s, const std::string& slug) {
        if (MeetingTranscriptService* transcripts = s.m_services.document.transcriptService) {
            transcripts->startProtocolRegeneration(slug);
        }
    });
    handlers.move = [self](const std::string& slug, const WorkspaceID& destination) {
        if (self) {
            self->requestMove({slug}, destination);
        }
    };
    handlers.requestDelete = guarded([](MeetingsSectionModel& s, const std::string& slug) { s.requestDelete(slug); });
    return meetingsRowActions(record, context, handlers);
}

void MeetingsSectionModel::runStage(const MeetingRecord& record, MeetingStage stage)
{
    if (!m_services.document.stageRunner) {
        return;
    }
    const auto outcome = m_services.document.stageRunner->run(stage, record, {});
    if (outcome.kind == MeetingStageRunOutcome::Kind::speakerReviewStarted) {
        selectOnly(record.slug);
        if (m_document) {
            m_document->takeSpeakerReviewRequest(q(record.slug));
        }
    }
}

ObjectCommandsModel* MeetingsSectionModel::contextMenu(int row)
{
    const std::uint64_t generation = ++m_contextMenuGeneration;
    std::optional<MeetingRecord> readsRecording;
    ObjectCommandList groups;
    if (row >= 0 && std::size_t(row) < m_rows->rows().size()) {
        const MeetingRecord& record = m_rows->rows()[std::size_t(row)];
        const bool withinSeveral = m_selection.size() >= 2 && m_selection.contains(record.slug);
        if (!withinSeveral) {
            groups = MeetingCommands::groups(record, rowActions(record));
            readsRecording = record;
        } else if (m_services.moveService) {
            // Only the selected meetings that are rows, in row order.
            std::vector<std::string> slugs;
            for (const auto& slug : m_rows->slugs()) {
                if (m_selection.contains(slug)) {
                    slugs.push_back(slug);
                }
            }
            ObjectCommandGroup targets;
            QPointer<MeetingsSectionModel> self(this);
            for (const auto& workspace : MoveToWorkspaceMenu::targets(workspaceList(), activeWorkspace())) {
                ObjectCommand target;
                target.title = q(workspace.name);
                target.systemImage = QStringLiteral("folder");
                target.a11yID = QStringLiteral("meetings-move-target-") + q(workspace.id.rawValue);
                target.perform = [self, slugs, id = workspace.id] {
                    if (self) {
                        self->requestMove(slugs, id);
                    }
                };
                targets.push_back(std::move(target));
            }
            if (!targets.empty()) {
                groups.push_back({ObjectCommand::submenu(QStringLiteral("Move to Workspace"), QStringLiteral("folder"),
                                                         {std::move(targets)},
                                                         QStringLiteral("meetings-move-to-workspace"))});
            }
        }
    }
    m_contextMenu = std::make_unique<ObjectCommandsModel>(std::move(groups), ObjectCommandPresentation::glyphs);
    if (readsRecording && m_services.document.recordingMenu) {
        // The Recording entries follow once their facts are read; the menu shows meanwhile.
        auto read = [](QPointer<MeetingsSectionModel> self, QPointer<MeetingRecordingMenuSource> source,
                       MeetingRecord record, std::uint64_t generation) -> QCoro::Task<> {
            auto reading = source->menu(record);
            const MeetingRecordingMenu menu = co_await std::move(reading);
            if (!self || generation != self->m_contextMenuGeneration || !self->m_contextMenu) {
                co_return;
            }
            MeetingCommandActions actions = self->rowActions(record);
            actions.recording = RecordingCommands::submenu(MeetingCommands::recording(menu));
            self->m_contextMenu->setCommands(MeetingCommands::groups(record, actions));
        };
        auto task = read(QPointer<MeetingsSectionModel>(this), m_services.document.recordingMenu, *readsRecording,
                         generation);
        (void)task;
    }
    return m_contextMenu.get();
}

void MeetingsSectionModel::moveSelection(const QString& workspaceID)
{
    // The meetings selected at the moment of the choice, in the list's order.
    std::vector<std::string> slugs;
    for (const auto& record : MeetingsListSelection::selectedRecords(storeMeetings(), m_selection)) {
        slugs.push_back(record.slug);
    }
    requestMove(std::move(slugs), WorkspaceID {workspaceID.toStdString()});
}

// Export

QCoro::Task<void> MeetingsSectionModel::exportMeeting(std::string slug)
{
    QPointer<MeetingsSectionModel> self(this);
    MeetingsStore* store = m_services.store;
    if (!store || !m_services.exportDir) {
        co_return;
    }
    const std::filesystem::path folder = m_services.exportDir();
    auto running = awaitOnWorker(exportWork(store->db(), slug, folder));
    const auto written = co_await std::move(running);
    if (!self) {
        co_return;
    }
    if (!written) {
        self->m_exportError = written.error().userMessage();
        Q_EMIT self->flowsChanged();
        co_return;
    }
    if (ToastCenter* toasts = self->m_services.toasts) {
        toasts->show(Toast::exported(*written, folder, self->m_services.home, self->m_services.reveal));
    }
}

QCoro::Task<void> MeetingsSectionModel::exportAudio(std::string slug)
{
    QPointer<MeetingsSectionModel> self(this);
    if (!m_services.exportAudio || !m_services.exportDir) {
        co_return;
    }
    const std::filesystem::path folder = m_services.exportDir();
    auto exporting = m_services.exportAudio(std::move(slug), folder);
    const auto written = co_await std::move(exporting);
    if (!self) {
        co_return;
    }
    if (!written) {
        self->m_exportError = written.error();
        Q_EMIT self->flowsChanged();
        co_return;
    }
    if (ToastCenter* toasts = self->m_services.toasts) {
        toasts->show(Toast::exported({*written}, folder, self->m_services.home, self->m_services.reveal));
    }
}

// Delete

void MeetingsSectionModel::requestDelete(const std::string& slug)
{
    if (!m_services.store) {
        return;
    }
    if (auto record = m_services.store->record(slug)) {
        m_pendingDelete = std::move(record);
        Q_EMIT flowsChanged();
    }
}

void MeetingsSectionModel::cancelDelete()
{
    m_pendingDelete.reset();
    Q_EMIT flowsChanged();
}

void MeetingsSectionModel::confirmDeleteDialog()
{
    if (!m_pendingDelete) {
        return;
    }
    MeetingRecord record = std::move(*m_pendingDelete);
    m_pendingDelete.reset();
    Q_EMIT flowsChanged();
    confirmDelete(std::move(record));
}

void MeetingsSectionModel::stopPlaybackOf(const std::string& slug)
{
    if (m_player->state() != MeetingAudioPlayer::State::idle && m_player->recordID().toStdString() == slug) {
        m_player->stop();
    }
}

QCoro::Task<void> MeetingsSectionModel::confirmDelete(MeetingRecord record)
{
    QPointer<MeetingsSectionModel> self(this);
    QPointer<MeetingsStore> store = m_services.store;
    if (!store) {
        co_return;
    }
    stopPlaybackOf(record.slug);
    m_model->invalidate(q(record.slug));
    auto deleting = store->deleteMeeting(record);
    co_await std::move(deleting);
    if (!self || !store) {
        co_return;
    }
    const auto report = MeetingsDeleteReport::make(store->lastError(), store->record(record.slug).has_value());
    switch (report.kind) {
    case MeetingsDeleteReport::Kind::none:
        break;
    case MeetingsDeleteReport::Kind::toast:
        if (ToastCenter* toasts = self->m_services.toasts) {
            toasts->show(plainToast(report.text));
        }
        break;
    case MeetingsDeleteReport::Kind::alert:
        self->m_deleteError = report.text;
        Q_EMIT self->flowsChanged();
        break;
    }
}

QString MeetingsSectionModel::deleteTitle() const
{
    return q(MeetingsSectionTexts::deleteTitle(m_pendingDelete ? m_pendingDelete->title : std::string()));
}

QString MeetingsSectionModel::deleteMessage() const
{
    return q(MeetingsSectionTexts::deleteMessage());
}

// Rename

QCoro::Task<void> MeetingsSectionModel::rename(MeetingRecord record, QString title)
{
    QPointer<MeetingsSectionModel> self(this);
    QPointer<MeetingsStore> store = m_services.store;
    if (!store) {
        co_return;
    }
    auto renaming = store->rename(std::move(record), title.toStdString());
    co_await std::move(renaming);
    if (self && store && store->lastError()) {
        self->m_renameError = *store->lastError();
        Q_EMIT self->flowsChanged();
    }
}

// Move

QCoro::Task<void> MeetingsSectionModel::requestMove(std::vector<std::string> slugs, WorkspaceID destination)
{
    QPointer<MeetingsSectionModel> self(this);
    QPointer<MeetingMoveService> service = m_services.moveService;
    if (!service || slugs.empty()) {
        co_return;
    }
    auto planning = service->plan(std::move(slugs), std::move(destination));
    const auto plan = co_await std::move(planning);
    if (!self || !plan) {
        co_return;  // a plan that cannot be made changes nothing and says nothing
    }
    PendingMove move {plan->slugs, plan->destination,
                      MeetingsMoveFlow::presentation(*plan, self->storeMeetings(), self->workspaceList(),
                                                     self->activeWorkspace())};
    const bool recognition = self->m_services.recognitionActive && self->m_services.recognitionActive();
    if (MeetingsMoveFlow::asksFirst(*plan, recognition)) {
        self->m_pendingMove = std::move(move);
        Q_EMIT self->flowsChanged();
        co_return;
    }
    auto moving = self->performMove(std::move(move));
    co_await std::move(moving);
}

void MeetingsSectionModel::cancelMove()
{
    m_pendingMove.reset();
    Q_EMIT flowsChanged();
}

void MeetingsSectionModel::confirmMove()
{
    if (!m_pendingMove) {
        return;
    }
    PendingMove move = std::move(*m_pendingMove);
    m_pendingMove.reset();
    Q_EMIT flowsChanged();
    performMove(std::move(move));
}

QVariantMap MeetingsSectionModel::moveSheet() const
{
    if (!m_pendingMove) {
        return {};
    }
    const MeetingMovePresentation& shown = m_pendingMove->presentation;
    QStringList lines;
    for (const auto& line : shown.lines()) {
        lines << q(line);
    }
    const WorkspaceColor color = MeetingsMoveFlow::destinationColor(workspaceList(), m_pendingMove->destination);
    return {{QStringLiteral("title"), q(shown.title())},
            {QStringLiteral("lines"), lines},
            {QStringLiteral("confirmTitle"), q(shown.confirmTitle())},
            {QStringLiteral("color"), QString::fromLatin1(WorkspaceColors::code(color).data(), qsizetype(WorkspaceColors::code(color).size()))}};
}

QCoro::Task<void> MeetingsSectionModel::performMove(PendingMove move)
{
    QPointer<MeetingsSectionModel> self(this);
    QPointer<MeetingMoveService> service = m_services.moveService;
    if (!service) {
        co_return;
    }
    for (const auto& slug : move.slugs) {
        stopPlaybackOf(slug);
        m_model->invalidate(q(slug));
    }
    auto moving = service->move(move.slugs, move.destination, move.presentation, m_services.toasts.data());
    const auto outcome = co_await std::move(moving);
    if (!self) {
        co_return;
    }
    std::optional<std::string> title;
    if (outcome.refused && self->m_services.store) {
        if (const auto record = self->m_services.store->record(outcome.refused->slug)) {
            title = record->title;
        }
    }
    if (auto alert = MeetingsMoveAlert::make(outcome, title)) {
        self->m_moveAlert = std::move(*alert);
        Q_EMIT self->flowsChanged();
    }
}

// Alerts

QString MeetingsSectionModel::alertTitle() const
{
    if (m_deleteError) {
        return QStringLiteral("Delete Failed");
    }
    if (m_renameError) {
        return QStringLiteral("Rename Failed");
    }
    if (m_exportError) {
        return QStringLiteral("Export Failed");
    }
    if (m_moveAlert) {
        return q(m_moveAlert->title);
    }
    return {};
}

QString MeetingsSectionModel::alertMessage() const
{
    if (m_deleteError) {
        return q(*m_deleteError);
    }
    if (m_renameError) {
        return q(*m_renameError);
    }
    if (m_exportError) {
        return q(*m_exportError);
    }
    if (m_moveAlert) {
        return q(m_moveAlert->message);
    }
    return {};
}

void MeetingsSectionModel::dismissAlert()
{
    // One alert at a time, in the order they are attached to the section.
    if (m_deleteError) {
        m_deleteError.reset();
    } else if (m_renameError) {
        m_renameError.reset();
    } else if (m_exportError) {
        m_exportError.reset();
    } else {
        m_moveAlert.reset();
    }
    Q_EMIT flowsChanged();
}
