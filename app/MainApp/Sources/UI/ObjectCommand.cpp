#include "UI/ObjectCommand.h"

ObjectCommand ObjectCommand::submenu(QString title, QString systemImage, ObjectCommandList children,
                                     std::optional<QString> a11yID)
{
    ObjectCommand command;
    command.title = std::move(title);
    command.systemImage = std::move(systemImage);
    command.a11yID = std::move(a11yID);
    command.children = std::move(children);
    command.perform = [] {};
    return command;
}

std::vector<ObjectCommandEntry> menuEntries(const ObjectCommandList& groups, ObjectCommandPresentation presentation)
{
    std::vector<ObjectCommandEntry> entries;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) {
            ObjectCommandEntry divider;
            divider.kind = ObjectCommandEntry::Kind::divider;
            divider.group = int(g);
            entries.push_back(std::move(divider));
        }
        for (std::size_t i = 0; i < groups[g].size(); ++i) {
            const ObjectCommand& command = groups[g][i];
            ObjectCommandEntry entry;
            entry.title = command.title;
            entry.group = int(g);
            entry.index = int(i);
            entry.isEnabled = command.isEnabled;
            entry.tooltip = command.help.value_or(QString());
            entry.objectName = command.a11yID.value_or(QString());
            // The label: the image when there is one, else the symbol; text only where the
            // presentation asks for it, except that a command's own image always shows.
            const bool withIcon = command.children.empty()
                ? command.image.has_value() || presentation == ObjectCommandPresentation::glyphs
                : presentation == ObjectCommandPresentation::glyphs;
            if (withIcon) {
                if (command.image) {
                    entry.imageSource = *command.image;
                } else {
                    entry.symbol = command.systemImage;
                }
            }
            if (!command.children.empty()) {
                entry.kind = ObjectCommandEntry::Kind::submenu;
            } else {
                entry.destructive = command.role == ObjectCommand::Role::destructive;
            }
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}
