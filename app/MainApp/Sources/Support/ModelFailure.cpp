#include "Support/ModelFailure.h"

#include <array>
#include <ostream>
#include <utility>

namespace {

constexpr std::array<std::pair<ModelFailure, std::string_view>, 7> rawValues {{
    {ModelFailure::serverUnreachable, "modelServerUnreachable"},
    {ModelFailure::serverError, "modelServerError"},
    {ModelFailure::diskFull, "modelDiskFull"},
    {ModelFailure::corruptDownload, "modelCorruptDownload"},
    {ModelFailure::downloadFailed, "modelDownloadFailed"},
    {ModelFailure::damagedFiles, "modelDamaged"},
    {ModelFailure::loadFailed, "modelLoadFailed"},
}};

}  // namespace

std::string_view toString(ModelFailure failure) noexcept
{
    for (const auto& [value, text] : rawValues) {
        if (value == failure) {
            return text;
        }
    }
    return "modelLoadFailed";
}

std::optional<ModelFailure> modelFailureFromRawValue(std::string_view text) noexcept
{
    for (const auto& [value, raw] : rawValues) {
        if (raw == text) {
            return value;
        }
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, ModelFailure failure)
{
    return os << toString(failure);
}

namespace ModelFailureText {

std::string userMessage(ModelFailure failure)
{
    switch (failure) {
    case ModelFailure::serverUnreachable:
        return "Couldn't download the transcription model: the server couldn't be reached. Check the connection, "
               "then retry.";
    case ModelFailure::serverError:
        return "Couldn't download the transcription model: the server answered with an error. Retry later.";
    case ModelFailure::diskFull:
        return "Couldn't download the transcription model: the disk is full. Free up space, then retry.";
    case ModelFailure::corruptDownload:
        return "Couldn't download the transcription model: the download was corrupt. Retry to download it again.";
    case ModelFailure::downloadFailed:
        return "Couldn't download the transcription model. Retry to download it again.";
    case ModelFailure::damagedFiles:
        return "The transcription model's files are damaged. Retry to download them again.";
    case ModelFailure::loadFailed:
        return "Couldn't load the transcription model. Retry, or restart the app.";
    }
    return "Couldn't load the transcription model. Retry, or restart the app.";
}

std::optional<ModelFailure> parse(std::string_view text)
{
    for (const auto& [value, raw] : rawValues) {
        (void)raw;
        if (userMessage(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace ModelFailureText
