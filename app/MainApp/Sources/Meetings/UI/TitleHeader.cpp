#include "Meetings/UI/TitleHeader.h"

#include "Meetings/Presentation/MeetingsListFormatting.h"

std::optional<std::string> TitleHeaderDraft::commit(const std::string& title)
{
    auto target = MeetingsListFormatting::renameTarget(m_draft, title);
    if (!target) {
        m_draft = title;
    }
    return target;
}

void TitleHeaderDraft::cancel(const std::string& title)
{
    m_draft = title;
    m_focused = false;
}

std::optional<std::string> TitleHeaderDraft::setFocused(bool focused, const std::string& title)
{
    const bool lost = m_focused && !focused;
    m_focused = focused;
    return lost ? commit(title) : std::nullopt;
}

void TitleHeaderDraft::titleChanged(const std::string& title)
{
    if (!m_focused) {
        m_draft = title;
    }
}
