#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

// The track a segment comes from: "single", "app" or "mic".
enum class TranscriptSourceTrack { single, app, mic };
std::string_view toString(TranscriptSourceTrack track);
std::optional<TranscriptSourceTrack> transcriptSourceTrackFromString(std::string_view text);
std::ostream& operator<<(std::ostream& os, TranscriptSourceTrack track);
