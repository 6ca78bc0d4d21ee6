// One line of the Claude command-line tool's stream-json output, as the child process writes it.
#include "FuzzSupport.h"

#include "Protocol/Generation/ClaudeCLIProtocolGenerator.h"

fuzz::Seeds fuzz::seeds()
{
    return {
        {"delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello"}})"},
        {"assistant", R"({"type":"assistant","message":{"content":[{"type":"tool_use"},{"type":"text","text":"# Summary"}]}})"},
        {"result", R"({"type":"result","subtype":"success","result":"done"})"},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)ClaudeCLIProtocolGenerator::parseStreamJSONLine(std::string(fuzz::text(data, size)));
    return 0;
}
