#pragma once

#include "Meetings/Database/Workspace.h"
#include "Naming/Voices/SpeakerProfileStore.h"
#include "Naming/Voices/SpeakerProfileWriteContext.h"
#include "Naming/Voices/VoiceRecords.h"
#include "Support/Database/Connection.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MeetingsDatabase;

// The saved voices of a workspace in the meetings database (speaker_profile with its recent
// samples and confirmations), each tied to a person row. A write replaces the workspace's whole
// list; a voice that may not be kept is skipped; persons no voice refers to any more become
// tombstones at the end of every write.
namespace people {

[[nodiscard]] std::expected<std::vector<StoredSpeaker>, DatabaseError> loadSpeakerProfiles(
    MeetingsDatabase& database, const WorkspaceID& workspace);
// One write transaction.
[[nodiscard]] std::expected<void, DatabaseError> replaceSpeakerProfiles(MeetingsDatabase& database,
                                                                        const std::vector<StoredSpeaker>& speakers,
                                                                        const WorkspaceID& workspace,
                                                                        const SpeakerProfileWriteContext& context);
// Read, change and write in one transaction; the change runs on the database queue.
[[nodiscard]] std::expected<void, DatabaseError> mutateSpeakerProfiles(MeetingsDatabase& database,
                                                                       const WorkspaceID& workspace,
                                                                       const SpeakerProfileWriteContext& context,
                                                                       const SpeakerProfileStore::Change& change);
[[nodiscard]] std::expected<std::int64_t, DatabaseError> speakerProfileCount(MeetingsDatabase& database,
                                                                             const WorkspaceID& workspace);

// Inside the caller's access: by name, each with its samples and confirmations in order.
[[nodiscard]] std::expected<std::vector<StoredSpeaker>, DatabaseError> readProfiles(const WorkspaceID& workspace,
                                                                                   Connection& connection);
// Inside the caller's write transaction.
[[nodiscard]] std::expected<void, DatabaseError> writeProfiles(const std::vector<StoredSpeaker>& speakers,
                                                               const WorkspaceID& workspace, Connection& connection,
                                                               const SpeakerProfileWriteContext& context);
// The same write when `stored` is what readProfiles gave in this transaction: only the voices
// that differ from it are rewritten, so changing one voice of hundreds stays small.
[[nodiscard]] std::expected<void, DatabaseError> writeProfileChanges(const std::vector<StoredSpeaker>& stored,
                                                                     const std::vector<StoredSpeaker>& speakers,
                                                                     const WorkspaceID& workspace,
                                                                     Connection& connection,
                                                                     const SpeakerProfileWriteContext& context);

// Marks every live person that no saved voice (of any workspace) refers to, then records the
// context's merges on the tombstones they name. Returns the persons marked by this call.
[[nodiscard]] std::expected<std::int64_t, DatabaseError> tombstoneUnreferencedPersons(
    const SpeakerProfileWriteContext& context, Connection& connection);

// The basis on which a person may be minted for the voice: the attestation's, else
// "synthetic-debug" for a synthetic voice, else none.
std::optional<std::string> mintableBasis(const StoredSpeaker& speaker, const SpeakerAuthorityRecord* authority);
// Inserts a new person for the voice; none (nothing written) without a basis.
[[nodiscard]] std::expected<std::optional<std::string>, DatabaseError> mintPerson(
    const StoredSpeaker& speaker, const WorkspaceID& workspace, const SpeakerProfileWriteContext& context,
    Connection& connection);

// Removes, in every workspace, the voices nobody used or confirmed before `inactiveBefore`;
// their persons become tombstones "expired". The removed names, each once, ascending.
[[nodiscard]] std::expected<std::vector<std::string>, DatabaseError> expireSpeakerProfiles(
    MeetingsDatabase& database, VoiceTimestamp inactiveBefore, VoiceTimestamp now);

}  // namespace people

// The matcher's store for one workspace of the meetings database.
class WorkspaceScopedProfileStore final : public SpeakerProfileStore {
public:
    WorkspaceScopedProfileStore(std::shared_ptr<MeetingsDatabase> database, WorkspaceID workspace)
        : m_database(std::move(database))
        , m_workspace(std::move(workspace))
    {
    }

    bool isPersistent() const override { return true; }
    std::expected<std::vector<StoredSpeaker>, DatabaseError> loadSpeakerProfiles() override;
    std::expected<void, DatabaseError> replaceSpeakerProfiles(const std::vector<StoredSpeaker>& speakers,
                                                              const SpeakerProfileWriteContext& context) override;
    std::expected<void, DatabaseError> mutateSpeakerProfiles(const SpeakerProfileWriteContext& context,
                                                             const Change& change) override;

    const WorkspaceID& workspace() const noexcept { return m_workspace; }

private:
    std::shared_ptr<MeetingsDatabase> m_database;
    WorkspaceID m_workspace;
};
