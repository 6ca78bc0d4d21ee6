#include "MainWindow/ShortcutCheatSheet.h"

namespace ShortcutCheatSheet {

const std::vector<Group>& groups()
{
    static const std::vector<Group> table = {
        {"Recording",
         {{"Start / Stop Call Detection", "Ctrl+S"},
          {"Record App…", "Ctrl+R"},
          {"Review Speakers…", "Ctrl+N"},
          {"Add Meeting from File…", "Ctrl+P"}}},
        {"Workspace", {{"Switch to the workspace in that position", "Ctrl+Alt+1–9"}}},
        {"Finding things",
         {{"Search Meetings…", "Ctrl+K"},
          {"Find in Meeting…", "Ctrl+F"},
          {"Find and Correct…", "Ctrl+Alt+F"},
          {"Find Next", "Ctrl+G"},
          {"Find Previous", "Ctrl+Shift+G"}}},
        {"Windows",
         {{"Keyboard Shortcuts", "Ctrl+/"},
          {"Settings", "Ctrl+,"},
          {"Close", "Ctrl+W"},
          {"Quit Tallyhollow", "Ctrl+Q"}}},
    };
    return table;
}

}  // namespace ShortcutCheatSheet
