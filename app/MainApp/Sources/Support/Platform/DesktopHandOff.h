#pragma once

#include <QUrl>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Something handed to the desktop that nothing took: no web browser, mail app or file manager.
// The sentence names the address or path, so the person can go there themselves.
struct DesktopHandOffError {
    enum class Kind { webPage, mail, folder, file };
    Kind kind;
    std::string target;  // the address, mail address or path

    std::string userMessage() const;
    friend bool operator==(const DesktopHandOffError&, const DesktopHandOffError&) = default;

    // What a failed hand-off of `url` says: a mailto: link names its address, a local one its path.
    static DesktopHandOffError about(const QUrl& url);
};

namespace DesktopHandOff {

using Failed = std::function<void(const DesktopHandOffError&)>;

// A web page, a mail to compose, or a local file or folder, opened by the desktop's handler
// (xdg-open); `failed` runs, later on this thread, where there is no xdg-open or it has no
// program for the address.
void open(const QUrl& url, Failed failed);

// A file manager window with `items` selected (the file manager's own interface when one answers,
// else the first item's folder opened as above); `failed` runs when neither could.
void showItems(const std::vector<std::filesystem::path>& items, Failed failed);

}  // namespace DesktopHandOff
