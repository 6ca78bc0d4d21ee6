// Provider endpoints as typed in settings: what the gate calls this machine must be this
// machine to the resolver too, or meeting text would leave unencrypted.
#include "FuzzSupport.h"

#include "Settings/Store/RemoteProcessingGate.h"

fuzz::Seeds fuzz::seeds()
{
    // Rows of the gate's classification table.
    const char* endpoints[] = {
        "http://localhost",           "http://127.0.0.1:11434/v1",     "http://[::1]:11434/v1",
        "http://127.000.000.001/v1",  "http://0127.0.0.1:11434/v1",    "http://127.1/v1",
        "http://0x7f.1/v1",           "https://[2001:DB8::1]/v1",      "https://api.example.com:8443//",
        "https://user:secret@localhost/v1?x=1#top",                    "https://%6Cocalhost/v1",
    };
    fuzz::Seeds seeds;
    for (const char* endpoint : endpoints) seeds.emplace_back("endpoint-" + std::to_string(seeds.size()), endpoint);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view endpoint = fuzz::text(data, size);
    const auto destination = RemoteProcessingGate::classify(endpoint);
    const auto parts = RemoteProcessingGate::parse(endpoint);
    if (destination.kind == RemoteProcessingGate::Destination::Kind::local) {
        if (!parts) fuzz::fail("local but unparseable");
        if (parts->host != "localhost" && !fuzz::resolverCallsLoopback(parts->host))
            fuzz::fail("judged local, but the resolver goes elsewhere");
    }
    if (parts) {
        const auto again = RemoteProcessingGate::parse(RemoteProcessingGate::normalize(*parts));
        if (!again || *again != *parts) fuzz::fail("a normalised endpoint parses differently");
    }
    return 0;
}
