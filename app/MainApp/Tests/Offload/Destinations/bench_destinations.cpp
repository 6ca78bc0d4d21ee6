// Upload and fetch speed of each kind of destination beside a reference tool on the same
// server in the same run: the volume beside cp + sync, S3 (s3rver over TLS) beside curl with
// headers signed in Python, SFTP (sshd) beside `sftp -b`. Also how far the process's resident
// memory grew while our transfers ran.
//   bench_destinations [MiB]   (default 1024)
#include "Offload/Destinations/ExternalVolumeDestination.h"
#include "Offload/Destinations/S3Destination.h"
#include "Offload/Destinations/SFTPDestination.h"

#include "DestinationTestFiles.h"
#include "S3TestServer.h"
#include "SSHTestServer.h"
#include "BenchLines.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsOf(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long residentKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

void shell(const std::string& command)
{
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void must(const std::expected<void, DestinationError>& result, const char* what)
{
    if (!result) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

void report(const char* kind, double bytes, double ourUp, double ourDown, double refUp, double refDown,
            const char* reference, double target)
{
    const double mb = bytes / 1e6;
    std::printf("%-7s upload %8.1f MB/s, %s %8.1f MB/s, ratio %.2f (target >= %.1f)\n", kind, mb / ourUp, reference,
                mb / refUp, refUp / ourUp, target);
    std::printf("%-7s fetch  %8.1f MB/s, %s %8.1f MB/s, ratio %.2f (target >= %.1f)\n", kind, mb / ourDown,
                reference, mb / refDown, refDown / ourDown, target);
    const benchlines::Printer bench("destinations");
    bench.ratio(std::string(kind) + "_upload", refUp / ourUp, reference, benchlines::atLeast(target));
    bench.ratio(std::string(kind) + "_fetch", refDown / ourDown, reference, benchlines::atLeast(target));
}

const char* signer = R"PY(
import datetime, hashlib, hmac, sys
method, host, path, key, secret = sys.argv[1:6]
now = datetime.datetime.utcnow()
amz, day = now.strftime("%Y%m%dT%H%M%SZ"), now.strftime("%Y%m%d")
sign = lambda k, m: hmac.new(k, m.encode(), hashlib.sha256).digest()
headers = "host:%s\nx-amz-content-sha256:UNSIGNED-PAYLOAD\nx-amz-date:%s\n" % (host, amz)
canonical = "\n".join([method, path, "", headers, "host;x-amz-content-sha256;x-amz-date", "UNSIGNED-PAYLOAD"])
scope = "%s/us-east-1/s3/aws4_request" % day
string = "\n".join(["AWS4-HMAC-SHA256", amz, scope, hashlib.sha256(canonical.encode()).hexdigest()])
k = ("AWS4" + secret).encode()
for piece in (day, "us-east-1", "s3", "aws4_request"):
    k = sign(k, piece)
signature = hmac.new(k, string.encode(), hashlib.sha256).hexdigest()
print("-H 'x-amz-date: %s' -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' -H 'Authorization: AWS4-HMAC-SHA256 "
      "Credential=%s/%s, SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=%s'" % (amz, key, scope, signature))
)PY";

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::int64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
    const double bytes = static_cast<double>(mib) * 1024 * 1024;
    TemporaryFolder root;
    const auto source = root.path() / "source.sealed";
    {
        std::ofstream out(source, std::ios::binary);
        const auto block = destinationtests::patterned(1 << 20, 17);
        for (std::int64_t i = 0; i < mib; ++i) out << block;
    }
    std::printf("%lld MiB per transfer\n", static_cast<long long>(mib));
    const long startKiB = residentKiB("VmRSS:");

    {  // External volume.
        const auto volume = root.path() / "volume";
        fs::create_directories(volume);
        const ExternalVolumeDestination destination("V", "Volume",
                                                    {VolumeBookmark::make(volume).value(), volume.string()});
        const double up = secondsOf([&] { must(destination.upload(source, "a.sealed"), "volume upload"); });
        const double down = secondsOf([&] { must(destination.download("a.sealed", root.path() / "back"), "volume fetch"); });
        const double refUp = secondsOf([&] { shell("cp " + source.string() + " " + (volume / "cp.sealed").string() + " && sync"); });
        const double refDown = secondsOf([&] { shell("cp " + (volume / "cp.sealed").string() + " " + (root.path() / "cpback").string()); });
        report("volume", bytes, up, down, refUp, refDown, "cp + sync", 0.8);
        fs::remove_all(volume);
        fs::remove(root.path() / "back");
        fs::remove(root.path() / "cpback");
    }

    const std::string s3rverCli = TALLYHOLLOW_S3RVER_CLI;
    if (fs::exists(s3rverCli)) {
        TestCertificates certificates;
        S3rverServer server(certificates, TALLYHOLLOW_S3RVER_RUN, s3rverCli, "bench");
        const auto endpoint = "127.0.0.1:" + std::to_string(server.port());
        const S3Destination destination("S", "S3", {endpoint, "us-east-1", "bench", "", S3rverServer::accessKey},
                                        S3rverServer::secret, {certificates.ca});
        const double up = secondsOf([&] { must(destination.upload(source, "a.sealed"), "S3 upload"); });
        const double down = secondsOf([&] { must(destination.download("a.sealed", root.path() / "back"), "S3 fetch"); });
        std::ofstream(root.path() / "sign.py") << signer;
        const auto curl = [&](const std::string& method, const std::string& key, const std::string& body) {
            const auto headers = "$(python3 " + (root.path() / "sign.py").string() + " " + method + " " + endpoint +
                                 " /bench/" + key + " S3RVER S3RVER)";
            shell("eval curl -sf --cacert " + certificates.ca.string() + " " + headers + " " + body +
                  " https://" + endpoint + "/bench/" + key);
        };
        const double refUp = secondsOf([&] { curl("PUT", "curl.sealed", "-T " + source.string()); });
        const double refDown = secondsOf([&] { curl("GET", "curl.sealed", "-o " + (root.path() / "curlback").string()); });
        report("S3", bytes, up, down, refUp, refDown, "curl", 0.8);
        fs::remove(root.path() / "back");
        fs::remove(root.path() / "curlback");
    } else {
        std::printf("S3      skipped: @20minutes/s3rver is not installed\n");
    }

    {  // SFTP.
        SSHTestServer server;
        SFTPConfig config {"127.0.0.1", server.port(), currentUser(), server.remote().string(),
                           SFTPConfig::AuthMethod::privateKey, server.userKey().file.string(), server.hostKey().line};
        const SFTPDestination destination("F", "SFTP", config, SSHTestServer::passphrase);
        const double up = secondsOf([&] { must(destination.upload(source, "a.sealed"), "SFTP upload"); });
        const double down = secondsOf([&] { must(destination.download("a.sealed", root.path() / "back"), "SFTP fetch"); });
        const auto sftp = [&](const std::string& command) {
            std::ofstream(root.path() / "batch") << command << "\n";
            shell("sftp -q -b " + (root.path() / "batch").string() + " -i " + server.clientKey().file.string() +
                  " -P " + std::to_string(server.port()) +
                  " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes " + currentUser() +
                  "@127.0.0.1 > /dev/null");
        };
        const double refUp = secondsOf([&] { sftp("put " + source.string() + " " + (server.remote() / "sftp.sealed").string()); });
        const double refDown = secondsOf([&] { sftp("get " + (server.remote() / "sftp.sealed").string() + " " + (root.path() / "sftpback").string()); });
        report("SFTP", bytes, up, down, refUp, refDown, "sftp -b", 0.5);
    }

    const long peakKiB = residentKiB("VmHWM:");
    std::printf("resident memory grew %.1f MiB during the transfers (target < 64)\n", (peakKiB - startKiB) / 1024.0);
    benchlines::Printer("destinations").figure("resident_growth", (peakKiB - startKiB) / 1024.0, "MiB", benchlines::below(64));
    return 0;
}
