// Sealed files read back with the right key: header, size check and chunk authentication.
#include "FuzzSupport.h"

#include "Vault/SealedArtifactFile.h"
#include "Vault/VaultKeys.h"

#include <array>
#include <fstream>

namespace {

const VaultRootKey& rootKey()
{
    static const VaultRootKey key = *VaultRootKey::fromRawBytes(std::string(VaultRootKey::byteCount, '\x2a'));
    return key;
}

std::string sealed(std::string_view plaintext, std::uint32_t chunkSize)
{
    const auto source = fuzz::writeScratch("seed-plain", plaintext);
    const auto destination = fuzz::scratchFolder() / "seed-sealed";
    if (!SealedRecordingWriter::seal(source, destination, rootKey(), chunkSize)) fuzz::fail("cannot seal a seed");
    std::ifstream in(destination, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

fuzz::Seeds fuzz::seeds()
{
    return {
        {"three-chunks", sealed(std::string(150, 'a'), 64)},
        {"one-chunk", sealed("RIFF....WAVEfmt ", 64)},
        {"empty", sealed("", 16)},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::writeScratch("input.sealed", fuzz::text(data, size));
    auto reader = SealedArtifactReader::open(path, rootKey());
    if (!reader) return 0;
    const std::uint64_t chunks = reader->header().chunkCount();
    for (std::uint64_t index = 0; index < chunks && index < 64; ++index) {
        if (!reader->readChunk(index)) break;
    }
    (void)reader->read(reader->plaintextSize() / 2, 100);
    return 0;
}
