#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// Why a speech model is not ready to use, in terms a person can act on. The model hub's and the
// model layer's errors are sorted into these cases where they arise; the same cases name the
// failed processing step and word the job's state, its notification and the meeting's steps.
enum class ModelFailure {
    serverUnreachable,  // no answer from the model server (connection refused, no route, stalled)
    serverError,  // the server answered with an HTTP error or something that is not the model
    diskFull,
    corruptDownload,  // the files arrived, but not as listed (size or digest)
    downloadFailed,  // any other download failure
    damagedFiles,  // the installed files are missing or unreadable
    loadFailed,  // the files are there but the model could not be opened
};

std::string_view toString(ModelFailure failure) noexcept;
std::optional<ModelFailure> modelFailureFromRawValue(std::string_view text) noexcept;
std::ostream& operator<<(std::ostream& os, ModelFailure failure);

namespace ModelFailureText {
// The sentence a person reads, for the transcription model.
std::string userMessage(ModelFailure failure);
// The case whose sentence the text is; none for any other text.
std::optional<ModelFailure> parse(std::string_view text);
}  // namespace ModelFailureText
