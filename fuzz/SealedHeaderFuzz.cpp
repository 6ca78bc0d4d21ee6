// Sealed file headers: the 44-byte binary form and the keyed JSON form of ingest records.
#include "FuzzSupport.h"

#include "Support/JsonEncoding.h"
#include "Vault/SealedArtifact.h"

fuzz::Seeds fuzz::seeds()
{
    const auto binary = [](const SealedArtifactHeader& header) {
        const auto bytes = header.encoded();
        return std::string(bytes.begin(), bytes.end());
    };
    const auto header = SealedArtifactHeader::fresh(1000, 64);
    return {
        {"binary", binary(header)},
        {"binary-empty", binary(SealedArtifactHeader::fresh(0, SealedArtifactHeader::recordingChunkSize))},
        {"json", "J" + header.toJson().dump()},
    };
}

// First byte 'J': the rest is the JSON form; anything else: the binary form.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0 && data[0] == 'J') {
        const auto document = jsonenc::parse(fuzz::text(data + 1, size - 1));
        if (!document) return 0;
        const auto header = SealedArtifactHeader::fromJson(*document);
        if (!header) return 0;
        if (header->chunkSize == 0) fuzz::fail("fromJson accepted chunk size 0");
        const auto encoded = header->encoded();
        const auto decoded = SealedArtifactHeader::decode(encoded);
        if (!decoded || *decoded != *header) fuzz::fail("a header from JSON does not survive the binary form");
        if (SealedArtifactHeader::fromJson(header->toJson()) != header) fuzz::fail("JSON form does not round-trip");
        return 0;
    }
    const auto header = SealedArtifactHeader::decode({data, size});
    if (!header) return 0;
    const std::uint64_t chunks = header->chunkCount();
    (void)header->sealedByteCount();
    (void)header->chunkLayout(0);
    (void)header->chunkLayout(chunks - 1);
    if (SealedArtifactHeader::fromJson(header->toJson()) != header) fuzz::fail("decoded header does not round-trip");
    return 0;
}
