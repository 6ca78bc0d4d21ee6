#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Whether a processing pass has the room it writes into before it starts: the decrypted
// scratch copy of its largest track, its 16 kHz work tracks and their sealed copies in the store.
// A pass that would fill a disk waits instead of failing half-way. Pure: the facts are handed in.
namespace PassRoomPolicy {

// The bytes one folder must take, with what its volume has free (none when unknown).
struct Demand {
    std::filesystem::path folder;
    std::uint64_t volume = 0;  // st_dev: folders on one volume share its free space
    std::int64_t bytes = 0;
    std::optional<std::int64_t> free;
    friend bool operator==(const Demand&, const Demand&) = default;
};

struct Shortfall {
    std::filesystem::path folder;  // the first folder named on the volume that is short
    std::int64_t needs = 0;        // everything the pass writes on that volume
    std::int64_t free = 0;

    std::string userMessage() const;
    friend bool operator==(const Shortfall&, const Shortfall&) = default;
};

// The demands of a pass over stored tracks of these sizes (bytes on disk, sealed or plain).
std::vector<Demand> demands(const std::vector<std::int64_t>& trackBytes, const std::filesystem::path& workRoot,
                            const std::filesystem::path& scratchRoot, const std::filesystem::path& recordingsDir);

// The first volume whose demands together exceed its free space; none when every volume has
// room or its free space is unknown.
std::optional<Shortfall> shortfall(const std::vector<Demand>& demands);

}  // namespace PassRoomPolicy
