#pragma once

// What every harness shares. A harness defines LLVMFuzzerTestOneInput (the entry point both
// AFL++'s driver and libFuzzer call) and fuzz::seeds(); the seeds come from the tests' own
// cases and from the product's writers, so they follow the formats as they change.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz {

using Seeds = std::vector<std::pair<std::string, std::string>>;  // file name, bytes

// Defined by each harness.
Seeds seeds();

inline std::string_view text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// A private folder for parsers that read paths, removed when the process ends.
const std::filesystem::path& scratchFolder();
// Replaces the file `name` in the scratch folder with `bytes` and returns its path.
std::filesystem::path writeScratch(std::string_view name, std::string_view bytes);

// A broken promise of the code under test: printed, then abort() so the fuzzer keeps the input.
[[noreturn]] void fail(std::string_view what);

// The host is this machine as the resolver reads it: getaddrinfo with numeric hosts only
// finds 127.0.0.0/8 or ::1.
bool resolverCallsLoopback(const std::string& host);

}  // namespace fuzz
