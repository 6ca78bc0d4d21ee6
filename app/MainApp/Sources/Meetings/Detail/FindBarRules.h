#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

class MeetingDocumentFindModel;

// What the find bar shows, from the find model alone.
struct FindBarPresentation {
    std::string resultText;
    bool resultIsSecondary = true;  // the two hints; a position reads in the primary style
    bool navigationEnabled = false;
    bool correctionToggleEnabled = false;
    bool correctionToggleOn = false;
    bool correctionEnabled = false;

    static FindBarPresentation from(const MeetingDocumentFindModel& model);
    static std::string resultTextFor(const std::string& query,
                                     const std::optional<std::pair<std::size_t, std::size_t>>& position);

    friend bool operator==(const FindBarPresentation&, const FindBarPresentation&) = default;
};

// Escape anywhere in the window closes the bar, unless something else in the window owns it.
struct FindEscapeContext {
    bool barPresented = false;
    bool isEscape = false;
    bool modifierHeld = false;  // Shift, Control, Alt or Meta
    bool windowActive = false;
    bool popupOrDialogOpen = false;
    bool editableTextFocused = false;  // a field keeps its own Escape
};

namespace FindEscapeRule {
bool takes(const FindEscapeContext& context);
}

// The four commands of the Find submenu; all off without a meeting document in the key window.
struct FindMenuState {
    bool findEnabled = false;
    bool findAndCorrectEnabled = false;
    bool nextEnabled = false;
    bool previousEnabled = false;

    static FindMenuState from(const MeetingDocumentFindModel* model);

    friend bool operator==(const FindMenuState&, const FindMenuState&) = default;
};
