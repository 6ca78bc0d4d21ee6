#include "Meetings/Database/MeetingRows.h"

#include "Meetings/Database/RawValues.h"
#include "Meetings/Database/RowCoding.h"

#include <algorithm>
#include <ostream>

namespace {

constexpr std::pair<MeetingOrigin, std::string_view> origins[] = {
    {MeetingOrigin::pipeline, "pipeline"},
    {MeetingOrigin::importedSidecar, "imported_sidecar"},
    {MeetingOrigin::importedLegacy, "imported_legacy"},
    {MeetingOrigin::recordOnly, "record_only"},
};

constexpr std::pair<ArtifactKind, std::string_view> artifactKinds[] = {
    {ArtifactKind::transcript, "transcript"},
    {ArtifactKind::protocolMD, "protocol"},
    {ArtifactKind::mix, "mix"},
    {ArtifactKind::app, "app"},
    {ArtifactKind::appRaw, "app_raw"},
    {ArtifactKind::mic, "mic"},
    {ArtifactKind::sidecar, "sidecar"},
    {ArtifactKind::mix16k, "mix16k"},
    {ArtifactKind::app16k, "app16k"},
    {ArtifactKind::mic16k, "mic16k"},
    {ArtifactKind::aux, "aux"},
};

const std::initializer_list<std::string_view> meetingColumns = {
    "id",
    "slug",
    "title",
    "app_name",
    "started_at",
    "completed_at",
    "duration_seconds",
    "languages",
    "engine",
    "diarizer_mode",
    "warnings",
    "origin",
    "transcript_md",
    "protocol_md",
    "transcript_revision",
    "protocol_revision",
    "protocol_stale",
    "title_auto",
    "ops_key",
    "protocol_template_id",
    "protocol_template_source",
    "protocol_template_applied_id",
    "created_at",
    "updated_at",
    "workspace_id",
    "audio_purged_at",
    "capture_evidence_json",
    "protocol_language",
    "protocol_language_applied",
};

const std::initializer_list<std::string_view> artifactColumns = {
    "meeting_id",     "kind",           "rel_path",   "key_id",       "nonce_base",         "chunk_size",
    "plaintext_size", "destination_id", "remote_key", "offloaded_at", "local_pinned_until",
};

const std::string& meetingInsertSQL()
{
    static const std::string sql = rowcoding::insertStatement("meeting", meetingColumns);
    return sql;
}

const std::string& meetingUpdateSQL()
{
    static const std::string sql = rowcoding::updateStatement("meeting", meetingColumns, {"id"});
    return sql;
}

const std::string& artifactInsertSQL()
{
    static const std::string sql = rowcoding::insertStatement("artifact", artifactColumns);
    return sql;
}

const std::string& artifactUpdateSQL()
{
    static const std::string sql =
        rowcoding::updateStatement("artifact", artifactColumns, {"meeting_id", "kind", "rel_path"});
    return sql;
}

void bindMeeting(Statement& statement, const MeetingRow& row)
{
    using namespace rowcoding;
    statement.bind(":id", row.id)
        .bind(":slug", row.slug)
        .bind(":title", row.title)
        .bind(":app_name", row.appName)
        .bind(":started_at", date(row.startedAt))
        .bind(":completed_at", optionalDate(row.completedAt))
        .bind(":duration_seconds", row.durationSeconds)
        .bind(":languages", optionalStringList(row.languages))
        .bind(":engine", row.engine)
        .bind(":diarizer_mode", row.diarizerMode)
        .bind(":warnings", stringList(row.warnings))
        .bind(":origin", toString(row.origin))
        .bind(":transcript_md", row.transcriptMD)
        .bind(":protocol_md", row.protocolMD)
        .bind(":transcript_revision", row.transcriptRevision)
        .bind(":protocol_revision", row.protocolRevision)
        .bind(":protocol_stale", row.protocolStale)
        .bind(":title_auto", row.titleAuto)
        .bind(":ops_key", row.opsKey)
        .bind(":protocol_template_id", row.protocolTemplateID)
        .bind(":protocol_template_source", row.protocolTemplateSource)
        .bind(":protocol_template_applied_id", row.protocolTemplateAppliedID)
        .bind(":created_at", date(row.createdAt))
        .bind(":updated_at", date(row.updatedAt))
        .bind(":workspace_id", row.workspaceID)
        .bind(":audio_purged_at", optionalDate(row.audioPurgedAt))
        .bind(":capture_evidence_json", row.captureEvidenceJSON)
        .bind(":protocol_language", row.protocolLanguage)
        .bind(":protocol_language_applied", row.protocolLanguageApplied);
}

void bindArtifact(Statement& statement, const ArtifactRow& row)
{
    using namespace rowcoding;
    statement.bind(":meeting_id", row.meetingID)
        .bind(":kind", toString(row.kind))
        .bind(":rel_path", row.relPath)
        .bind(":key_id", row.keyID)
        .bind(":nonce_base", optionalBytes(row.nonceBase))
        .bind(":chunk_size", row.chunkSize)
        .bind(":plaintext_size", row.plaintextSize)
        .bind(":destination_id", row.destinationID)
        .bind(":remote_key", row.remoteKey)
        .bind(":offloaded_at", optionalDate(row.offloadedAt))
        .bind(":local_pinned_until", optionalDate(row.localPinnedUntil));
}

std::optional<std::uint8_t> hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return std::uint8_t(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return std::uint8_t(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return std::uint8_t(c - 'A' + 10);
    }
    return std::nullopt;
}

}  // namespace

