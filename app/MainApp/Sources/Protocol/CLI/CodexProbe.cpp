#include "Protocol/CLI/CodexProbe.h"

#include "Protocol/CLI/OwnThread.h"
#include "Support/Logging.h"
#include "Support/Text/UnicodeText.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <QString>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>
#include <semaphore>
#include <thread>

namespace {

TALLYHOLLOW_LOG(codexProbeLog, "CodexProbe")

using AssistantBinaryDiscovery::Discovered;

bool containsNumeric(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
            return true;
        }
    }
    return false;
}

bool isLineBreak(UChar32 c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Non-empty trimmed lines, split at every line-break character.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    const auto cut = [&](int32_t end) {
        std::string line = unicodetext::trimmed(std::string_view(text).substr(std::size_t(start), std::size_t(end - start)));
        if (!line.empty()) {
            result.push_back(std::move(line));
        }
    };
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (isLineBreak(c)) {
            cut(at);
            start = i;
        }
    }
    cut(length);
    return result;
}

std::map<std::string, std::string> childEnvironment(const std::vector<std::string>& searchPaths)
{
    return AssistantCLIEnvironment::build(AppPaths::processEnvironment(), searchPaths);
}

std::optional<CLIProbeRunner::Result> runCodex(const std::string& binary, std::vector<std::string> arguments,
                                               std::chrono::duration<double> timeout, const std::vector<std::string>& searchPaths)
{
    return CLIProbeRunner::runOutput({binary, std::move(arguments), childEnvironment(searchPaths), std::nullopt, timeout});
}

CodexSignIn readLoginStatus(const std::string& binary, const std::vector<std::string>& searchPaths)
{
    const auto result = runCodex(binary, {"login", "status"}, CodexProbe::loginTimeout, searchPaths);
    if (!result) {
        return CodexSignIn::of(CodexSignIn::Kind::unknown);
    }
    return CodexProbe::parseLoginStatus(CodexProbe::loginOutput(result->stdoutText, result->stderrText));
}

std::vector<CodexModel> readModels(const std::string& binary, const std::vector<std::string>& searchPaths)
{
    const auto result = runCodex(binary, {"debug", "models"}, CodexProbe::modelsTimeout, searchPaths);
    if (!result || result->status != 0) {
        return {};
    }
    return CodexProbe::parseModels(result->stdoutText);
}

// One sign-in read per executable, at most as many at once as a scan runs.
std::vector<CodexCandidate> candidateStatuses(const std::vector<Discovered>& discovered, const std::vector<std::string>& searchPaths)
{
    std::vector<CodexCandidate> candidates(discovered.size());
    std::counting_semaphore<AssistantBinaryDiscovery::maxConcurrentProbes> slots(AssistantBinaryDiscovery::maxConcurrentProbes);
    {
        std::vector<std::jthread> reads;
        for (std::size_t i = 0; i < discovered.size(); ++i) {
            slots.acquire();
            reads.emplace_back([&, i] {
                candidates[i] = {discovered[i], readLoginStatus(discovered[i].path, searchPaths)};
                slots.release();
            });
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const CodexCandidate& a, const CodexCandidate& b) { return a.binary.path < b.binary.path; });
    return candidates;
}

CodexProbeResult identified(const CodexCandidate& chosen, const std::vector<std::string>& searchPaths, std::vector<Discovered> discovered,
                            std::vector<CodexCandidate> candidates)
{
    CodexInstallation installation {chosen.binary.path, chosen.binary.version, chosen.signIn, readModels(chosen.binary.path, searchPaths)};
    qCInfo(codexProbeLog).noquote() << logging::Line("codex_probe")
                                           .field("path", installation.path)
                                           .field("version", installation.version)
                                           .field("models", installation.models.size());
    return {CodexProbeOutcome::identified(std::move(installation)), std::move(discovered), std::move(candidates)};
}

}  // namespace

namespace CodexProbe {

std::vector<std::string> efforts(const std::string& slug, const std::vector<CodexModel>& models)
{
    const auto found = std::find_if(models.begin(), models.end(), [&](const CodexModel& model) { return model.slug == slug; });
    return found == models.end() ? std::vector<std::string>() : found->efforts;
}

std::optional<std::string> parseVersion(const std::string& output)
{
    if (!output.starts_with("codex-cli")) {
        return std::nullopt;
    }
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start <= output.size();) {
        const auto end = std::min(output.find(' ', start), output.size());
        if (end > start) {
            pieces.push_back(output.substr(start, end - start));
        }
        start = end + 1;
    }
    if (pieces.size() < 2 || !containsNumeric(pieces[1])) {
        return std::nullopt;
    }
    return pieces[1];
}

