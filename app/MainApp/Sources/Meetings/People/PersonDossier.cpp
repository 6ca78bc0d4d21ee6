#include "Meetings/People/PersonDossier.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Support/Logging.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <ctime>
#include <memory>

TALLYHOLLOW_LOG(personExporterLog, "PersonExporter")

namespace {

std::string localDate(jsonenc::Timestamp time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(time));
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char buffer[32];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
    return std::string(buffer, length);
}

std::vector<std::string> voiceSection(const std::optional<PersonDossier::Voice>& voice, int expiryDays)
{
    if (!voice) {
        return {"## Saved voice", "", "None. No voice recording of this person is stored for recognition.", ""};
    }
    std::vector<std::string> lines {"## Saved voice", "",
                                    "A saved voice lets this installation recognize this person in later meetings.", "",
                                    "- Voice samples held: " + std::to_string(voice->sampleCount),
                                    "- Times used to recognize them: " + std::to_string(voice->useCount)};
    if (voice->lastUsed) {
        lines.push_back("- Last used: " + localDate(*voice->lastUsed));
    }
    if (!voice->learnedFrom.empty()) {
        std::string joined;
        for (const std::string& slug : voice->learnedFrom) {
            joined += (joined.empty() ? "" : ", ") + slug;
        }
        lines.push_back("- Learned from: " + joined);
    }
    lines.push_back("");
    lines.push_back("The voice samples themselves are not included: they are stored as numbers, unreadable on their "
                    "own, and handing out a copy would create a new biometric record rather than explain the existing "
                    "one. They are deleted by *Forget Person* in the app, and automatically after " +
                    std::to_string(expiryDays) + " days without use.");
    lines.push_back("");
    return lines;
}

std::vector<std::string> appearanceSection(const PersonDossier::Appearance& appearance)
{
    std::vector<std::string> lines {"### " + appearance.title, "", "- Date: " + localDate(appearance.startedAt),
                                    std::string("- Named in the summary: ") + (appearance.mentionedInSummary ? "yes" : "no"),
                                    ""};
    if (appearance.turns.empty()) {
        lines.push_back("No speech is attributed to this person in this meeting.");
        lines.push_back("");
        return lines;
    }
    lines.push_back("What they said (" + std::to_string(appearance.turns.size()) + " turns):");
    lines.push_back("");
    for (const std::string& turn : appearance.turns) {
        lines.push_back("> " + turn);
        lines.push_back("");
    }
    return lines;
}