std::string_view toString(MeetingOrigin origin)
{
    return rawvalues::of(origins, origin);
}

std::optional<MeetingOrigin> meetingOriginFromString(std::string_view text)
{
    return rawvalues::find(origins, text);
}

std::ostream& operator<<(std::ostream& os, MeetingOrigin origin)
{
    return os << toString(origin);
}

std::string_view toString(ArtifactKind kind)
{
    return rawvalues::of(artifactKinds, kind);
}

std::optional<ArtifactKind> artifactKindFromString(std::string_view text)
{
    return rawvalues::find(artifactKinds, text);
}

std::ostream& operator<<(std::ostream& os, ArtifactKind kind)
{
    return os << toString(kind);
}

const std::set<ArtifactKind>& derivedArtifactKinds()
{
    static const std::set<ArtifactKind> kinds = {ArtifactKind::mix16k, ArtifactKind::app16k, ArtifactKind::mic16k,
                                                 ArtifactKind::aux};
    return kinds;
}

// MeetingRow

std::expected<MeetingRow, DatabaseError> MeetingRow::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    MeetingRow meeting;
    meeting.id = r.text("id");
    meeting.slug = r.text("slug");
    meeting.title = r.text("title");
    meeting.appName = r.optionalText("app_name");
    meeting.startedAt = r.date("started_at");
    meeting.completedAt = r.optionalDate("completed_at");
    meeting.durationSeconds = r.optionalReal("duration_seconds");
    meeting.languages = r.optionalStringList("languages");
    meeting.engine = r.optionalText("engine");
    meeting.diarizerMode = r.optionalText("diarizer_mode");
    meeting.warnings = r.stringList("warnings");
    meeting.origin = r.enumeration<MeetingOrigin>("origin", meetingOriginFromString);
    meeting.transcriptMD = r.optionalText("transcript_md");
    meeting.protocolMD = r.optionalText("protocol_md");
    meeting.transcriptRevision = r.int64("transcript_revision");
    meeting.protocolRevision = r.int64("protocol_revision");
    meeting.protocolStale = r.flag("protocol_stale");
    meeting.titleAuto = r.optionalText("title_auto");
    meeting.opsKey = r.optionalText("ops_key");
    meeting.protocolTemplateID = r.optionalText("protocol_template_id");
    meeting.protocolTemplateSource = r.optionalText("protocol_template_source");
    meeting.protocolTemplateAppliedID = r.optionalText("protocol_template_applied_id");
    meeting.createdAt = r.date("created_at");
    meeting.updatedAt = r.date("updated_at");
    meeting.workspaceID = r.text("workspace_id");
    meeting.audioPurgedAt = r.optionalDate("audio_purged_at");
    meeting.captureEvidenceJSON = r.optionalText("capture_evidence_json");
    meeting.protocolLanguage = r.optionalText("protocol_language");
    meeting.protocolLanguageApplied = r.optionalText("protocol_language_applied");
    if (r.error()) {
        return std::unexpected(*r.error());
    }
    return meeting;
}

std::optional<CaptureEvidence> MeetingRow::captureEvidence() const
{
    return CaptureEvidenceCodec::decode(captureEvidenceJSON);
}

void MeetingRow::setCaptureEvidence(const std::optional<CaptureEvidence>& evidence)
{
    captureEvidenceJSON = CaptureEvidenceCodec::encode(evidence);
}

std::expected<void, DatabaseError> MeetingRow::insert(Connection& connection) const
{
    const auto done = rowcoding::runBound(connection, meetingInsertSQL(), [&](Statement& s) { bindMeeting(s, *this); });
    if (!done) {
        return std::unexpected(done.error());
    }
    return {};
}

std::expected<bool, DatabaseError> MeetingRow::update(Connection& connection) const
{
    const auto changed =
        rowcoding::runBound(connection, meetingUpdateSQL(), [&](Statement& s) { bindMeeting(s, *this); });
    if (!changed) {
        return std::unexpected(changed.error());
    }
    return *changed > 0;
}

// ArtifactSeal and ArtifactRow

