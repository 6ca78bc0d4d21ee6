#pragma once

#include "Meetings/SpeakerRepair/SpeakerRepairTypes.h"
#include "Support/CancellationToken.h"
#include "Vault/VaultKeys.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The 16 kHz working copies a re-analysis runs on: made in a private folder of this launch's
// scratch folder (so the retention sweep clears what a crash leaves), sealed recordings read
// through a decrypted copy that lives only for one conversion. Blocking: run on a worker.
namespace SpeakerRepairAudio {

inline constexpr int sampleRate = 16'000;
inline constexpr std::string_view folderPrefix = "meeting-speaker-repair-";

// Where the working folders go; tests give their own.
using FolderRoot = std::function<std::expected<std::filesystem::path, std::string>()>;
std::expected<std::filesystem::path, std::string> launchScratchRoot();

// The user sentence of a failure; the folder is gone when this comes back.
std::expected<PreparedSpeakerRepairAudio, std::string> prepare(const SpeakerRepairSources& sources,
                                                               const std::optional<VaultRootKey>& key,
                                                               const FolderRoot& root = launchScratchRoot,
                                                               const CancellationToken& cancel = {});

// Removes a working folder; errors are ignored.
void discard(const std::optional<PreparedSpeakerRepairAudio>& audio);

}  // namespace SpeakerRepairAudio
