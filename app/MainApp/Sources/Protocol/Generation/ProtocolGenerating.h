#pragma once

#include "Meetings/Database/OutputProvenance.h"
#include "Meetings/Database/ProtocolTemplate.h"
#include "Protocol/Generation/ProtocolError.h"
#include "Support/CancellationToken.h"
#include "Support/JsonEncoding.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

// What a back end can do.
struct GeneratorCapabilities {
    std::optional<std::int64_t> maxContextTokens;  // when the back end knows its model's
    bool usesLocalRuntime = false;
    bool isOnDevice = false;

    friend bool operator==(const GeneratorCapabilities&, const GeneratorCapabilities&) = default;
};

using ProtocolResult = std::expected<std::string, ProtocolError>;

// A language-model back end that writes summaries. Back ends keep no state between calls; a
// caller keeps the generator alive until its call has finished. Calls run on the GUI thread.
class ProtocolGenerating {
public:
    virtual ~ProtocolGenerating() = default;

    virtual OutputProvenanceDescriptor outputProvenanceDescriptor() const = 0;
    // The summary language it was made with, an English language name ("English").
    virtual std::string language() const = 0;
    virtual GeneratorCapabilities capabilities() const = 0;

    // One model call. `maxSeconds` none: the back end's own limit.
    virtual QCoro::Task<ProtocolResult> complete(std::string system, std::string user,
                                                 std::optional<double> maxSeconds, CancellationToken cancel) = 0;
    // A call whose answer should be one of `allowedValues`; only the built-in back end holds
    // the model to it.
    virtual QCoro::Task<ProtocolResult> completeChoice(std::string system, std::string user,
                                                       std::vector<std::string> allowedValues,
                                                       std::optional<double> maxSeconds, CancellationToken cancel) = 0;

    // The Markdown summary of a labelled transcript ("[MM:SS] Speaker: text" lines), with
    // grouped time stamps split. Failures are those of `complete`.
    QCoro::Task<ProtocolResult> generate(std::string transcript, std::vector<std::string> speakers,
                                         jsonenc::Timestamp meetingDate, std::string templateFragment,
                                         CancellationToken cancel = {});
    // The id of the candidate the transcript reads as, or none; never fails.
    QCoro::Task<std::optional<std::string>> classifyTemplate(std::string transcript,
                                                             std::vector<ProtocolTemplate> candidates);
    // A short title from the summary, or none; never fails.
    QCoro::Task<std::optional<std::string>> suggestTitle(std::string protocol);
};
