#include "Audio/Store/PairedRecordingResolver.h"

#include "Audio/Store/RecordingStore.h"

#include <algorithm>
#include <climits>
#include <map>
#include <utility>

namespace PairedRecordingResolver {

namespace {

std::string standardisedFolder(const std::filesystem::path& url)
{
    std::string folder = url.parent_path().lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

struct Partial {
    std::optional<std::filesystem::path> mix, app, mic;
    std::size_t firstIndex = SIZE_MAX;
};

}  // namespace

Resolution resolve(const std::vector<std::filesystem::path>& urls)
{
    std::map<std::pair<std::string, std::string>, Partial> partials;  // (folder, stem)
    std::vector<std::pair<std::size_t, std::filesystem::path>> loose;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const auto split = RecordingFileSuffix::stripSuffix(urls[i].filename().string());
        if (!split) {
            loose.emplace_back(i, urls[i]);
            continue;
        }
        Partial& partial = partials[{standardisedFolder(urls[i]), split->stem}];
        partial.firstIndex = std::min(partial.firstIndex, i);
        auto& slot = split->suffix == "_mix.wav" ? partial.mix : split->suffix == "_app.wav" ? partial.app : partial.mic;
        slot = urls[i];
    }
    std::vector<std::pair<std::size_t, Group>> groups;
    for (const auto& [key, partial] : partials) {
        if (partial.mix || (partial.app && partial.mic)) {
            groups.emplace_back(partial.firstIndex,
                                Group{key.second, key.first, partial.mix, partial.app, partial.mic});
        } else if (const auto& lone = partial.app ? partial.app : partial.mic) {
            loose.emplace_back(partial.firstIndex, *lone);
        }
    }
    const auto byIndex = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(groups.begin(), groups.end(), byIndex);
    std::stable_sort(loose.begin(), loose.end(), byIndex);
    Resolution resolution;
    for (auto& [index, group] : groups) resolution.groups.push_back(std::move(group));
    for (auto& [index, url] : loose) resolution.singles.push_back(std::move(url));
    return resolution;
}

}  // namespace PairedRecordingResolver

namespace PairedImportSummary {

namespace {

std::string counted(std::size_t count, const char* noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::string text(const std::vector<std::filesystem::path>& selected, const std::optional<std::string>& workspace)
{
    if (selected.empty()) return " ";  // keeps the line's height
    const auto resolution = PairedRecordingResolver::resolve(selected);
    std::string line;
    if (!resolution.groups.empty()) line = counted(resolution.groups.size(), "paired recording");
    if (!resolution.singles.empty()) {
        line += (line.empty() ? "" : " + ") + counted(resolution.singles.size(), "single file");
    }
    line += " → " + counted(resolution.meetingCount(), "meeting");
    if (workspace) line += " in " + *workspace;
    return line;
}

}  // namespace PairedImportSummary
