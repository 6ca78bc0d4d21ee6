#include "Audio/UI/ImportPickerModel.h"

#include "Audio/Store/ImportFileTypes.h"
#include "Audio/Store/PairedRecordingResolver.h"

#include <filesystem>
#include <vector>

namespace {

std::vector<std::filesystem::path> localPaths(const QList<QUrl>& urls)
{
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) paths.emplace_back(std::filesystem::path(url.toLocalFile().toStdString()).lexically_normal());
    }
    return paths;
}

}  // namespace

ImportPickerModel::ImportPickerModel(std::optional<std::string> workspaceName, bool ffmpegAvailable, QObject* parent)
    : QObject(parent)
    , m_workspaceName(std::move(workspaceName))
{
    QStringList globs;
    for (const auto& glob : ImportFileTypes::globPatterns(ImportFileTypes::accepted(ffmpegAvailable))) {
        globs << QString::fromStdString(glob);
    }
    m_nameFilters << QStringLiteral("Audio or Video Files (%1)").arg(globs.join(QLatin1Char(' ')));
}

void ImportPickerModel::setSelection(const QList<QUrl>& urls)
{
    m_selection = urls;
    const QString next = QString::fromStdString(PairedImportSummary::text(localPaths(urls), m_workspaceName));
    if (next == m_summary) return;  // every emit makes QML re-evaluate its bindings
    m_summary = next;
    Q_EMIT summaryChanged();
}

void ImportPickerModel::add()
{
    QStringList paths;
    for (const auto& path : localPaths(m_selection)) paths << QString::fromStdString(path.string());
    if (paths.isEmpty()) {
        cancel();
        return;
    }
    Q_EMIT chosen(paths);
}

void ImportPickerModel::cancel()
{
    Q_EMIT cancelled();
}
