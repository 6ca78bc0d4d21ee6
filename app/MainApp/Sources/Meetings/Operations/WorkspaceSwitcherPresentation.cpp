#include "Meetings/Operations/WorkspaceSwitcherPresentation.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <memory>

namespace {

std::vector<icu::UnicodeString> words(const icu::UnicodeString& text)
{
    std::vector<icu::UnicodeString> found;
    int32_t start = -1;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const int32_t next = text.moveIndex32(i, 1);
        if (u_isUWhiteSpace(c)) {
            if (start >= 0) {
                found.push_back(text.tempSubStringBetween(start, i));
                start = -1;
            }
        } else if (start < 0) {
            start = i;
        }
        i = next;
    }
    if (start >= 0) {
        found.push_back(text.tempSubStringBetween(start, text.length()));
    }
    return found;
}

// The first `count` user-perceived characters.
icu::UnicodeString leadingCharacters(const icu::UnicodeString& word, int count)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        return word.tempSubString(0, count);
    }
    it->setText(word);
    int32_t end = it->first();
    for (int i = 0; i < count; ++i) {
        const int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) {
            break;
        }
        end = next;
    }
    return word.tempSubString(0, end);
}

}  // namespace

std::string WorkspaceSwitcherPresentation::initials(std::string_view name)
{
    const auto parts = words(icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size()))));
    if (parts.empty()) {
        return "?";
    }
    icu::UnicodeString result = parts.size() == 1 ? leadingCharacters(parts[0], 2)
                                                  : leadingCharacters(parts[0], 1) + leadingCharacters(parts[1], 1);
    result.toUpper(icu::Locale::getRoot());
    std::string utf8;
    result.toUTF8String(utf8);
    return utf8;
}

WorkspaceSwitcherPresentation WorkspaceSwitcherPresentation::compute(const std::vector<WorkspaceRecord>& workspaces,
                                                                     const WorkspaceID& active,
                                                                     std::optional<int> meetingCount)
{
    WorkspaceSwitcherPresentation p;
    if (meetingCount) {
        p.subtitle = *meetingCount == 0   ? std::string("No meetings")
                     : *meetingCount == 1 ? std::string("1 meeting")
                                          : std::to_string(*meetingCount) + " meetings";
    }
    for (std::size_t i = 0; i < workspaces.size(); ++i) {
        const WorkspaceRecord& w = workspaces[i];
        p.rows.push_back(Row {.id = w.id,
                              .name = w.name,
                              .initials = initials(w.name),
                              .color = w.color,
                              .isActive = w.id == active,
                              .shortcutDigit = i <= 8 ? std::optional<int>(int(i) + 1) : std::nullopt});
    }
    if (p.rows.empty()) {
        p.active = Row {WorkspaceID::personal(), "Personal", "PE", WorkspaceColor::graphite, true, 1};
        return p;
    }
    const Row* chosen = nullptr;
    for (const Row& row : p.rows) {
        if (row.isActive) {
            chosen = &row;
            break;
        }
    }
    if (!chosen) {
        for (const Row& row : p.rows) {
            if (row.id == WorkspaceID::personal()) {
                chosen = &row;
                break;
            }
        }
    }
    if (!chosen) {
        chosen = &p.rows.front();
    }
    const WorkspaceID chosenID = chosen->id;
    for (Row& row : p.rows) {
        if (row.id == chosenID) {
            row.isActive = true;
        }
    }
    for (const Row& row : p.rows) {
        if (row.id == chosenID) {
            p.active = row;
            break;
        }
    }
    return p;
}

WorkspaceSwitcherPresentation WorkspaceSwitcherPresentation::reflagged(const WorkspaceID& id) const
{
    WorkspaceSwitcherPresentation copy = *this;
    bool found = false;
    for (Row& row : copy.rows) {
        row.isActive = row.id == id;
        if (row.isActive && !found) {
            copy.active = row;
            found = true;
        }
    }
    return found ? copy : *this;
}

namespace WorkspaceColors {

std::string_view code(WorkspaceColor color) noexcept
{
    constexpr std::array<std::string_view, 7> codes {"#378ADD", "#1D9E75", "#7F77DD", "#D85A30", "#D4537E", "#EF9F27", "#888780"};
    return codes[static_cast<std::size_t>(color)];
}

std::array<double, 3> components(WorkspaceColor color)
{
    const std::string_view text = code(color).substr(1);
    std::uint32_t value = 0;
    if (auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16); ec != std::errc {} || ptr != text.data() + text.size()) {
        value = 0;
    }
    return {((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0};
}

}  // namespace WorkspaceColors
