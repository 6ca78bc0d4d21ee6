#include "Support/DisplayPath.h"

std::string displayPath(const std::filesystem::path& path, const std::filesystem::path& home)
{
    const std::string shown = path.string();
    std::string homePath = home.string();
    if (homePath.empty()) {
        return shown;  // no home known: "/" would claim every path
    }
    if (shown == homePath) {
        return "~";
    }
    if (!homePath.ends_with('/')) {
        homePath += '/';  // so "/home/ann2" is not inside "/home/ann"
    }
    if (shown.starts_with(homePath)) {
        return "~/" + shown.substr(homePath.size());
    }
    return shown;
}
