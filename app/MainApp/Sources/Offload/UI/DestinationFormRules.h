#pragma once

#include "Offload/Destinations/DestinationTypes.h"
#include "Offload/Destinations/S3Destination.h"
#include "Offload/Destinations/SFTPDestination.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The decisions of the destinations sheet and its three forms, without a view.
namespace DestinationForms {

// "Connected · read, write, delete · 1.2 GB used", or the probe's failure unchanged.
std::string connectionStatus(const ConnectionProbe& probe);
// The ready tone: no failure and write access; anything else is the attention tone.
bool isReady(const ConnectionProbe& probe);

// The symbol of a destination kind.
std::string kindSymbol(DestinationType type);

// Which page of the destinations sheet shows.
struct SheetRoute {
    enum class Kind { list, add, edit };
    Kind kind = Kind::list;
    DestinationType type = DestinationType::externalVolume;  // add
    std::string id;                                          // edit
    friend bool operator==(const SheetRoute&, const SheetRoute&) = default;
};
enum class SheetPage { list, externalVolume, s3, sftp, missing };
// Decided again whenever the list changes: a destination removed under its form is missing.
SheetPage sheetPage(const SheetRoute& route, const std::optional<DestinationType>& listedType);
std::string pageName(SheetPage page);
std::string disconnectMessage(std::int64_t meetings);
std::string removeHelp(bool hasSelection);

struct S3Fields {
    std::string name;
    std::string endpoint;
    std::string region;
    std::string bucket;
    std::string prefix;
    std::string accessKeyID;
    std::string secret;
    friend bool operator==(const S3Fields&, const S3Fields&) = default;
};

namespace S3 {
inline constexpr std::string_view defaultEndpoint = "s3.amazonaws.com";
inline constexpr std::string_view defaultRegion = "us-east-1";
S3Config config(const S3Fields& fields);
std::string displayName(const S3Fields& fields);
// Tested on the text as typed: a field of spaces is filled. A stored secret stands in when editing.
bool isComplete(const S3Fields& fields, bool editing);
// Another endpoint, bucket or prefix names another place: the edit adds a destination.
bool namesAnotherPlace(const S3Config& stored, const S3Config& form);
std::string namePlaceholder(const S3Fields& fields);
}  // namespace S3

struct SFTPFields {
    std::string name;
    std::string host;
    std::string port = "22";
    std::string username;
    SFTPConfig::AuthMethod authMethod = SFTPConfig::AuthMethod::password;
    std::string password;
    std::string privateKeyPath;
    std::string passphrase;
    std::string remotePath = "/tallyhollow";
    friend bool operator==(const SFTPFields&, const SFTPFields&) = default;
};

namespace SFTP {
// An optional sign then ASCII digits, nothing else, within 64 bits; no narrower range.
std::optional<std::int64_t> parsePort(std::string_view text);
std::string secret(const SFTPFields& fields);
// The port reads as 22 when it is not a number.
SFTPConfig config(const SFTPFields& fields, const std::optional<std::string>& pinnedHostKey);
std::string displayName(const SFTPFields& fields);
std::string namePlaceholder(const SFTPFields& fields);
std::string connectionIdentity(const SFTPFields& fields);
bool isComplete(const SFTPFields& fields, bool editing);
// A pinned key other than the captured one (an absent one on either side differs from a present one).
bool requiresTrust(bool editing, const std::optional<std::string>& storedPinnedKey,
                   const std::optional<std::string>& capturedKey);
std::string saveLabel(bool requiresTrust);
std::string hostKeyInstruction(std::string_view fingerprint, bool requiresTrust);

// The key a connection test may send credentials to: only one the user confirmed, which is the
// stored key of the same server. Without one the test only reads the server's key.
std::optional<std::string> confirmedKeyForTest(const std::optional<SFTPConfig>& stored, const SFTPConfig& form);

// Save is enabled once a key is captured on a complete form with no test running.
bool saveEnabled(bool complete, bool hasCapturedKey, bool testing);

enum class SaveStep {
    save,     // write as it is: the key is already trusted
    confirm,  // a stored key differs: ask first, then verify
    verify,   // check against the captured key, save only when read, write and delete work
};
SaveStep saveStep(bool editing, bool requiresTrust, const std::optional<std::string>& storedPinnedKey);
// Another host, port or remote path: the edit adds a destination.
bool namesAnotherPlace(const SFTPConfig& stored, const SFTPConfig& form);
// A verification saves only when the server showed the key the user trusts and everything worked.
bool verificationPasses(const HostKeyCapture& result, const std::string& expectedKey);
}  // namespace SFTP

namespace ExternalVolume {
bool isComplete(const std::string& displayPath, bool editing, bool folderPicked);
std::string displayName(const std::string& name, const std::optional<std::string>& pickedFolder,
                        const std::string& displayPath);
std::string namePlaceholder(const std::optional<std::string>& pickedFolder);
// Whether a folder is there and can be written to, as a probe.
ConnectionProbe check(bool exists, bool writable);
}  // namespace ExternalVolume

}  // namespace DestinationForms
