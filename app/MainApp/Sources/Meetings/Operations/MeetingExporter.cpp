#include "Meetings/Operations/MeetingExporter.h"

#include "Audio/Store/RecordingStore.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/TextTrimming.h"
#include "Support/FileSystem.h"
#include "Support/Logging.h"

TALLYHOLLOW_LOG(meetingExporterLog, "MeetingExporter")

namespace fs = std::filesystem;

std::string MeetingExportError::userMessage() const
{
    switch (kind) {
    case Kind::nothingToExport:
        return "This meeting has no summary or transcript to export.";
    case Kind::meetingNotFound:
        return "This meeting is no longer in the library.";
    case Kind::noAudio:
        return "This meeting has no recording to export.";
    case Kind::database:
    case Kind::encoding:
    case Kind::write:
    case Kind::recording:
        return detail;
    }
    return detail;
}

namespace MeetingExporter {

namespace {

MeetingExportError failure(MeetingExportError::Kind kind, std::string detail = {})
{
    return MeetingExportError {kind, std::move(detail)};
}

bool hasText(const std::optional<std::string>& text)
{
    return text && !texttrim::trimWhitespaceAndNewlines(*text).empty();
}

std::expected<fs::path, MeetingExportError> save(const fs::path& folder, const std::string& name, std::string_view text)
{
    if (auto created = ensurePrivateFolder(folder); !created) {
        return std::unexpected(failure(MeetingExportError::Kind::write, created.error().userMessage()));
    }
    const fs::path file = folder / name;
    if (auto written = writeFileAtomically(file, text); !written) {
        return std::unexpected(failure(MeetingExportError::Kind::write, written.error().userMessage()));
    }
    return file;
}

}  // namespace

std::expected<std::string, MeetingExportError> provenanceComment(const MeetingRow& row, const std::optional<OutputProvenance>& summary,
                                                                 const std::optional<OutputProvenance>& title)
{
    // The same document the summaries carry, so no value can close the comment early.
    const auto document = OutputProvenanceCodec::encodeExport(
        OutputExportMetadata::make(row, OutputContentKind::summary, summary, title));
    if (!document) {
        return std::unexpected(failure(MeetingExportError::Kind::encoding, "The summary's origin couldn't be written."));
    }
    return "<!-- tallyhollow-provenance:v1 " + *document + " -->";
}

std::expected<std::vector<fs::path>, MeetingExportError> exportRow(const MeetingRow& row,
                                                                   const std::map<OutputContentKind, OutputProvenance>& provenance,
                                                                   const fs::path& folder)
{
    const bool hasSummary = hasText(row.protocolMD);
    const bool hasTranscript = hasText(row.transcriptMD);
    if (!hasSummary && !hasTranscript) {
        return std::unexpected(failure(MeetingExportError::Kind::nothingToExport));
    }
    std::vector<fs::path> written;
    if (hasSummary) {
        const auto find = [&](OutputContentKind kind) -> std::optional<OutputProvenance> {
            const auto it = provenance.find(kind);
            return it == provenance.end() ? std::nullopt : std::optional(it->second);
        };
        const auto comment = provenanceComment(row, find(OutputContentKind::summary), find(OutputContentKind::suggestedTitle));
        if (!comment) {
            return std::unexpected(comment.error());
        }
        const auto file = save(folder, row.slug + ".md", *row.protocolMD + "\n" + *comment + "\n");
        if (!file) {
            return std::unexpected(file.error());
        }
        written.push_back(*file);
    }
    if (hasTranscript) {
        const auto file = save(folder, row.slug + ".txt", *row.transcriptMD);
        if (!file) {
            return std::unexpected(file.error());
        }
        written.push_back(*file);
    }
    qCInfo(meetingExporterLog).noquote() << logging::Line("meeting_exported").field("files", static_cast<std::int64_t>(written.size()));
    return written;
}

std::expected<std::vector<fs::path>, MeetingExportError> exportMeeting(std::string_view slug, MeetingsDatabase& db, const fs::path& folder)
{
    const auto row = db.meeting(MeetingsDatabase::MeetingKey::slug, slug);
    if (!row) {
        return std::unexpected(failure(MeetingExportError::Kind::database, row.error().userMessage()));
    }
    if (!*row) {
        return std::unexpected(failure(MeetingExportError::Kind::meetingNotFound));
    }
    const auto provenance = db.outputProvenance((*row)->id);
    if (!provenance) {
        return std::unexpected(failure(MeetingExportError::Kind::database, provenance.error().userMessage()));
    }
    return exportRow(**row, *provenance, folder);
}

std::expected<fs::path, MeetingExportError> exportAudio(std::string_view slug, MeetingsDatabase& db, const RecordingStore& store,
                                                        const fs::path& folder)
{
    const auto row = db.meeting(MeetingsDatabase::MeetingKey::slug, slug);
    if (!row) {
        return std::unexpected(failure(MeetingExportError::Kind::database, row.error().userMessage()));
    }
    if (!*row) {
        return std::unexpected(failure(MeetingExportError::Kind::meetingNotFound));
    }
    const auto artifacts = db.artifacts((*row)->id);
    if (!artifacts) {
        return std::unexpected(failure(MeetingExportError::Kind::database, artifacts.error().userMessage()));
    }
    const auto mix = std::ranges::find(*artifacts, ArtifactKind::mix, &ArtifactRow::kind);
    if (mix == artifacts->end()) {
        return std::unexpected(failure(MeetingExportError::Kind::noAudio));
    }
    const fs::path destination = folder / (std::string(slug) + ".wav");
    if (auto copied = store.exportDecryptedCopy(store.outputDir() / mix->relPath, destination); !copied) {
        return std::unexpected(failure(MeetingExportError::Kind::recording, copied.error().userMessage()));
    }
    qCInfo(meetingExporterLog).noquote() << logging::Line("meeting_audio_exported");
    return destination;
}

}  // namespace MeetingExporter
