#include "SafeTapInstall.h"

#include "CExceptionCatcher/TryBlock.h"

namespace audiotap {

std::expected<std::unique_ptr<RecordStream>, AudioTapError> safeInstallTap(PulseConnection& connection,
                                                                           const RecordStreamRequest& request,
                                                                           RecordStreamCallbacks callbacks) {
    std::expected<std::unique_ptr<RecordStream>, AudioTapError> installed =
        std::unexpected(AudioTapError::tapInstallFailed("not installed"));
    const auto raised = tryBlock([&] { installed = connection.openRecordStream(request, std::move(callbacks)); });
    if (raised) return std::unexpected(AudioTapError::tapInstallFailed(raised->userMessage()));
    if (!installed) {
        const AudioTapError& error = installed.error();
        return std::unexpected(AudioTapError::tapInstallFailed(error.detail.empty() ? error.userMessage() : error.detail));
    }
    return installed;
}

}  // namespace audiotap
