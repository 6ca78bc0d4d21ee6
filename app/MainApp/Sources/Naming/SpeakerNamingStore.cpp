#include "Naming/SpeakerNamingStore.h"

#include "Meetings/Database/MeetingsDatabase.h"

#include <chrono>

namespace {

bool isWorkingKind(const std::string& kind)
{
    return kind == "mix16k" || kind == "app16k" || kind == "mic16k";
}

jsonenc::Timestamp currentTime()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

std::string NamingStoreError::description() const
{
    switch (kind) {
    case Kind::encoding:
        return "The naming data could not be written: " + detail;
    case Kind::database:
        return "The naming data could not be stored: " + detail;
    }
    return {};
}

std::set<std::string> SpeakerNamingStore::Cleanup::settled() const
{
    auto paths = result.removed;
    paths.insert(result.missing.begin(), result.missing.end());
    return paths;
}

std::optional<std::string> SpeakerNamingStore::relativePath(const std::filesystem::path& file,
                                                           const std::filesystem::path& folder)
{
    std::string folderText = folder.lexically_normal().generic_string();
    if (folderText.ends_with('/')) {
        folderText.pop_back();
    }
    const std::string fileText = file.lexically_normal().generic_string();
    if (!fileText.starts_with(folderText + "/")) {
        return std::nullopt;
    }
    return fileText.substr(folderText.size() + 1);
}

std::expected<void, NamingStoreError> SpeakerNamingStore::save(const SpeakerNamingData& data, const std::string& slug) const
{
    if (!m_database) {
        return {};
    }
    const auto text = encodeNamingPayload(data);
    if (!text) {
        return std::unexpected(NamingStoreError {NamingStoreError::Kind::encoding, text.error().description()});
    }
    const auto saved = m_database->saveNamingSession(slug, *text, currentTime());
    if (!saved) {
        return std::unexpected(NamingStoreError {NamingStoreError::Kind::database, saved.error().userMessage()});
    }
    return {};
}

std::optional<SpeakerNamingData> SpeakerNamingStore::load(const std::string& slug) const
{
    if (!m_database) {
        return std::nullopt;
    }
    const auto payload = m_database->namingSessionPayload(slug);
    if (!payload || !*payload) {
        return std::nullopt;
    }
    auto data = decodeNamingPayload(**payload);
    return data ? std::optional(std::move(*data)) : std::nullopt;
}

std::optional<SpeakerNamingData> SpeakerNamingStore::loadOptional(const std::string& slug) const
{
    if (!m_database) {
        return std::nullopt;
    }
    const auto payload = m_database->optionalSpeakerReviewPayload(slug);
    if (!payload || !*payload) {
        return std::nullopt;
    }
    auto data = decodeNamingPayload(**payload);
    return data ? std::optional(std::move(*data)) : std::nullopt;
}

SpeakerNamingStore::Cleanup SpeakerNamingStore::deferred(const std::map<std::string, std::filesystem::path>& stored) const
{
    Cleanup cleanup;
    cleanup.keepSession = true;
    if (!m_outputDir) {
        return cleanup;
    }
    for (const auto& [kind, file] : stored) {
        if (isWorkingKind(kind)) {
            if (auto relative = relativePath(file, *m_outputDir)) {
                cleanup.result.retained.insert(std::move(*relative));
            }
        }
    }
    return cleanup;
}

SpeakerNamingStore::Cleanup SpeakerNamingStore::cleanupSidecarFiles(const std::map<std::string, std::filesystem::path>& stored,
                                                                    const std::optional<std::string>& meetingID,
                                                                    const std::optional<std::string>& slug) const
{
    if (std::ranges::none_of(stored, [](const auto& entry) { return isWorkingKind(entry.first); })) {
        return {};
    }
    if (!m_database || !slug) {
        return {WorkingAudioCleanup::clean(stored, meetingID, m_database.get(), m_outputDir, WorkingAudioCleanup::removeFile),
                false};
    }
    const auto meeting = m_database->meetingBySlug(*slug);
    if (!meeting) {
        return deferred(stored);
    }
    if (*meeting) {
        return {WorkingAudioCleanup::clean(stored, (*meeting)->id, m_database.get(), m_outputDir,
                                           WorkingAudioCleanup::removeFile),
                false};
    }
    // The meeting was never stored or is gone: remember the files before touching them.
    if (!m_outputDir) {
        return deferred(stored);
    }
    std::map<std::string, std::string> paths;
    for (const auto& [kind, file] : stored) {
        if (isWorkingKind(kind)) {
            if (auto relative = relativePath(file, *m_outputDir)) {
                paths.emplace(kind, std::move(*relative));
            }
        }
    }
    if (paths.empty()) {
        return {};
    }
    if (!m_database->saveOrphanWorkingAudioCleanup(*slug, paths, currentTime())) {
        return deferred(stored);
    }
    Cleanup cleanup {WorkingAudioCleanup::cleanOrphan(paths, *m_database, *m_outputDir), false};
    if (!cleanup.result.retained.empty()) {
        std::map<std::string, std::string> pending;
        for (const auto& [kind, path] : paths) {
            if (cleanup.result.retained.contains(path)) {
                pending.emplace(kind, path);
            }
        }
        (void)m_database->saveOrphanWorkingAudioCleanup(*slug, pending, currentTime());
    } else {
        (void)m_database->deleteOrphanWorkingAudioCleanup(*slug);
    }
    return cleanup;
}

std::expected<int, NamingStoreError> SpeakerNamingStore::expireSessions(VoiceTimestamp lastUpdatedBefore,
                                                                        const std::set<std::string>& waitingSlugs) const
{
    if (!m_database) {
        return 0;
    }
    const auto sessions = m_database->namingSessions(lastUpdatedBefore);
    if (!sessions) {
        return std::unexpected(NamingStoreError {NamingStoreError::Kind::database, sessions.error().userMessage()});
    }
    int removed = 0;
    for (const ExpiredNamingSession& session : *sessions) {
        if (waitingSlugs.contains(session.slug)) {
            continue;
        }
        if (const auto data = decodeNamingPayload(session.payload)) {
            const auto cleanup = cleanupSidecarFiles(data->storedAudio,
                                                     data->jobID.toString(QUuid::WithoutBraces).toUpper().toStdString(),
                                                     session.slug);
            if (cleanup.keepSession) {
                continue;
            }
        }
        const auto deleted = m_database->deleteNamingSessionUnlessCleanup(session.slug);
        if (!deleted) {
            return std::unexpected(NamingStoreError {NamingStoreError::Kind::database, deleted.error().userMessage()});
        }
        ++removed;
    }
    return removed;
}
