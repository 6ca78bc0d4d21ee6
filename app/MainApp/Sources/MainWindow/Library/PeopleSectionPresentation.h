#pragma once

// The People section's choice of content and its texts, and the person export sheet's rules.
// Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace PeopleSectionPresentation {

inline constexpr int currentConsentVersion = 4;

enum class Content { recognitionOff, consentOutdated, savedVoices, headerOnly };
Content content(bool recognitionEnabled, int acknowledgedConsentVersion, bool hasMatcher);

// The off-state message; a count below 1 asks to turn recognition on.
std::string offMessage(std::int64_t storedProfileCount);
std::string title(Content content);
std::string consentMessage();

}  // namespace PeopleSectionPresentation

namespace PersonExportFormFormatting {
// Without white space and line breaks at either end; none when nothing is left.
std::optional<std::string> trimmedName(std::string_view name);
}  // namespace PersonExportFormFormatting

// The person export sheet: the typed name, a running export and the last failure.
struct PersonExportSheetState {
    std::string name;
    bool isExporting = false;
    std::optional<std::string> errorMessage;

    bool canExport() const { return !isExporting && PersonExportFormFormatting::trimmedName(name).has_value(); }
    void edit(std::string text);
    // Export or Return: the name to export, or none (blank, or one already running).
    std::optional<std::string> begin();
    // The service answered; `lastError` is its text after a failure.
    void finished(bool written, const std::optional<std::string>& lastError);

    friend bool operator==(const PersonExportSheetState&, const PersonExportSheetState&) = default;
};
