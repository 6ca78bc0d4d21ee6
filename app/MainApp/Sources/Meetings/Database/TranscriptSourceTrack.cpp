#include "Meetings/Database/TranscriptSourceTrack.h"

#include "Meetings/Database/RawValues.h"

#include <ostream>

namespace {

constexpr std::pair<TranscriptSourceTrack, std::string_view> tracks[] = {{TranscriptSourceTrack::single, "single"},
                                                                         {TranscriptSourceTrack::app, "app"},
                                                                         {TranscriptSourceTrack::mic, "mic"}};

}  // namespace

std::string_view toString(TranscriptSourceTrack track)
{
    return rawvalues::of(tracks, track);
}

std::optional<TranscriptSourceTrack> transcriptSourceTrackFromString(std::string_view text)
{
    return rawvalues::find(tracks, text);
}

std::ostream& operator<<(std::ostream& os, TranscriptSourceTrack track)
{
    return os << toString(track);
}
