#include "MainWindow/UI/AddMeetingSheetModel.h"

#include "Audio/Store/ImportFileTypes.h"
#include "MainWindow/UI/DroppedFiles.h"
#include "MainWindow/Workspaces/UI/WorkspaceRows.h"
#include "Support/WorkerThreads.h"

#include <QLocale>
#include <QVariantMap>

#include <algorithm>

namespace {

std::string formatBytes(std::int64_t count)
{
    // Decimal units, as file managers on this platform show sizes.
    return QLocale().formattedDataSize(count, 1, QLocale::DataSizeSIFormat).toStdString();
}

}  // namespace

AddMeetingSheetModel::AddMeetingSheetModel(QString requestID, AddMeetingDraft initial,
                                           std::vector<WorkspaceRecord> workspaces, bool ffmpegAvailable, Probe probe,
                                           QObject* parent)
    : QObject(parent)
    , m_requestID(std::move(requestID))
    , m_draft(std::move(initial))
    , m_workspaces(std::move(workspaces))
    , m_ffmpegAvailable(ffmpegAvailable)
    , m_probe(std::move(probe))
{
    m_shown = AddMeetingSheetPresentation::make(m_draft, m_workspaces.size(), draftWorkspaceName(), m_ffmpegAvailable);
    restartProbing();
}

AddMeetingSheetModel::~AddMeetingSheetModel() = default;

std::optional<std::string> AddMeetingSheetModel::draftWorkspaceName() const
{
    const auto it = std::ranges::find(m_workspaces, m_draft.workspaceID, &WorkspaceRecord::id);
    if (it == m_workspaces.end()) return std::nullopt;
    return it->name;
}

void AddMeetingSheetModel::apply()
{
    auto next = AddMeetingSheetPresentation::make(m_draft, m_workspaces.size(), draftWorkspaceName(), m_ffmpegAvailable);
    if (next == m_shown) return;  // every emit makes QML re-evaluate its bindings
    m_shown = std::move(next);
    Q_EMIT presentationChanged();
}

QVariantList AddMeetingSheetModel::files() const
{
    QVariantList rows;
    for (const auto& path : m_draft.urls) {
        const auto info = m_infos.find(path);
        QVariantMap row;
        row.insert(QStringLiteral("url"), QUrl::fromLocalFile(QString::fromStdString(path.string())));
        row.insert(QStringLiteral("name"), QString::fromStdString(path.filename().string()));
        row.insert(QStringLiteral("isVideo"), ImportFileTypes::isVideo(path));
        row.insert(QStringLiteral("detail"),
                   info == m_infos.end()
                       ? QString()
                       : QString::fromStdString(AddMeetingFileInfo::detailLine(info->second.duration, info->second.byteCount,
                                                                               info->second.typeLabel, formatBytes)));
        rows.push_back(row);
    }
    return rows;
}

QVariantList AddMeetingSheetModel::workspaces() const
{
    QVariantList rows;
    for (const auto& workspace : m_workspaces) {
        QVariantMap row;
        row.insert(QStringLiteral("id"), QString::fromStdString(workspace.id.rawValue));
        row.insert(QStringLiteral("name"), QString::fromStdString(workspace.name));
        row.insert(QStringLiteral("color"), QString::fromUtf8(toString(workspace.color)));
        row.insert(QStringLiteral("colorCode"), WorkspaceRows::colorCode(workspace.color));
        rows.push_back(row);
    }
    return rows;
}

int AddMeetingSheetModel::workspaceIndex() const
{
    const auto it = std::ranges::find(m_workspaces, m_draft.workspaceID, &WorkspaceRecord::id);
    return it == m_workspaces.end() ? -1 : int(it - m_workspaces.begin());
}

void AddMeetingSheetModel::setWorkspaceIndex(int index)
{
    if (index < 0 || index >= int(m_workspaces.size()) || m_workspaces[std::size_t(index)].id == m_draft.workspaceID) return;
    m_draft.workspaceID = m_workspaces[std::size_t(index)].id;
    Q_EMIT draftChanged();
    apply();
}

