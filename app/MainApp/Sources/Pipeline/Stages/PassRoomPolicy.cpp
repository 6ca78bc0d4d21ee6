#include "Pipeline/Stages/PassRoomPolicy.h"

#include <QLocale>

#include <algorithm>
#include <map>

namespace PassRoomPolicy {

std::string Shortfall::userMessage() const
{
    const auto size = [](std::int64_t bytes) {
        return QLocale().formattedDataSize(bytes, 0, QLocale::DataSizeSIFormat).toStdString();
    };
    return "Not enough free space to process the recording. It needs " + size(needs) + " in " + folder.string()
           + ", which has " + size(free) + " free. Processing goes on as soon as there is room.";
}

std::vector<Demand> demands(const std::vector<std::int64_t>& trackBytes, const std::filesystem::path& workRoot,
                            const std::filesystem::path& scratchRoot, const std::filesystem::path& recordingsDir)
{
    std::int64_t total = 0;
    std::int64_t largest = 0;
    for (const std::int64_t bytes : trackBytes) {
        total += bytes;
        largest = std::max(largest, bytes);
    }
    // A 16 kHz work track in 32-bit floats takes at most twice a 16-bit 16 kHz original, less
    // for anything recorded at a higher rate.
    const std::int64_t work = 2 * total;
    return {{scratchRoot, 0, largest, std::nullopt}, {workRoot, 0, work, std::nullopt}, {recordingsDir, 0, work, std::nullopt}};
}

std::optional<Shortfall> shortfall(const std::vector<Demand>& demands)
{
    struct Volume {
        std::filesystem::path folder;
        std::int64_t needs = 0;
        std::optional<std::int64_t> free;
    };
    std::vector<std::uint64_t> order;
    std::map<std::uint64_t, Volume> volumes;
    for (const Demand& demand : demands) {
        auto [at, added] = volumes.try_emplace(demand.volume, Volume {demand.folder, 0, demand.free});
        if (added) {
            order.push_back(demand.volume);
        }
        at->second.needs += demand.bytes;
        // Readings of one volume taken moments apart: the smallest counts.
        if (demand.free && (!at->second.free || *demand.free < *at->second.free)) {
            at->second.free = demand.free;
        }
    }
    for (const std::uint64_t volume : order) {
        const Volume& v = volumes.at(volume);
        if (v.free && *v.free < v.needs) {
            return Shortfall {v.folder, v.needs, *v.free};
        }
    }
    return std::nullopt;
}

}  // namespace PassRoomPolicy