bool isLetterOrNumber(UChar32 c)
{
    const auto category = U_GET_GC_MASK(c);
    return (category & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

std::string PersonExportError::userMessage() const
{
    switch (kind) {
    case Kind::nothingToExport:
        return name + " doesn't appear in any meeting, so there is nothing to export.";
    case Kind::database:
        return database ? database->userMessage() : std::string("The meetings database could not be read.");
    case Kind::file:
        return file ? file->userMessage() : std::string("The file could not be written.");
    }
    return {};
}

namespace people {

std::expected<PersonDossier, MeetingsDatabaseError> personDossier(MeetingsDatabase& database, const std::string& name,
                                                                  const WorkspaceID& workspace)
{
    return database.queue().read([&](Connection& connection) -> std::expected<PersonDossier, MeetingsDatabaseError> {
        PersonDossier dossier {name, workspace, {}, std::nullopt};
        const auto meetings = MeetingsDatabase::allMeetingRows(connection);
        if (!meetings) {
            return std::unexpected(meetings.error());
        }
        for (const MeetingRow& meeting : *meetings) {
            PersonDossier::Appearance appearance {meeting.slug, meeting.title, meeting.startedAt, {}, false};
            const SqlValue args[] = {meeting.id, name};
            const auto read = meetingqueries::forEachRow(
                connection, "SELECT text FROM transcript_turn\nWHERE meeting_id = ? AND speaker = ? ORDER BY idx", args,
                [&](const Row& row) -> std::expected<void, DatabaseError> {
                    auto text = row.text("text");
                    if (!text) {
                        return std::unexpected(text.error());
                    }
                    appearance.turns.push_back(std::move(*text));
                    return {};
                });
            if (!read) {
                return std::unexpected(read.error());
            }
            appearance.mentionedInSummary = meeting.protocolMD && meeting.protocolMD->find(name) != std::string::npos;
            if (!appearance.turns.empty() || appearance.mentionedInSummary) {
                dossier.appearances.push_back(std::move(appearance));
            }
        }
        std::ranges::stable_sort(dossier.appearances, std::greater {}, &PersonDossier::Appearance::startedAt);
        const auto speakers = readProfiles(workspace, connection);
        if (!speakers) {
            return std::unexpected(speakers.error());
        }
        const auto found = std::ranges::find(*speakers, name, &StoredSpeaker::name);
        if (found != speakers->end()) {
            PersonDossier::Voice voice {{}, std::int64_t(found->embeddings.size()), found->lastUsed, found->useCount};
            for (const SpeakerConfirmation& confirmation : found->confirmations) {
                if (confirmation.sourceMeetingSlug && !confirmation.sourceMeetingSlug->empty()) {
                    voice.learnedFrom.push_back(*confirmation.sourceMeetingSlug);
                }
            }
            std::ranges::sort(voice.learnedFrom);
            dossier.voice = std::move(voice);
        }
        return dossier;
    });
}

}  // namespace people

namespace PersonExporter {

std::string render(const PersonDossier& dossier, int expiryDays)
{
    std::vector<std::string> lines {
        "# Data about " + dossier.name,
        "",
        "Exported from Tallyhollow on this computer. It lists what this installation holds about " + dossier.name +
            ". Nothing was sent anywhere to produce it.",
        "",
        "**Scope.** Meetings are searched across the whole library. A saved voice belongs to a single workspace, and "
        "this export covers " +
            dossier.workspace.rawValue + "; another workspace may hold a separate one.",
        "",
    };
    for (std::string& line : voiceSection(dossier.voice, expiryDays)) {
        lines.push_back(std::move(line));
    }
    lines.push_back("## Meetings (" + std::to_string(dossier.appearances.size()) + ")");
    lines.push_back("");
    if (dossier.appearances.empty()) {
        lines.push_back("No meeting names or records this person.");
        lines.push_back("");
    }
    for (const PersonDossier::Appearance& appearance : dossier.appearances) {
        for (std::string& line : appearanceSection(appearance)) {
            lines.push_back(std::move(line));
        }
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? "" : "\n") + lines[i];
    }
    return text;
}

std::string basename(const std::string& name)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    // Composed first, so "Café" reads the same however its accent was typed.
    if (const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status); U_SUCCESS(status) && nfc) {
        text = nfc->normalize(text, status);
    }
    text.toLower(icu::Locale::getRoot());
    // Each grapheme stays whole when its base character is a letter or number, so a letter keeps
    // its combining marks; any other grapheme becomes "-".
    std::unique_ptr<icu::BreakIterator> graphemes(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string mapped;
    if (U_SUCCESS(status) && graphemes) {
        graphemes->setText(text);
        for (std::int32_t start = graphemes->first(), end = graphemes->next(); end != icu::BreakIterator::DONE;
             start = end, end = graphemes->next()) {
            const icu::UnicodeString cluster = text.tempSubStringBetween(start, end);
            if (isLetterOrNumber(cluster.char32At(0))) {
                cluster.toUTF8String(mapped);
            } else {
                mapped += '-';
            }
        }
    }
    std::string joined;
    std::size_t position = 0;
    while (position <= mapped.size()) {
        const std::size_t dash = std::min(mapped.find('-', position), mapped.size());
        if (dash > position) {
            joined += (joined.empty() ? "" : "-") + mapped.substr(position, dash - position);
        }
        position = dash + 1;
    }
    return (joined.empty() ? std::string("person") : joined) + "-data";
}

std::expected<std::filesystem::path, PersonExportError> exportDossier(const std::string& name,
                                                                      const WorkspaceID& workspace,
                                                                      MeetingsDatabase& database,
                                                                      const std::filesystem::path& folder,
                                                                      int expiryDays)
{
    const auto dossier = people::personDossier(database, name, workspace);
    if (!dossier) {
        return std::unexpected(PersonExportError {PersonExportError::Kind::database, {}, dossier.error(), {}});
    }
    if (dossier->isEmpty()) {
        return std::unexpected(PersonExportError {PersonExportError::Kind::nothingToExport, name, {}, {}});
    }
    const std::string text = render(*dossier, expiryDays);
    const std::filesystem::path path = folder / (basename(name) + ".md");
    if (const auto made = ensurePrivateFolder(folder); !made) {
        return std::unexpected(PersonExportError {PersonExportError::Kind::file, {}, {}, made.error()});
    }
    if (const auto written = writeFileAtomically(path, text, AtomicWriteOptions {0600, {}}); !written) {
        return std::unexpected(PersonExportError {PersonExportError::Kind::file, {}, {}, written.error()});
    }
    qCInfo(personExporterLog).noquote() << logging::Line("person_exported")
                                                .field("meetings", std::int64_t(dossier->appearances.size()))
                                                .field("voice", dossier->voice.has_value())
                                                .text();
    return path;
}

}  // namespace PersonExporter
