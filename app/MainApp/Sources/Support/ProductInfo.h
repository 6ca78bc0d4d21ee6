#pragma once

#include <string>
#include <string_view>

// The product's outward links.
namespace ProductInfo {

inline constexpr std::string_view releaseNotesPage = "https://tallyhollow.com/release-notes";
inline constexpr std::string_view helpPage = "https://tallyhollow.com/help";
inline constexpr std::string_view supportAddress = "support@tallyhollow.com";

// The release-notes page, at the version's anchor: lower case, letters, digits and "-" only
// (2.4.1 → #241, 2.5 Beta-2 → #25beta-2); the bare page when nothing is left.
std::string releaseNotesURL(std::string_view version);

// A mailto link to support whose subject names the version ("?" when there is none).
std::string feedbackMailtoURL(std::string_view appVersion);

}  // namespace ProductInfo