QString AddMeetingSheetModel::workspaceName() const
{
    return QString::fromStdString(draftWorkspaceName().value_or(std::string()));
}

QStringList AddMeetingSheetModel::nameFilters() const
{
    QStringList globs;
    for (const auto& glob : ImportFileTypes::globPatterns(ImportFileTypes::accepted(m_ffmpegAvailable))) {
        globs << QString::fromStdString(glob);
    }
    return {QStringLiteral("Audio or Video Files (%1)").arg(globs.join(QLatin1Char(' ')))};
}

QString AddMeetingSheetModel::chooserWorkspaceName() const
{
    return m_workspaces.size() >= 2 ? workspaceName() : QString();
}

void AddMeetingSheetModel::setTitle(const QString& title)
{
    const std::string next = title.toStdString();
    if (next == m_draft.title) return;
    m_draft.title = next;
    Q_EMIT draftChanged();
    apply();
}

void AddMeetingSheetModel::setWasAbsent(bool value)
{
    if (value == m_draft.wasAbsent) return;
    m_draft.wasAbsent = value;
    Q_EMIT draftChanged();
}

void AddMeetingSheetModel::setDeleteOriginals(bool value)
{
    if (value == m_draft.deleteOriginals) return;
    m_draft.deleteOriginals = value;
    Q_EMIT draftChanged();
}

void AddMeetingSheetModel::addFiles(const QList<QUrl>& urls)
{
    const auto before = m_draft.urls.size();
    m_draft.add(DroppedFiles::paths(urls));
    if (m_draft.urls.size() == before) return;  // nothing new: no new probing either
    restartProbing();
    apply();
}

void AddMeetingSheetModel::removeFile(const QUrl& url)
{
    const auto paths = DroppedFiles::paths({url});
    if (paths.empty()) return;
    const auto before = m_draft.urls.size();
    m_draft.remove(paths.front());
    if (m_draft.urls.size() == before) return;
    m_infos.erase(paths.front());  // added again later, it is probed again
    restartProbing();
    apply();
}

bool AddMeetingSheetModel::dropFiles(const QList<QUrl>& urls)
{
    const auto verdict = DroppedFiles::verdict(urls, m_ffmpegAvailable);
    if (!verdict.isAccept()) return false;
    QList<QUrl> accepted;
    for (const auto& path : *verdict.accepted) accepted << QUrl::fromLocalFile(QString::fromStdString(path.string()));
    addFiles(accepted);
    return true;
}

void AddMeetingSheetModel::confirm()
{
    if (m_draft.urls.empty()) return;
    Q_EMIT confirmed(m_draft);
}

void AddMeetingSheetModel::cancel()
{
    Q_EMIT cancelled();
}

void AddMeetingSheetModel::restartProbing()
{
    // A running task sees the new generation after its current probe and stops storing.
    ++m_probeGeneration;
    m_probing = true;
    Q_EMIT filesChanged();
    runProbes(QPointer<AddMeetingSheetModel>(this), m_probeGeneration);
}

QCoro::Task<> AddMeetingSheetModel::runProbes(QPointer<AddMeetingSheetModel> self, std::uint64_t generation)
{
    if (!self) co_return;
    const std::vector<std::filesystem::path> files = self->m_draft.urls;
    const Probe probe = self->m_probe;
    for (const auto& file : files) {
        if (!self || self->m_probeGeneration != generation) co_return;
        if (self->m_infos.contains(file)) continue;
        std::filesystem::path target = file;
        auto work = [probe, target] { return probe(target); };
        auto running = awaitOnWorker(std::move(work));
        AddMeetingFileInfo info = co_await std::move(running);
        if (!self || self->m_probeGeneration != generation) co_return;
        self->m_infos.insert_or_assign(file, std::move(info));
        Q_EMIT self->filesChanged();
    }
    if (self && self->m_probeGeneration == generation) {
        self->m_probing = false;
        Q_EMIT self->filesChanged();
    }
}
