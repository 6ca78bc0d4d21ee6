#include "Offload/UI/DestinationFormRules.h"

#include <QLocale>
#include <QString>

#include <charconv>
#include <filesystem>

namespace DestinationForms {

std::string connectionStatus(const ConnectionProbe& probe)
{
    if (probe.failure) return *probe.failure;
    std::string words;
    const auto add = [&words](bool can, const char* word) {
        if (!can) return;
        if (!words.empty()) words += ", ";
        words += word;
    };
    add(probe.canRead, "read");
    add(probe.canWrite, "write");
    add(probe.canDelete, "delete");
    std::string text = "Connected \u00b7 " + words;
    if (probe.usedBytes) {
        text += " \u00b7 " + QLocale().formattedDataSize(*probe.usedBytes, 1, QLocale::DataSizeSIFormat).toStdString() +
                " used";
    }
    return text;
}

bool isReady(const ConnectionProbe& probe)
{
    return !probe.failure && probe.canWrite;
}

std::string kindSymbol(DestinationType type)
{
    switch (type) {
    case DestinationType::externalVolume: return "externaldrive";
    case DestinationType::s3: return "cloud";
    case DestinationType::sftp: return "server.rack";
    }
    return "externaldrive";
}

SheetPage sheetPage(const SheetRoute& route, const std::optional<DestinationType>& listedType)
{
    const auto pageOf = [](DestinationType type) {
        switch (type) {
        case DestinationType::externalVolume: return SheetPage::externalVolume;
        case DestinationType::s3: return SheetPage::s3;
        case DestinationType::sftp: return SheetPage::sftp;
        }
        return SheetPage::externalVolume;
    };
    switch (route.kind) {
    case SheetRoute::Kind::list: return SheetPage::list;
    case SheetRoute::Kind::add: return pageOf(route.type);
    case SheetRoute::Kind::edit: return listedType ? pageOf(*listedType) : SheetPage::missing;
    }
    return SheetPage::list;
}

std::string pageName(SheetPage page)
{
    switch (page) {
    case SheetPage::list: return "list";
    case SheetPage::externalVolume: return "external";
    case SheetPage::s3: return "s3";
    case SheetPage::sftp: return "sftp";
    case SheetPage::missing: return "missing";
    }
    return "list";
}

std::string disconnectMessage(std::int64_t meetings)
{
    return "Recordings for " + std::to_string(meetings) +
           " meetings will remain outside this computer. Reconnect the same destination to restore access.";
}

std::string removeHelp(bool hasSelection)
{
    return hasSelection ? "Disconnect the selected destination." : "Select a destination first.";
}

namespace S3 {

S3Config config(const S3Fields& f)
{
    return {f.endpoint, f.region, f.bucket, f.prefix, f.accessKeyID};
}

std::string displayName(const S3Fields& f)
{
    return f.name.empty() ? f.bucket : f.name;
}

bool isComplete(const S3Fields& f, bool editing)
{
    return !f.endpoint.empty() && !f.region.empty() && !f.bucket.empty() && !f.accessKeyID.empty() &&
           (!f.secret.empty() || editing);
}

bool namesAnotherPlace(const S3Config& stored, const S3Config& form)
{
    return stored.endpoint != form.endpoint || stored.bucket != form.bucket || stored.prefix != form.prefix;
}

std::string namePlaceholder(const S3Fields& f)
{
    return f.bucket.empty() ? "My bucket" : f.bucket;
}

}  // namespace S3

namespace SFTP {

std::optional<std::int64_t> parsePort(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Read with the sign so that the most negative 64-bit value still fits.
    const std::string digits = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc {} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string secret(const SFTPFields& f)
{
    return f.authMethod == SFTPConfig::AuthMethod::privateKey ? f.passphrase : f.password;
}

SFTPConfig config(const SFTPFields& f, const std::optional<std::string>& pinnedHostKey)
{
    const auto port = parsePort(f.port);
    // An int port: a value beyond its range is refused by the connection, never wrapped into a valid one.
    const int asInt = !port ? 22 : *port > INT32_MAX ? INT32_MAX : *port < INT32_MIN ? INT32_MIN : int(*port);
    return {f.host, asInt, f.username, f.remotePath, f.authMethod, f.privateKeyPath, pinnedHostKey};
}

std::string displayName(const SFTPFields& f)
{
    return f.name.empty() ? f.host : f.name;
}

std::string namePlaceholder(const SFTPFields& f)
{
    return f.host.empty() ? "My NAS" : f.host;
}

std::string connectionIdentity(const SFTPFields& f)
{
    return f.host + ":" + f.port + ":" + f.username + ":" +
           (f.authMethod == SFTPConfig::AuthMethod::privateKey ? "private-key" : "password");
}

bool isComplete(const SFTPFields& f, bool editing)
{
    if (f.host.empty() || f.username.empty() || !parsePort(f.port) || f.remotePath.empty()) return false;
    if (f.authMethod == SFTPConfig::AuthMethod::privateKey) return !f.privateKeyPath.empty();
    return !f.password.empty() || editing;
}

bool requiresTrust(bool editing, const std::optional<std::string>& storedPinnedKey,
                   const std::optional<std::string>& capturedKey)
{
    return !editing || storedPinnedKey != capturedKey;
}

std::string saveLabel(bool requiresTrust)
{
    return requiresTrust ? "Trust & Save" : "Save";
}

std::string hostKeyInstruction(std::string_view fingerprint, bool requiresTrust)
{
    return "Host key " + std::string(fingerprint) +
           (requiresTrust ? ". Confirm this is your server, then Trust & Save."
                          : ". This key is already trusted for this destination.");
}

std::optional<std::string> confirmedKeyForTest(const std::optional<SFTPConfig>& stored, const SFTPConfig& form)
{
    if (!stored || stored->host != form.host || stored->port != form.port) return std::nullopt;
    if (!stored->pinnedHostKey || stored->pinnedHostKey->empty()) return std::nullopt;
    return stored->pinnedHostKey;
}

bool saveEnabled(bool complete, bool hasCapturedKey, bool testing)
{
    return complete && hasCapturedKey && !testing;
}

SaveStep saveStep(bool editing, bool requiresTrust, const std::optional<std::string>& storedPinnedKey)
{
    if (!requiresTrust) return SaveStep::save;
    if (editing && storedPinnedKey && !storedPinnedKey->empty()) return SaveStep::confirm;
    return SaveStep::verify;
}

bool namesAnotherPlace(const SFTPConfig& stored, const SFTPConfig& form)
{
    return stored.host != form.host || stored.port != form.port || stored.remotePath != form.remotePath;
}

bool verificationPasses(const HostKeyCapture& result, const std::string& expectedKey)
{
    return result.hostKeyLine == expectedKey && !result.probe.failure && result.probe.canRead &&
           result.probe.canWrite && result.probe.canDelete;
}

}  // namespace SFTP

namespace ExternalVolume {

namespace {
std::string lastComponent(const std::string& path)
{
    std::filesystem::path p(path);
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}
}  // namespace

bool isComplete(const std::string& displayPath, bool editing, bool folderPicked)
{
    return !displayPath.empty() && (editing || folderPicked);
}

std::string displayName(const std::string& name, const std::optional<std::string>& pickedFolder,
                        const std::string& displayPath)
{
    if (!name.empty()) return name;
    if (pickedFolder) return lastComponent(*pickedFolder);
    return displayPath;
}

std::string namePlaceholder(const std::optional<std::string>& pickedFolder)
{
    return pickedFolder ? lastComponent(*pickedFolder) : "Backup SSD";
}

ConnectionProbe check(bool exists, bool writable)
{
    const bool ok = exists && writable;
    ConnectionProbe probe {exists, ok, ok, std::nullopt, std::nullopt};
    if (!ok) probe.failure = "The folder is not available or writable.";
    return probe;
}

}  // namespace ExternalVolume

}  // namespace DestinationForms
