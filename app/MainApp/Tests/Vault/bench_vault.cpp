// Sealing and opening throughput of the sealed-file format next to one plain AES-256-GCM pass
// over the same bytes, measured in the same run so that a noisy machine affects both alike.
//   bench_vault [MiB] [rounds]   (defaults: 256 MiB, best of 3)
#include "Vault/SealedArtifact.h"
#include "Vault/SealedArtifactFile.h"
#include "BenchLines.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double bestSeconds(int rounds, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// One GCM message over everything: the cost floor of the cipher itself.
void plainGcm(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, bool encrypt)
{
    static const unsigned char key[32] = {1};
    static const unsigned char iv[12] = {2};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex2(context, EVP_aes_256_gcm(), key, iv, encrypt ? 1 : 0, nullptr);
    constexpr std::size_t piece = 1 << 20;
    int length = 0;
    for (std::size_t done = 0; done < in.size(); done += piece) {
        const int n = int(std::min(piece, in.size() - done));
        EVP_CipherUpdate(context, out.data() + done, &length, in.data() + done, n);
    }
    if (encrypt) {
        EVP_CipherFinal_ex(context, out.data() + in.size(), &length);
    }
    EVP_CIPHER_CTX_free(context);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t mebibytes = argc > 1 ? std::size_t(std::atol(argv[1])) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::size_t size = mebibytes << 20;
    const std::uint32_t chunkSize = SealedArtifactHeader::recordingChunkSize;

    std::vector<std::uint8_t> plaintext(size);
    for (std::size_t i = 0; i < size; ++i) {
        plaintext[i] = std::uint8_t(i * 2654435761u >> 24);
    }
    const VaultRootKey root = VaultRootKey::generate();
    const SealedArtifactHeader header = SealedArtifactHeader::fresh(size, chunkSize);
    const SealedChunkCipher cipher(header, root);
    const std::uint64_t chunks = header.chunkCount();

    std::vector<std::uint8_t> plainOut(size + 16);
    const double plainSeal = bestSeconds(rounds, [&] { plainGcm(plaintext, plainOut, true); });
    const double plainOpen = bestSeconds(rounds, [&] { plainGcm(plainOut, plaintext, false); });

    std::vector<std::vector<std::uint8_t>> sealed(chunks);
    const double sealSeconds = bestSeconds(rounds, [&] {
        for (std::uint64_t i = 0; i < chunks; ++i) {
            const auto layout = header.chunkLayout(i);
            const std::span<const std::uint8_t> part(plaintext.data() + i * chunkSize, layout.plaintextLength);
            if (!cipher.sealInto(part, std::int64_t(i), sealed[i])) {
                std::abort();
            }
        }
    });
    std::vector<std::uint8_t> opened;
    const double openSeconds = bestSeconds(rounds, [&] {
        for (std::uint64_t i = 0; i < chunks; ++i) {
            if (!cipher.openInto(sealed[i], std::int64_t(i), opened)) {
                std::abort();
            }
        }
    });

    // Through the file writer and reader as the recording store uses them.
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-vault-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path folder(pattern);
    {
        std::ofstream source(folder / "plain", std::ios::binary);
        source.write(reinterpret_cast<const char*>(plaintext.data()), std::streamsize(size));
    }
    const double fileSeal = bestSeconds(rounds, [&] {
        if (!SealedRecordingWriter::seal(folder / "plain", folder / "sealed", root, chunkSize)) {
            std::abort();
        }
    });
    const double fileOpen = bestSeconds(rounds, [&] {
        auto reader = SealedArtifactReader::open(folder / "sealed", root);
        if (!reader) {
            std::abort();
        }
        for (std::uint64_t offset = 0; offset < size; offset += 1 << 20) {
            if (!reader->read(offset, 1 << 20)) {
                std::abort();
            }
        }
    });
    std::filesystem::remove_all(folder);

    auto mibps = [&](double seconds) { return double(mebibytes) / seconds; };
    std::printf("bench_vault: %zu MiB, chunk %u bytes, best of %d\n", mebibytes, chunkSize, rounds);
    std::printf("  %-28s %9.1f MiB/s\n", "plain AES-256-GCM seal", mibps(plainSeal));
    std::printf("  %-28s %9.1f MiB/s\n", "plain AES-256-GCM open", mibps(plainOpen));
    std::printf("  %-28s %9.1f MiB/s  %.2fx the plain pass\n", "sealed format, seal", mibps(sealSeconds),
                sealSeconds / plainSeal);
    std::printf("  %-28s %9.1f MiB/s  %.2fx the plain pass\n", "sealed format, open", mibps(openSeconds),
                openSeconds / plainOpen);
    std::printf("  %-28s %9.1f MiB/s  %.2fx the plain pass (incl. file I/O)\n", "sealed file writer", mibps(fileSeal),
                fileSeal / plainSeal);
    std::printf("  %-28s %9.1f MiB/s  %.2fx the plain pass (incl. file I/O)\n", "sealed file reader", mibps(fileOpen),
                fileOpen / plainOpen);
    const bool withinBudget = sealSeconds <= 1.5 * plainSeal;
    const benchlines::Printer bench("vault");
    bench.figure("plain_seal", mibps(plainSeal), "MiB/s");
    bench.figure("plain_open", mibps(plainOpen), "MiB/s");
    bench.ratio("seal", sealSeconds / plainSeal, "plain AES-256-GCM seal", benchlines::atMost(1.5));
    bench.ratio("open", openSeconds / plainOpen, "plain AES-256-GCM open");
    bench.ratio("file_writer", fileSeal / plainSeal, "plain AES-256-GCM seal");
    bench.ratio("file_reader", fileOpen / plainOpen, "plain AES-256-GCM open");
    std::printf("sealing %s 1.5x the plain pass\n", withinBudget ? "stays within" : "EXCEEDS");
    return withinBudget ? 0 : 1;
}
