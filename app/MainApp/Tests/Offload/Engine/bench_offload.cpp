// The engine's own cost beside the bare transfers it is made of, in the same run on the same
// servers: sweeping meetings of three sealed tracks out to sshd and to s3rver (copy, head,
// read-back, digests, rows) beside a bare upload plus download of the same files; fetching them
// back beside a bare download; one copy-sweeper pass over 10,000 cache rows; and how far the
// process's resident memory grew.
//   bench_offload [MiB in all] [sftp|s3]   (default 2048: twenty meetings of three tracks; both servers)
#include "Offload/Destinations/S3Destination.h"
#include "Offload/Destinations/SFTPDestination.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Offload/Engine/MeetingAudioOffload.h"
#include "Offload/Engine/OffloadCacheSweeper.h"
#include "Offload/Engine/OffloadPlayback.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "S3TestServer.h"
#include "SSHTestServer.h"
#include "StoreTestSupport.h"
#include "Vault/SealedArtifactFile.h"
#include "BenchLines.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int meetingCount = 20;
const std::vector<ArtifactKind> trackKinds {ArtifactKind::mix, ArtifactKind::app, ArtifactKind::mic};
const MeetingsDatabase::DatabaseKey databaseKey {7, 3};

double secondsOf(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_offload: %s\n", what.c_str());
    std::exit(1);
}

jsonenc::Timestamp at(std::int64_t seconds)
{
    return jsonenc::Timestamp {std::chrono::seconds(seconds)};
}

// A library of sealed meetings; every file is also kept aside, sealed, so that each destination
// starts from the same bytes.
struct Library {
    fs::path folder;
    fs::path storeDir = folder / "Meetings";
    fs::path aside = folder / "aside";
    VaultRootKey key = VaultRootKey::generate();
    std::shared_ptr<MeetingsDatabase> db;
    std::vector<ArtifactRow> files;
    double bytes = 0;

    Library(fs::path root, std::size_t trackBytes) : folder(std::move(root))
    {
        fs::create_directories(aside);
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &databaseKey);
        if (!opened) fail("the library does not open");
        db = *opened;
        unsigned seed = 1;
        for (int m = 0; m < meetingCount; ++m) {
            const std::string id = "m" + std::to_string(m);
            fs::create_directories(storeDir / id);
            std::vector<ArtifactRow> rows;
            for (const ArtifactKind kind : trackKinds) {
                ArtifactRow row;
                row.meetingID = id;
                row.kind = kind;
                row.relPath = id + "/" + id + "_" + std::string(toString(kind)) + ".wav";
                storetest::writeBytes(folder / "plain", storetest::randomBytes(trackBytes, seed++));
                const auto header = SealedRecordingWriter::seal(folder / "plain", aside / fs::path(row.relPath).filename(), key);
                if (!header) fail("sealing failed");
                (void)row.setSeal(ArtifactSeal {header->keyID, header->nonceBase, header->chunkSize, header->plaintextSize});
                bytes += double(fs::file_size(aside / fs::path(row.relPath).filename()));
                rows.push_back(row);
            }
            MeetingRow meeting;
            meeting.id = id;
            meeting.slug = id + "-slug";
            meeting.title = id;
            meeting.startedAt = at(1000 + m);
            meeting.completedAt = at(1060 + m);
            if (!db->upsert(meeting, rows, {}, {}, {}, {}, std::nullopt)) fail("the meeting does not store");
            files.insert(files.end(), rows.begin(), rows.end());
        }
        fs::remove(folder / "plain");
    }

    // Every file back at its place as recorded, not moved.
    void restore()
    {
        for (const ArtifactRow& row : files) {
            fs::copy_file(aside / fs::path(row.relPath).filename(), storeDir / row.relPath,
                          fs::copy_options::overwrite_existing);
        }
    }
};

struct Figures {
    double sweep = 0, bareUpAndDown = 0, fetch = 0, bareDown = 0;
};

