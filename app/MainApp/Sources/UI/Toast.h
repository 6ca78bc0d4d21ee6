#pragma once

#include <QString>
#include <QUuid>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class UndoManager;

struct ToastAction {
    QString title;
    std::function<void()> perform;  // main thread, when the button is pressed
};

// One transient message. The centre runs `onDismiss` exactly once, when the toast leaves it for
// any reason; callers finish there the work that the action could still undo.
struct Toast {
    QUuid id = QUuid::createUuid();
    QString message;
    std::optional<ToastAction> action;
    std::function<void()> onDismiss;

    // "Undo" that undoes only while `actionName` is still the newest undo group of `undoManager`,
    // so it never undoes a later, different edit.
    static Toast undo(const QString& message, UndoManager* undoManager, const QString& actionName);

    using Reveal = std::function<void(const std::vector<std::filesystem::path>&)>;
    // "Exported to ~/…" with "Show in Folder", which selects the written files.
    static Toast exported(std::vector<std::filesystem::path> files, const std::filesystem::path& directory,
                          const std::filesystem::path& home, Reveal reveal = {});
};
