#pragma once

#include <string>
#include <vector>

// The Keyboard Shortcuts window's card: display texts only, the menus own the real bindings.
namespace ShortcutCheatSheet {

struct Item {
    std::string title;
    std::string shortcut;
    friend bool operator==(const Item&, const Item&) = default;
};

struct Group {
    std::string title;
    std::vector<Item> items;
    friend bool operator==(const Group&, const Group&) = default;
};

const std::vector<Group>& groups();

}  // namespace ShortcutCheatSheet
