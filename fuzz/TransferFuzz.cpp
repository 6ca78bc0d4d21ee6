// What a person types as a transfer code, and the envelope file that code opens.
#include "FuzzSupport.h"

#include "Vault/TransferCode.h"
#include "Vault/TransferEnvelope.h"
#include "Vault/VaultKeys.h"

namespace {

const TransferCode& code()
{
    static const TransferCode fixed = *TransferCode::parse("ABCDE-FGHJK-MNPQR-STVWX");
    return fixed;
}

}  // namespace

fuzz::Seeds fuzz::seeds()
{
    const auto key = VaultRootKey::fromRawBytes(std::string(VaultRootKey::byteCount, '\x2a'));
    return {
        {"envelope", "E" + TransferEnvelope::seal(*key, code())},
        {"envelope-schema-2", "E{\"schema\":2,\"salt\":\"AAAAAAAAAAAAAAAAAAAAAA\",\"box\":\"\"}"},
        {"code-grouped", "Cabcde-fghjk-mnpqr-stvwx"},
        {"code-lenient", "C0123 4567\t89AB\xe2\x80\x93" "CDEF-GHIL"},
    };
}

// First byte 'E': an envelope opened with a fixed code; anything else: typed code text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0 && data[0] == 'E') {
        (void)TransferEnvelope::open(fuzz::text(data + 1, size - 1), code());
        return 0;
    }
    const auto typed = size > 0 ? fuzz::text(data + 1, size - 1) : std::string_view();
    const auto parsed = TransferCode::parse(typed);
    if (!parsed) return 0;
    if (parsed->normalized().size() != TransferCode::length) fuzz::fail("a code of another length");
    for (const char symbol : parsed->normalized()) {
        if (TransferCode::alphabet.find(symbol) == std::string_view::npos) fuzz::fail("a symbol outside the alphabet");
    }
    if (TransferCode::parse(parsed->grouped()) != parsed) fuzz::fail("the grouped form reads back differently");
    return 0;
}
