#include "MainWindow/MainSection.h"

#include <algorithm>

namespace MainSections {

const std::vector<MainSection>& allCases()
{
    static const std::vector<MainSection> cases = {MainSection::home,       MainSection::meetings,
                                                   MainSection::people,     MainSection::dictionary,
                                                   MainSection::templates,  MainSection::ask};
    return cases;
}

std::vector<MainSection> visible()
{
    std::vector<MainSection> sections;
    std::ranges::copy_if(allCases(), std::back_inserter(sections), [](MainSection s) { return s != MainSection::ask; });
    return sections;
}

std::string_view rawValue(MainSection section)
{
    switch (section) {
    case MainSection::home: return "home";
    case MainSection::meetings: return "meetings";
    case MainSection::people: return "people";
    case MainSection::dictionary: return "dictionary";
    case MainSection::templates: return "templates";
    case MainSection::ask: return "ask";
    }
    return "home";
}

std::optional<MainSection> fromRawValue(std::string_view text)
{
    for (const MainSection section : allCases()) {
        if (rawValue(section) == text) return section;
    }
    return std::nullopt;
}

std::string_view title(MainSection section)
{
    switch (section) {
    case MainSection::home: return "Home";
    case MainSection::meetings: return "Meetings";
    case MainSection::people: return "People";
    case MainSection::dictionary: return "Dictionary";
    case MainSection::templates: return "Templates";
    case MainSection::ask: return "Ask";
    }
    return "Home";
}

std::string_view systemImage(MainSection section)
{
    switch (section) {
    case MainSection::home: return "house";
    case MainSection::meetings: return "clock.arrow.circlepath";
    case MainSection::people: return "person.2";
    case MainSection::dictionary: return "book.closed";
    case MainSection::templates: return "list.bullet.rectangle";
    case MainSection::ask: return "bubble.left.and.text.bubble.right";
    }
    return "house";
}

std::string windowTitle(MainSection section)
{
    std::string text(title(section));
    if (section == MainSection::ask) text += " (beta)";
    return text;
}

std::string accessibilityID(MainSection section)
{
    return "main-section-" + std::string(rawValue(section));
}

MainSection restored(std::string_view stored)
{
    const auto section = fromRawValue(stored);
    if (!section || *section == MainSection::ask) return MainSection::home;
    return *section;
}

}  // namespace MainSections
