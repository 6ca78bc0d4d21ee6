#pragma once

#include "MCPFailure.h"

#include "Support/JsonEncoding.h"

#include <QByteArray>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;

// Why a call to the application's assistant API failed.
struct ClientError {
    enum class Kind { remote, versionMismatch, http, appNotRunning, missingToken, unauthorized, invalidResponse };
    Kind kind = Kind::invalidResponse;
    MCPFailure remote {};  // remote
    std::int64_t found = 0;  // versionMismatch
    std::int64_t expected = 0;
    std::int64_t status = 0;  // http

    static ClientError of(Kind kind) { return {kind, {}, 0, 0, 0}; }
    static ClientError fromRemote(MCPFailure failure) { return {Kind::remote, std::move(failure), 0, 0, 0}; }
    static ClientError http(std::int64_t status) { return {Kind::http, {}, 0, 0, status}; }
    static ClientError versionMismatch(std::int64_t found, std::int64_t expected) { return {Kind::versionMismatch, {}, found, expected, 0}; }

    MCPFailure failure() const;
    std::string description() const { return failure().text(); }
    friend bool operator==(const ClientError&, const ClientError&) = default;
};

// The reply shapes, read strictly: required keys present, non-null and of their type; optional
// keys absent or null; other keys ignored.
namespace AppAPI {

struct Workspace {
    std::string id;
    std::string name;
    bool isActive = false;
    std::int64_t meetingCount = 0;
};
struct WorkspaceList {
    std::vector<Workspace> workspaces;
};
struct MeetingWorkspace {
    std::string id;
    std::string name;
    bool isActive = false;
};
struct Pagination {
    std::int64_t page = 0;
    std::int64_t pageSize = 0;
    std::int64_t returned = 0;
    std::int64_t total = 0;
    std::int64_t totalPages = 0;
    bool hasMore = false;
};
struct Meeting {
    std::string slug;
    std::string title;
    std::optional<std::string> appName;
    jsonenc::Timestamp startedAt {};
    std::optional<double> durationSeconds;
    std::string summaryStatus;
};
struct MeetingList {
    MeetingWorkspace workspace;
    Pagination pagination;
    std::vector<Meeting> meetings;
};
struct MeetingListRequest {
    std::optional<std::string> workspaceID;
    std::int64_t page = 1;
    std::int64_t pageSize = 20;
    std::optional<std::string> startedAfter;
    std::optional<std::string> startedBefore;
    std::optional<std::string> appName;
    std::optional<std::string> summaryStatus;
};
struct Summary {
    std::string slug;
    std::string title;
    jsonenc::Timestamp startedAt {};
    std::string summary;
};
struct SummaryBatchItem {
    std::string slug;
    std::optional<std::string> summary;
    std::optional<MCPFailure> error;
};
struct SummaryBatch {
    std::vector<SummaryBatchItem> results;
};
struct RenamedMeeting {
    std::string slug;
    std::string title;
};
struct DictionaryTerm {
    std::string id;
    std::string canonicalText;
    std::vector<std::string> variants;
    bool isEnabled = false;
    jsonenc::Timestamp updatedAt {};
};
struct DictionaryList {
    MeetingWorkspace workspace;
    Pagination pagination;
    std::vector<DictionaryTerm> terms;
};
struct DictionaryUpsert {
    MeetingWorkspace workspace;
    DictionaryTerm term;
    bool created = false;
    bool changed = false;
};
struct Template {
    std::string id;
    std::string name;
    std::string templateDescription;
    std::optional<std::string> promptFragment;
    std::int64_t fragmentLength = 0;
    bool isBuiltIn = false;
    bool isEnabled = false;
    bool autoDetect = false;
    jsonenc::Timestamp updatedAt {};
    std::string revision;
};
struct TemplateList {
    MeetingWorkspace workspace;
    Pagination pagination;
    std::vector<Template> templates;
};
struct TemplateWrite {
    std::optional<std::string> name;
    std::optional<std::string> templateDescription;
    std::optional<std::string> promptFragment;
    std::optional<bool> isEnabled;
    std::optional<bool> autoDetect;
};
struct TemplateUpsert {
    MeetingWorkspace workspace;
    Template templateRecord;
    bool created = false;
    bool changed = false;
};
struct SearchCursors {
    std::optional<std::string> titles;
    std::optional<std::string> summaries;
    std::optional<std::string> transcripts;
};
struct TranscriptAnchor {
    std::int64_t turnIndex = 0;
    double startSeconds = 0;
    std::int64_t transcriptRevision = 0;
    friend bool operator==(const TranscriptAnchor&, const TranscriptAnchor&) = default;
};
struct TextOccurrence {
    std::string text;
};
struct TranscriptOccurrence {
    std::string text;
    std::optional<std::string> speaker;
    TranscriptAnchor anchor;
};
template <class Occurrence>
struct SearchMatch {
    Meeting meeting;
    std::vector<Occurrence> occurrences;
    bool occurrencesTruncated = false;
};
template <class Occurrence>
struct SearchGroup {
    std::int64_t returned = 0;
    bool hasMore = false;
    std::optional<std::string> nextCursor;
    std::vector<SearchMatch<Occurrence>> matches;
};
struct Search {
    std::string query;
    MeetingWorkspace workspace;
    SearchGroup<TextOccurrence> titles;
    SearchGroup<TextOccurrence> summaries;
    SearchGroup<TranscriptOccurrence> transcripts;
};
struct TranscriptTurn {
    std::int64_t turnIndex = 0;
    double startSeconds = 0;
    std::optional<std::string> speaker;
    std::string text;
};
struct TranscriptPage {
    Meeting meeting;
    std::int64_t transcriptRevision = 0;
    std::int64_t returned = 0;
    bool hasMore = false;
    std::optional<std::string> nextCursor;
    std::vector<TranscriptTurn> turns;
};

// RFC 3986 percent-encoding that keeps only the 66 unreserved characters.
std::string encoded(std::string_view value);
// The shortest text that reads back as the same number; whole numbers keep ".0".
std::string secondsText(double seconds);

}  // namespace AppAPI

