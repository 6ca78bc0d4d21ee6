#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

struct ObjectCommand;
// Groups are separated by dividers when drawn; they carry no title.
using ObjectCommandGroup = std::vector<ObjectCommand>;
using ObjectCommandList = std::vector<ObjectCommandGroup>;

// One thing the user can do with an object on screen. The title is the command's identity
// within its group. A command with children is a submenu and its `perform` is not used.
struct ObjectCommand {
    enum class Role { destructive, cancel };

    QString title;
    QString systemImage;  // symbol name, drawn when `image` is absent
    std::optional<Role> role;
    bool isEnabled = true;
    std::optional<QString> help;
    std::optional<QString> image;  // an image source (a colour swatch, say) replacing the symbol
    std::optional<QString> a11yID;
    ObjectCommandList children;
    std::function<void()> perform;

    static ObjectCommand submenu(QString title, QString systemImage, ObjectCommandList children,
                                 std::optional<QString> a11yID = std::nullopt);
};

enum class ObjectCommandPresentation { glyphs, textOnly };

// One menu entry as drawn.
struct ObjectCommandEntry {
    enum class Kind { divider, button, submenu };
    Kind kind = Kind::button;
    QString title;
    QString symbol;       // empty: no symbol
    QString imageSource;  // empty: no image
    bool destructive = false;
    bool isEnabled = true;
    QString tooltip;   // empty when the command has no help
    QString objectName;  // the accessibility identifier, empty when absent
    int group = 0;
    int index = -1;  // within its group; -1 for dividers

    friend bool operator==(const ObjectCommandEntry&, const ObjectCommandEntry&) = default;
};

// The entries of one menu level: a divider before every group after the first (an empty group
// still gets its divider), then one entry per command. Submenus keep the presentation of the
// outermost list.
std::vector<ObjectCommandEntry> menuEntries(const ObjectCommandList& groups, ObjectCommandPresentation presentation);