std::string ArtifactSeal::keyIDHex() const
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(keyID.size() * 2);
    for (const std::uint8_t byte : keyID) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::optional<ArtifactSeal> ArtifactRow::seal() const
{
    if (!keyID || !nonceBase || !chunkSize || !plaintextSize) {
        return std::nullopt;
    }
    const std::string& hex = *keyID;
    ArtifactSeal header;
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 != header.keyID.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < header.keyID.size(); ++i) {
        const auto high = hexDigit(hex[2 * i]);
        const auto low = hexDigit(hex[2 * i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        header.keyID[i] = std::uint8_t(*high << 4 | *low);
    }
    if (nonceBase->size() != header.nonceBase.size()) {
        return std::nullopt;
    }
    std::ranges::copy(*nonceBase, header.nonceBase.begin());
    if (*chunkSize <= 0 || *chunkSize > std::int64_t {UINT32_MAX} || *plaintextSize < 0) {
        return std::nullopt;
    }
    header.chunkSize = std::uint32_t(*chunkSize);
    header.plaintextSize = std::uint64_t(*plaintextSize);
    return header;
}

bool ArtifactRow::setSeal(const std::optional<ArtifactSeal>& header)
{
    if (!header) {
        keyID.reset();
        nonceBase.reset();
        chunkSize.reset();
        plaintextSize.reset();
        return true;
    }
    if (header->plaintextSize > std::uint64_t(INT64_MAX)) {
        return false;  // no real file reaches 2^63 bytes; such a header is refused rather than wrapped
    }
    keyID = header->keyIDHex();
    nonceBase = std::vector<std::uint8_t>(header->nonceBase.begin(), header->nonceBase.end());
    chunkSize = std::int64_t {header->chunkSize};
    plaintextSize = std::int64_t(header->plaintextSize);
    return true;
}

ArtifactRow ArtifactRow::adoptingSeal(const std::map<SealCarryKey, ArtifactRow>& stored) const
{
    const auto it = stored.find(carryKey());
    if (it == stored.end()) {
        return *this;
    }
    const ArtifactRow& known = it->second;
    ArtifactRow row = *this;
    if (!row.seal()) {
        // Taken over as stored, unchecked: the stored row is the authority on its own header.
        row.keyID = known.keyID;
        row.nonceBase = known.nonceBase;
        row.chunkSize = known.chunkSize;
        row.plaintextSize = known.plaintextSize;
    }
    if (!row.destinationID) {
        row.destinationID = known.destinationID;
        row.remoteKey = known.remoteKey;
        row.offloadedAt = known.offloadedAt;
        row.localPinnedUntil = known.localPinnedUntil;
    }
    return row;
}

std::expected<ArtifactRow, DatabaseError> ArtifactRow::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    ArtifactRow artifact;
    artifact.meetingID = r.text("meeting_id");
    artifact.kind = r.enumeration<ArtifactKind>("kind", artifactKindFromString);
    artifact.relPath = r.text("rel_path");
    artifact.keyID = r.optionalText("key_id");
    artifact.nonceBase = r.optionalBytes("nonce_base");
    artifact.chunkSize = r.optionalInt64("chunk_size");
    artifact.plaintextSize = r.optionalInt64("plaintext_size");
    artifact.destinationID = r.optionalText("destination_id");
    artifact.remoteKey = r.optionalText("remote_key");
    artifact.offloadedAt = r.optionalDate("offloaded_at");
    artifact.localPinnedUntil = r.optionalDate("local_pinned_until");
    if (r.error()) {
        return std::unexpected(*r.error());
    }
    return artifact;
}

std::expected<void, DatabaseError> ArtifactRow::insert(Connection& connection) const
{
    const auto done =
        rowcoding::runBound(connection, artifactInsertSQL(), [&](Statement& s) { bindArtifact(s, *this); });
    if (!done) {
        return std::unexpected(done.error());
    }
    return {};
}

std::expected<void, DatabaseError> ArtifactRow::save(Connection& connection) const
{
    const auto updated =
        rowcoding::runBound(connection, artifactUpdateSQL(), [&](Statement& s) { bindArtifact(s, *this); });
    if (!updated) {
        return std::unexpected(updated.error());
    }
    if (*updated > 0) {
        return {};
    }
    return insert(connection);
}

// MeetingOutputProvenanceRow

std::expected<MeetingOutputProvenanceRow, DatabaseError> MeetingOutputProvenanceRow::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    MeetingOutputProvenanceRow provenance;
    provenance.meetingID = r.text("meeting_id");
    provenance.contentKind = r.enumeration<OutputContentKind>("content_kind", outputContentKindFromString);
    provenance.payloadJSON = r.text("payload_json");
    if (r.error()) {
        return std::unexpected(*r.error());
    }
    return provenance;
}

std::expected<void, DatabaseError> MeetingOutputProvenanceRow::insert(Connection& connection) const
{
    const auto changed = connection.run(
        "INSERT INTO meeting_output_provenance (meeting_id, content_kind, payload_json) VALUES (?, ?, ?)",
        {meetingID, std::string(toString(contentKind)), payloadJSON});
    if (!changed) {
        return std::unexpected(changed.error());
    }
    return {};
}
