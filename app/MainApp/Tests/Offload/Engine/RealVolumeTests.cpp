// The engine against the real external-volume destination on a real folder, built by the real
// destination store from its row.
#include "Offload/Destinations/OffloadDestinationStore.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Offload/Engine/MeetingAudioOffload.h"
#include "Offload/Engine/OffloadCacheSweeper.h"
#include "Offload/Engine/OffloadPlayback.h"
#include "Offload/Engine/OffloadReconnection.h"

#include "Meetings/Database/MeetingRecord.h"
#include "OffloadTestSupport.h"

#include <gtest/gtest.h>

using namespace offloadtest;

TEST(RealVolume, MovedOutPlayedInPlaceFetchedBackAndFoundAgain)
{
    Library library;
    AudioTransferQueue queue;
    TemporaryFolder volume;
    // An external volume keeps no secret; the keyring is not asked.
    OffloadDestinationStore::Secrets secrets {[](const std::string&) { return std::optional<std::string>(); },
                                              [](const std::string&, const std::string&) { return true; },
                                              [](const std::string&) { }};
    const OffloadDestinationStore store(*library.db, secrets);
    const std::string id =
        store.addExternalVolume("Archive", VolumeBookmark::make(volume.path()).value(), volume.path().string()).value();

    OffloadPlayback playback;
    playback.destinations = [store](const std::string& destinationID) { return store.destination(destinationID); };
    playback.db = library.db;
    playback.storeDir = library.storeDir;
    playback.keyProvider = storetest::keyed(library.key);
    playback.queue = &queue;

    const auto files = library.addMeeting("m1", 1000, {ArtifactKind::mix, ArtifactKind::mic});
    const auto mix = readBytes(library.localPath(files[0]));
    MeetingAudioOffload::Request request {"m1", library.db, library.storeDir, store.destination(id).value(),
                                          at(5000), true, playback.keyProvider, {}, {}};
    const auto outcome = QCoro::waitFor(MeetingAudioOffload::offload(std::move(request), queue));
    ASSERT_EQ(outcome.moved, 2) << outcome.failureMessage.value_or("");
    EXPECT_FALSE(fs::exists(library.localPath(files[0])));
    EXPECT_EQ(readBytes(volume.path() / "m1_mix.wav"), mix);

    MeetingRecord record;
    record.slug = "m1-slug";
    record.audioLocation = MeetingAudioLocation::offloaded(id, "m1_mix.wav");
    EXPECT_EQ(playback.resolve(record),
              ResolvedAudio(resolvedaudio::Playable {volume.path() / "m1_mix.wav", volume.path(), "Archive"}));

    ASSERT_TRUE(QCoro::waitFor(playback.downloadBack("m1-slug", {ArtifactKind::mix})));
    EXPECT_EQ(readBytes(library.localPath(files[0])), mix);
    EXPECT_TRUE(library.leftovers().empty());

    // Added again under a new id, the volume's recordings are found and verified.
    const std::string again =
        store.addExternalVolume("Archive", VolumeBookmark::make(volume.path()).value(), volume.path().string()).value();
    const auto report = QCoro::waitFor(OffloadReconnection::scan(store.destination(again).value(), playback, {}));
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, (OffloadReconnection::Report {2, 0, 0}));
}