Figures measure(const DestinationPtr& destination, const fs::path& root, std::size_t trackBytes, double& totalBytes)
{
    Library library(root / destination->id(), trackBytes);
    totalBytes = library.bytes;
    library.restore();
    AudioTransferQueue queue;
    OffloadPlayback playback;
    playback.destinations = [destination](const std::string&) -> std::expected<DestinationPtr, DestinationError> {
        return destination;
    };
    playback.db = library.db;
    playback.storeDir = library.storeDir;
    playback.keyProvider = storetest::keyed(library.key);
    playback.queue = &queue;
    Figures figures;

    // The reference: the same files up and down again, under other keys, nothing else.
    const fs::path scratch = root / "scratch";
    figures.bareUpAndDown = secondsOf([&] {
        for (const ArtifactRow& row : library.files) {
            const std::string key = "bare-" + fs::path(row.relPath).filename().string();
            if (!destination->upload(library.storeDir / row.relPath, key, {})) fail("bare upload");
            if (!destination->download(key, scratch, {})) fail("bare download");
        }
    });
    figures.sweep = secondsOf([&] {
        for (int m = 0; m < meetingCount; ++m) {
            MeetingAudioOffload::Request request {"m" + std::to_string(m), library.db, library.storeDir, destination,
                                                  at(90'000), false, playback.keyProvider, {}, {}};
            const auto outcome = QCoro::waitFor(MeetingAudioOffload::offload(std::move(request), queue));
            if (outcome.moved != int(trackKinds.size())) fail("a sweep failed: " + outcome.failureMessage.value_or(""));
        }
    });
    figures.bareDown = secondsOf([&] {
        for (const ArtifactRow& row : library.files) {
            if (!destination->download("bare-" + fs::path(row.relPath).filename().string(), scratch, {})) {
                fail("bare download");
            }
        }
    });
    figures.fetch = secondsOf([&] {
        for (int m = 0; m < meetingCount; ++m) {
            const std::set<ArtifactKind> kinds(trackKinds.begin(), trackKinds.end());
            if (!QCoro::waitFor(playback.downloadBack("m" + std::to_string(m) + "-slug", kinds))) fail("a fetch failed");
        }
    });
    fs::remove_all(library.folder);
    fs::remove(scratch);
    return figures;
}

void report(const char* kind, double bytes, const Figures& f)
{
    const double mb = bytes / 1e6;
    std::printf("%-5s sweep %7.1f MB/s, bare upload + download %7.1f MB/s, ratio %.2f (target <= 1.5)\n", kind,
                mb / f.sweep, mb / f.bareUpAndDown, f.sweep / f.bareUpAndDown);
    std::printf("%-5s fetch %7.1f MB/s, bare download %7.1f MB/s, ratio %.2f (target <= 1.3)\n", kind, mb / f.fetch,
                mb / f.bareDown, f.fetch / f.bareDown);
    const benchlines::Printer bench("offload");
    bench.ratio(std::string(kind) + "_sweep", f.sweep / f.bareUpAndDown, "bare upload and download", benchlines::atMost(1.5));
    bench.ratio(std::string(kind) + "_fetch", f.fetch / f.bareDown, "bare download", benchlines::atMost(1.3));
}

// One copy-sweeper pass over `rows` fetched copies, none due.
double cachePass(const fs::path& root, int rows)
{
    fs::create_directories(root / "cache");
    auto opened = MeetingsDatabase::open(root / "cache" / "meetings.sqlite", &databaseKey);
    if (!opened) fail("the cache library does not open");
    const std::shared_ptr<MeetingsDatabase> db = *opened;
    constexpr int perMeeting = 10;
    for (int m = 0; m < rows / perMeeting; ++m) {
        const std::string id = "c" + std::to_string(m);
        std::vector<ArtifactRow> artifacts;
        for (int i = 0; i < perMeeting; ++i) {
            ArtifactRow row;
            row.meetingID = id;
            row.kind = ArtifactKind::mix;
            row.relPath = id + "/" + std::to_string(i) + ".wav";
            row.destinationID = "D";
            row.remoteKey = id + "_" + std::to_string(i) + ".wav";
            artifacts.push_back(row);
        }
        MeetingRow meeting;
        meeting.id = id;
        meeting.slug = id;
        meeting.title = id;
        meeting.startedAt = at(1000);
        if (!db->upsert(meeting, artifacts, {}, {}, {}, {}, std::nullopt)) fail("a cache meeting does not store");
        for (const ArtifactRow& row : artifacts) {
            if (!db->registerAudioCache(row, at(1'000'000))) fail("a cache row does not store");
        }
    }
    OffloadPlayback playback;
    playback.db = db;
    playback.storeDir = root / "cache" / "Meetings";
    return secondsOf([&] { OffloadCacheSweeper::clean(playback, at(2000)); });
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::int64_t mib = argc > 1 ? std::max(3, std::atoi(argv[1])) : 2048;
    const std::string only = argc > 2 ? argv[2] : "";
    const bool sftp = only.empty() || only == "sftp";
    const bool s3 = only.empty() || only == "s3";
    const auto trackBytes = std::size_t(mib) * 1024 * 1024 / (meetingCount * trackKinds.size());
    std::printf("%d meetings of %zu tracks, %lld MiB in all\n", meetingCount, trackKinds.size(),
                static_cast<long long>(mib));
    TemporaryFolder root;
    const long startKiB = statusKiB("VmRSS:");
    double bytes = 0;

    if (sftp) {
        SSHTestServer server;
        SFTPConfig config {"127.0.0.1", server.port(), currentUser(), server.remote().string() + "/",
                           SFTPConfig::AuthMethod::privateKey, server.userKey().file.string(), server.hostKey().line};
        const auto destination = std::make_shared<SFTPDestination>("sftp", "SFTP", config, SSHTestServer::passphrase);
        const Figures figures = measure(destination, root.path(), trackBytes, bytes);
        report("SFTP", bytes, figures);
        fs::remove_all(server.remote());
    }

    const std::string s3rverCli = TALLYHOLLOW_S3RVER_CLI;
    if (s3 && fs::exists(s3rverCli)) {
        TestCertificates certificates;
        S3rverServer server(certificates, TALLYHOLLOW_S3RVER_RUN, s3rverCli, "bench");
        const auto destination = std::make_shared<S3Destination>(
            "s3", "S3", S3Config {"127.0.0.1:" + std::to_string(server.port()), "us-east-1", "bench", "",
                                  S3rverServer::accessKey},
            S3rverServer::secret, DestinationTransport {certificates.ca});
        const Figures figures = measure(destination, root.path(), trackBytes, bytes);
        report("S3", bytes, figures);
    } else if (s3) {
        std::printf("S3    skipped: @20minutes/s3rver is not installed\n");
    }

    const double pass = cachePass(root.path(), 10'000);
    std::printf("cache pass over 10,000 rows %.3f s (target < 1)\n", pass);
    const long peakKiB = statusKiB("VmHWM:");
    std::printf("resident memory grew %.1f MiB (target < 128)\n", (peakKiB - startKiB) / 1024.0);
    const benchlines::Printer bench("offload");
    bench.figure("cache_pass_10000_rows", pass, "s", benchlines::below(1));
    bench.figure("resident_growth", (peakKiB - startKiB) / 1024.0, "MiB", benchlines::below(128));
    return 0;
}