CodexSignIn parseLoginStatus(const std::string& output)
{
    const auto all = lines(output);
    const auto lowered = [](const std::string& line) { return QString::fromStdString(line).toLower(); };
    for (const auto& line : all) {
        if (lowered(line).startsWith(QStringLiteral("logged in"))) {
            const QString original = QString::fromStdString(line);
            const auto using_ = original.indexOf(QStringLiteral("using "), 0, Qt::CaseInsensitive);
            return CodexSignIn::signedIn(using_ < 0 ? std::string() : original.mid(using_ + 6).toStdString());
        }
    }
    for (const auto& line : all) {
        if (lowered(line).contains(QStringLiteral("not logged in"))) {
            return CodexSignIn::of(CodexSignIn::Kind::signedOut);
        }
    }
    return CodexSignIn::of(CodexSignIn::Kind::unknown);
}

std::vector<CodexModel> parseModels(const std::string& document)
{
    const auto root = vocalbrook::parseJson(document);
    if (!root.is_object() || !root.contains("models") || !root["models"].is_array()) {
        return {};
    }
    const auto& entries = root["models"];
    if (!std::all_of(entries.begin(), entries.end(), [](const nlohmann::json& entry) { return entry.is_object(); })) {
        return {};
    }
    const auto text = [](const nlohmann::json& object, const char* key) -> std::optional<std::string> {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
    };
    std::vector<CodexModel> models;
    for (const auto& entry : entries) {
        const auto slug = text(entry, "slug");
        if (!slug || slug->empty() || text(entry, "visibility") != "list") {
            continue;  // hidden from pickers
        }
        const auto displayName = text(entry, "display_name");
        CodexModel model {*slug, displayName && !displayName->empty() ? *displayName : *slug, {}};
        const auto levels = entry.find("supported_reasoning_levels");
        if (levels != entry.end() && levels->is_array()
            && std::all_of(levels->begin(), levels->end(), [](const nlohmann::json& level) { return level.is_object(); })) {
            for (const auto& level : *levels) {
                if (auto effort = text(level, "effort")) {
                    model.efforts.push_back(std::move(*effort));
                }
            }
        }
        models.push_back(std::move(model));
    }
    return models;
}

std::string loginOutput(const std::string& stdoutText, const std::string& stderrText)
{
    if (stdoutText.empty() || stderrText.empty()) {
        return stdoutText + stderrText;
    }
    return stdoutText + "\n" + stderrText;
}

std::optional<CodexCandidate> choose(const std::string& selected, const std::vector<CodexCandidate>& candidates,
                                     const std::optional<std::string>& loginShellPath)
{
    const auto withPath = [&](const std::string& path) -> std::optional<CodexCandidate> {
        const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const CodexCandidate& c) { return c.binary.path == path; });
        return found == candidates.end() ? std::nullopt : std::optional(*found);
    };
    if (selected.starts_with("/")) {
        return withPath(selected);
    }
    if (loginShellPath) {
        if (auto found = withPath(*loginShellPath)) {
            return found;
        }
    }
    std::vector<CodexCandidate> signedIn;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(signedIn),
                 [](const CodexCandidate& c) { return c.signIn.kind == CodexSignIn::Kind::signedIn; });
    if (auto found = AssistantBinaryDiscovery::newestCandidate(signedIn)) {
        return found;
    }
    return AssistantBinaryDiscovery::newestCandidate(candidates);
}

CodexProbeResult runBlocking(const std::string& selected, const std::vector<std::string>& searchPaths)
{
    auto discovered = AssistantBinaryDiscovery::scanBlocking(searchPaths, "codex", versionTimeout, parseVersion);
    auto candidates = candidateStatuses(discovered, searchPaths);
    if (selected.starts_with("/")) {
        if (const auto chosen = choose(selected, candidates, std::nullopt)) {
            return identified(*chosen, searchPaths, std::move(discovered), std::move(candidates));
        }
        const auto result = runCodex(selected, {"--version"}, versionTimeout, searchPaths);
        const auto version = result && result->status == 0 ? parseVersion(result->stdoutText) : std::nullopt;
        if (!version) {
            return {CodexProbeOutcome::notCodex(selected), std::move(discovered), std::move(candidates)};
        }
        // Chosen outside the search folders: a candidate, never "discovered".
        candidates.push_back({{selected, *version}, readLoginStatus(selected, searchPaths)});
        const CodexCandidate chosen = candidates.back();
        return identified(chosen, searchPaths, std::move(discovered), std::move(candidates));
    }
    const auto loginShellPath =
        AssistantLoginShellResolver::executableBlocking("codex", loginShellTimeout, AppPaths::processEnvironment());
    if (const auto chosen = choose(selected, candidates, loginShellPath)) {
        return identified(*chosen, searchPaths, std::move(discovered), std::move(candidates));
    }
    return {CodexProbeOutcome::of(CodexProbeOutcome::Kind::notFound), std::move(discovered), std::move(candidates)};
}

QCoro::Task<CodexProbeResult> run(std::string selected, std::vector<std::string> searchPaths)
{
    return onOwnThread([selected = std::move(selected), searchPaths = std::move(searchPaths)] { return runBlocking(selected, searchPaths); });
}

}  // namespace CodexProbe