// The companion's client of the application's assistant API: one value per tool call.
class AppAPIClient {
public:
    template <class T>
    using Result = std::expected<T, ClientError>;

    static constexpr std::int64_t expectedAPIVersion = 5;
    static QUrl defaultBaseURL();
    // The default, or 127.0.0.1 on the port TALLYHOLLOW_ASSISTANT_API_PORT names (a test serves
    // the API on a free port; the application always on 9877). Never another host.
    static QUrl baseURL(const std::map<std::string, std::string>& environment);

    AppAPIClient(QUrl baseURL, std::string token, QNetworkAccessManager& session,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // A status outside 2xx in the client's terms.
    static ClientError failure(int status, const QByteArray& data);

    QCoro::Task<Result<void>> checkHealth() const;
    QCoro::Task<Result<AppAPI::WorkspaceList>> workspaces() const;

    QCoro::Task<Result<AppAPI::MeetingList>> meetings(AppAPI::MeetingListRequest request) const;
    QCoro::Task<Result<AppAPI::Summary>> summary(std::string slug) const;
    QCoro::Task<Result<AppAPI::SummaryBatch>> summaries(std::vector<std::string> slugs) const;
    QCoro::Task<Result<AppAPI::RenamedMeeting>> renameMeeting(std::string slug, std::string title) const;

    QCoro::Task<Result<AppAPI::DictionaryList>> dictionaryTerms(std::optional<std::string> workspaceID, std::int64_t page,
                                                                std::int64_t pageSize) const;
    QCoro::Task<Result<AppAPI::DictionaryUpsert>> upsertDictionaryTerm(std::string workspaceID, std::optional<std::string> termID,
                                                                       std::string canonicalText, std::vector<std::string> variants,
                                                                       bool isEnabled) const;
    QCoro::Task<Result<AppAPI::TemplateList>> templates(std::optional<std::string> workspaceID, std::int64_t page,
                                                        std::int64_t pageSize) const;
    QCoro::Task<Result<AppAPI::Template>> templateRecord(std::string id, std::optional<std::string> workspaceID) const;
    QCoro::Task<Result<AppAPI::TemplateUpsert>> upsertTemplate(std::string workspaceID, std::optional<std::string> templateID,
                                                               std::optional<std::string> expectedRevision,
                                                               AppAPI::TemplateWrite write) const;

    QCoro::Task<Result<AppAPI::Search>> search(std::string query, std::optional<std::string> workspaceID,
                                               std::optional<std::string> startedAfter, std::optional<std::string> startedBefore,
                                               std::int64_t limit, AppAPI::SearchCursors cursors) const;
    // The same route without cursors; its flat legacy shape is made from the grouped reply.
    QCoro::Task<Result<AppAPI::Search>> searchMeetings(std::string query, std::optional<std::string> workspaceID,
                                                       std::optional<std::string> startedAfter,
                                                       std::optional<std::string> startedBefore, std::int64_t limit) const;
    QCoro::Task<Result<AppAPI::TranscriptPage>> transcript(std::string slug, std::optional<AppAPI::TranscriptAnchor> anchor,
                                                           std::optional<std::int64_t> before, std::optional<std::int64_t> after,
                                                           std::optional<std::string> cursor,
                                                           std::optional<std::int64_t> limit) const;

    // One request: the reply body of a 2xx answer.
    QCoro::Task<Result<std::string>> raw(std::string method, std::string path, std::optional<std::string> body) const;

private:
    template <class T>
    QCoro::Task<Result<T>> send(std::string method, std::string path, std::optional<nlohmann::json> body) const;

    QUrl m_baseURL;
    std::string m_token;
    QNetworkAccessManager* m_session;
    std::chrono::milliseconds m_timeout;
};
