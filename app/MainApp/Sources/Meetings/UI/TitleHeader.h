#pragma once

#include <optional>
#include <string>

// The editable title of a meeting document: what the field holds and when it renames.
class TitleHeaderDraft {
public:
    const std::string& draft() const noexcept { return m_draft; }
    bool isFocused() const noexcept { return m_focused; }

    void edit(std::string text) { m_draft = std::move(text); }
    // Return, or the field losing focus: the trimmed draft when it differs from the title;
    // otherwise the title goes back into the field.
    std::optional<std::string> commit(const std::string& title);
    // Escape: the title back, focus gone, nothing renamed.
    void cancel(const std::string& title);
    // Focus follows the document's request; losing it commits.
    std::optional<std::string> setFocused(bool focused, const std::string& title);
    // A new title from elsewhere does not overwrite what the user is typing.
    void titleChanged(const std::string& title);
    // Another meeting in the same header: its title, focus or not.
    void recordChanged(const std::string& title) { m_draft = title; }

private:
    std::string m_draft;
    bool m_focused = false;
};
