#pragma once

#include "Offload/Destinations/StorageDestination.h"
#include "Support/CancellationToken.h"
#include "Support/JsonEncoding.h"

#include <qcoro/qcorotask.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

class AudioTransferQueue;
class MeetingsDatabase;
class VaultKeyProvider;
struct ArtifactRow;

// Moves a meeting's sealed audio files to a destination: each file is checked, copied unless an
// identical object is already there, read back and compared, recorded as moved, and only then
// deleted here.
namespace MeetingAudioOffload {

struct Outcome {
    int moved = 0;
    int failed = 0;
    bool registryUnreadable = false;
    int cleanupPending = 0;
    bool cancelled = false;
    std::optional<std::string> failureMessage {};
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

using FileRemover = std::function<std::expected<void, std::error_code>(const std::filesystem::path&)>;

struct Request {
    std::string meetingID;
    std::shared_ptr<MeetingsDatabase> db;
    std::filesystem::path storeDir;
    DestinationPtr destination;
    jsonenc::Timestamp now {};
    bool foreground = false;
    std::shared_ptr<const VaultKeyProvider> keyProvider {};
    FileRemover remove {};
    CancellationToken cancel {};
};

inline constexpr std::string_view fallbackFailure =
    "Couldn't move the recording. Check the connection and available space. The local original has been kept. "
    "Try again.";

// Main thread; never fails. Every file passes `queue`; disk, database and destination work runs
// on workers.
QCoro::Task<Outcome> offload(Request request, AudioTransferQueue& queue);

// 0: nothing to do, 1: moved and deleted here, 2: moved but the local file is still there.
// Blocking; a worker's business. Exposed for the resume after a crash and for tests.
std::expected<int, DestinationError> moveFile(const ArtifactRow& artifact, const Request& request);

// The log line's stage and code for a failure.
std::pair<std::string_view, std::string_view> failureStage(const DestinationError& error);
// The outcome's sentence for a failure: an offload case's own, else the fallback; followed by
// what failed when the destination said so.
std::string failureSentence(const DestinationError& error);

}  // namespace MeetingAudioOffload
