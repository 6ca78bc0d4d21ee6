#pragma once

#include "Vault/LockedArchive.h"

#include <string>
#include <string_view>

// Texts of the locked-meetings screen that depend on data.
namespace LockedMeetingsCopy {

// When the meetings were set aside, for people: an abbreviated date and a short time in the
// given ICU locale and time zone ("" = the user's own); the raw stamp when it does not parse.
std::string setAsideOn(const LockedArchive::Entry& entry, std::string_view locale = {}, std::string_view timeZone = {});

}  // namespace LockedMeetingsCopy
