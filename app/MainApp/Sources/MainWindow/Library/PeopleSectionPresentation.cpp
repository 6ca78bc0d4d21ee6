#include "MainWindow/Library/PeopleSectionPresentation.h"

#include <QString>

namespace PeopleSectionPresentation {

Content content(bool recognitionEnabled, int acknowledgedConsentVersion, bool hasMatcher)
{
    if (!recognitionEnabled) return Content::recognitionOff;
    if (acknowledgedConsentVersion < currentConsentVersion) return Content::consentOutdated;
    return hasMatcher ? Content::savedVoices : Content::headerOnly;
}

std::string offMessage(std::int64_t storedProfileCount)
{
    const std::string lead = "Voices are separated within each meeting, and the names you give them stay with that meeting. ";
    if (storedProfileCount < 1) {
        return lead + "Turn on recognizing people across meetings in Settings \u2192 Speakers to reuse a name automatically.";
    }
    return lead + std::to_string(storedProfileCount) + " "
           + (storedProfileCount == 1 ? "saved voice is" : "saved voices are") + " kept but no longer used.";
}

std::string title(Content content)
{
    switch (content) {
    case Content::recognitionOff:
        return "People Aren't Recognized Across Meetings";
    case Content::consentOutdated:
        return "Confirm What This Collects";
    case Content::savedVoices:
    case Content::headerOnly:
        return {};
    }
    return {};
}

std::string consentMessage()
{
    return "The description of what recognizing people collects has changed. Review and confirm it again in Settings "
           "\u2192 Speakers to keep recognizing people.";
}

}  // namespace PeopleSectionPresentation

namespace PersonExportFormFormatting {

std::optional<std::string> trimmedName(std::string_view name)
{
    const QString trimmed = QString::fromUtf8(name.data(), qsizetype(name.size())).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.toStdString();
}

}  // namespace PersonExportFormFormatting

void PersonExportSheetState::edit(std::string text)
{
    name = std::move(text);
    errorMessage.reset();
}

std::optional<std::string> PersonExportSheetState::begin()
{
    // Return while an export runs is ignored: a second file would be written for one request.
    if (isExporting) return std::nullopt;
    auto person = PersonExportFormFormatting::trimmedName(name);
    if (!person) return std::nullopt;
    isExporting = true;
    errorMessage.reset();
    return person;
}

void PersonExportSheetState::finished(bool written, const std::optional<std::string>& lastError)
{
    isExporting = false;
    if (!written) {
        errorMessage = lastError && !lastError->empty() ? *lastError : std::string("The export could not be written.");
    }
}
