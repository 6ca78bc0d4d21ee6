// Keeps one job's finished transcription again and again until it is killed, for the test that
// kills it mid-save: `checkpoint_seal_child <checkpoint folder> <job id>`.
#include "Pipeline/Stages/TranscriptionCheckpoint.h"

#include "Vault/VaultKeys.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: checkpoint_seal_child <folder> <job id>\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const QUuid jobID = QUuid::fromString(QString::fromUtf8(argv[2]));
    // Large enough that a save takes a while: the test must find one under way.
    std::vector<TimestampedSegment> segments(20'000);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        segments[i].start = double(i);
        segments[i].end = double(i) + 1;
        segments[i].text = "quarterly pelican forecast";
    }
    const std::optional<VaultRootKey> key = VaultRootKey::generate();
    for (;;) {
        if (!TranscriptionCheckpoint::save(root, jobID, segments, key)) {
            return 1;
        }
    }
}
