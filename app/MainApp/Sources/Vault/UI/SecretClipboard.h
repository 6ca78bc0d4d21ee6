#pragma once

#include <QString>

// Puts a secret on the clipboard, replacing what was there, marked so that clipboard
// managers do not keep it in their history.
namespace SecretClipboard {

inline constexpr const char* passwordManagerHint = "x-kde-passwordManagerHint";

bool write(const QString& text);

}  // namespace SecretClipboard
