#pragma once

namespace vocalbrook {

// The package's name as a type; it has no members.
struct Vocalbrook { };

}  // namespace vocalbrook
