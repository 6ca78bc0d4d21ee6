#pragma once

#include "Settings/LanguageModels/CommandLineSectionLogic.h"
#include "Settings/LanguageModels/RemoteProcessingCallout.h"
#include "Settings/Store/AppSettings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the consent callouts and listings need of the application.
struct LanguageModelServices {
    std::function<jsonenc::Timestamp()> now;
    std::string appVersion;
    std::function<std::string(jsonenc::Timestamp)> formatDate;  // abbreviated date, short time
    // The endpoint's model names, sorted, or the sentence that says why not.
    std::function<QCoro::Task<std::expected<std::vector<std::string>, std::string>>(std::string endpoint,
                                                                                     std::optional<std::string> key)>
        listModels;
    // The stored key of an account, read off the GUI thread; none when there is none.
    std::function<QCoro::Task<std::optional<std::string>>(APIKeyAccount)> readKey;
    // The key field under the endpoint rows (the settings' API-key field model).
    std::function<QObject*(APIKeyAccount, QObject* parent)> makeKeyField;
    std::function<QCoro::Task<ClaudeCodeProbeResult>(std::string selected)> probeClaude;
    std::function<QCoro::Task<CodexProbeResult>(std::string selected)> probeCodex;
    std::filesystem::path home;
};

// The review callout under a provider: which of its four faces shows, and the record its
// sheet's "Use Provider" writes.
class RemoteConsentCalloutModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool showsReview READ showsReview NOTIFY changed)
    Q_PROPERTY(QString warningID READ warningID CONSTANT)
    Q_PROPERTY(QString reviewID READ reviewID CONSTANT)
    Q_PROPERTY(QString confirmedID READ confirmedID CONSTANT)
    Q_PROPERTY(QVariantMap sheetTexts READ sheetTexts NOTIFY changed)
public:
    struct Inputs {
        RemoteRole role = RemoteRole::summaryGeneration;
        std::function<RemoteProcessingCallout::Subject()> subject;
        std::function<RemoteProcessingGate::Verdict()> verdict;
        std::string warningID;
    };
    RemoteConsentCalloutModel(AppSettings& settings, const LanguageModelServices& services, Inputs inputs, QObject* parent = nullptr);

    QString kind() const;
    QString message() const { return QString::fromStdString(m_callout.message); }
    bool showsReview() const { return m_callout.showsReview; }
    QString warningID() const { return QString::fromStdString(m_inputs.warningID); }
    QString reviewID() const { return QString::fromStdString(RemoteProcessingCallout::reviewButtonID(m_inputs.role)); }
    QString confirmedID() const { return QString::fromStdString(RemoteProcessingCallout::confirmedNoteID(m_inputs.role)); }
    QVariantMap sheetTexts() const;

    // Records the acceptance for what the callout shows now; false when nothing was stored.
    Q_INVOKABLE bool confirm();

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    void changed();

private:
    AppSettings& m_settings;
    const LanguageModelServices& m_services;
    Inputs m_inputs;
    RemoteProcessingCallout m_callout;
};

// An endpoint's model listing under its rows: the button, its spinner, the one-line result and
// the picker's names. A listing overtaken by an edit of the endpoint, the key or the provider
// is dropped whole: it fills no picker and rewrites no model.
class EndpointModelsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool probing READ probing NOTIFY changed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
    Q_PROPERTY(bool resultOK READ resultOK NOTIFY changed)
    Q_PROPERTY(QString resultText READ resultText NOTIFY changed)
    Q_PROPERTY(QStringList options READ options NOTIFY optionsChanged)
    Q_PROPERTY(int modelIndex READ modelIndex NOTIFY optionsChanged)
    Q_PROPERTY(bool listed READ listed NOTIFY changed)
    Q_PROPERTY(QString fetchTitle READ fetchTitle NOTIFY changed)
    Q_PROPERTY(QString endpoint READ endpoint NOTIFY changed)
    Q_PROPERTY(QString model READ model NOTIFY changed)
    Q_PROPERTY(QObject* keyField READ keyField CONSTANT)
public:
    struct Binding {
        std::function<QString()> endpoint;
        std::function<void(const QString&)> setEndpoint;
        std::function<QString()> model;
        std::function<void(const QString&)> setModel;
        APIKeyAccount account = APIKeyAccount::openAIAPIKey;
    };
    EndpointModelsModel(const LanguageModelServices& services, Binding binding, QObject* parent = nullptr);

    bool probing() const { return m_probing; }
    bool hasResult() const { return m_result.has_value(); }
    bool resultOK() const { return m_result && m_result->first; }
    QString resultText() const { return m_result ? QString::fromStdString(m_result->second) : QString(); }
    QStringList options() const { return m_options; }
    // Where the stored model stands among the options; -1 when nothing is listed.
    int modelIndex() const { return m_modelIndex; }
    bool listed() const { return !m_models.empty(); }
    QString fetchTitle() const { return m_models.empty() ? QStringLiteral("Fetch Models") : QStringLiteral("Refresh Models"); }
    QString endpoint() const { return m_binding.endpoint(); }
    QString model() const { return m_binding.model(); }
    QObject* keyField() const { return m_keyField; }

    Q_INVOKABLE void setEndpoint(const QString& text);
    Q_INVOKABLE void setModel(const QString& text);
    Q_INVOKABLE void fetch();
    // Finishes when the listing started by `fetch` has ended (for callers that wait).
    QCoro::Task<> fetchNow();

public Q_SLOTS:
    void settingsChanged();
    // The key was saved or deleted, or the provider changed: a listing under way is stale.
    void invalidate();

Q_SIGNALS:
    void changed();
    // The picker's names or the chosen one's place in them changed; a listing of thousands is
    // handed over only then, not on every change of the rows.
    void optionsChanged();
    void fetchFinished();

private:
    void rebuildOptions();

    const LanguageModelServices& m_services;
    Binding m_binding;
    QObject* m_keyField = nullptr;
    bool m_probing = false;
    std::optional<std::pair<bool, std::string>> m_result;
    std::vector<std::string> m_models;
    QStringList m_options;
    int m_modelIndex = -1;
    unsigned m_generation = 0;
    QString m_lastEndpoint;
};

// The summary section for an OpenAI-compatible endpoint.
class OpenAIProviderSectionModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(EndpointModelsModel* rows READ rows CONSTANT)
    Q_PROPERTY(RemoteConsentCalloutModel* callout READ callout CONSTANT)
    Q_PROPERTY(QString defaultEndpoint READ defaultEndpoint CONSTANT)
public:
    OpenAIProviderSectionModel(AppSettings& settings, const LanguageModelServices& services, QObject* parent = nullptr);
    EndpointModelsModel* rows() const { return m_rows; }
    RemoteConsentCalloutModel* callout() const { return m_callout; }
    static QString defaultEndpoint();

private:
    EndpointModelsModel* m_rows;
    RemoteConsentCalloutModel* m_callout;
};

// The Claude Code or Codex summary section: the executable row, the model and reasoning
// pickers and the consent callout, with the probe keyed by (executable setting, re-check count).
class CommandLineSectionModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString chooseMessage READ chooseMessage CONSTANT)
    Q_PROPERTY(QString caption READ caption CONSTANT)
    Q_PROPERTY(RemoteConsentCalloutModel* callout READ callout CONSTANT)
    Q_PROPERTY(QString binary READ binary NOTIFY changed)
    Q_PROPERTY(QVariantList binaryOptions READ binaryOptions NOTIFY changed)
    Q_PROPERTY(bool probing READ probing NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(int statusTone READ statusTone NOTIFY changed)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
    Q_PROPERTY(QVariantList modelOptions READ modelOptions NOTIFY changed)
    Q_PROPERTY(int modelIndex READ modelIndex NOTIFY changed)
    Q_PROPERTY(QVariantList reasoningOptions READ reasoningOptions NOTIFY changed)
    Q_PROPERTY(int reasoningIndex READ reasoningIndex NOTIFY changed)
    Q_PROPERTY(bool reasoningEnabled READ reasoningEnabled NOTIFY changed)
    Q_PROPERTY(int probes READ probes NOTIFY changed)
public:
    enum class Tool { claude, codex };
    CommandLineSectionModel(Tool tool, AppSettings& settings, const LanguageModelServices& services, QObject* parent = nullptr);

    QString title() const;
    QString chooseMessage() const;
    QString caption() const;
    RemoteConsentCalloutModel* callout() const { return m_callout; }
    QString binary() const;
    QVariantList binaryOptions() const;
    bool probing() const;
    QString statusText() const;
    int statusTone() const;  // StatusTone's values
    QString statusSymbol() const;
    QVariantList modelOptions() const;
    int modelIndex() const;
    QVariantList reasoningOptions() const;
    int reasoningIndex() const;
    bool reasoningEnabled() const;
    int probes() const { return m_probes; }  // probe results applied, for tests and the benchmark

    // The picker or "Choose…"; a file URL from the dialog is stored as its local path.
    Q_INVOKABLE void chooseBinary(const QString& pathOrURL);
    Q_INVOKABLE void chooseModel(int index);
    Q_INVOKABLE void chooseReasoning(int index);
    Q_INVOKABLE void recheck();
    // The section came into view.
    Q_INVOKABLE void appeared();
    // The section left the view: a probe under way is dropped and nothing probes again.
    Q_INVOKABLE void disappeared();

Q_SIGNALS:
    void changed();
    void probeApplied();

private:
    struct ProbeKey {
        QString binary;
        int recheck = 0;
        friend bool operator==(const ProbeKey&, const ProbeKey&) = default;
    };
    void keyChanged();
    QCoro::Task<> probe(ProbeKey key);
    QString effort() const;
    QString model() const;
    SettingsStatus status() const;

    Tool m_tool;
    AppSettings& m_settings;
    const LanguageModelServices& m_services;
    RemoteConsentCalloutModel* m_callout;
    ClaudeCodeProbeResult m_claude = ClaudeCodeProbeResult::probing();
    CodexProbeResult m_codex = CodexProbeResult::probing();
    int m_recheck = 0;
    std::optional<ProbeKey> m_running;
    bool m_shown = false;
    int m_probes = 0;
};

// The summary provider sections, each made afresh when it shows.
class LanguageModelSettings : public QObject {
    Q_OBJECT
public:
    LanguageModelSettings(AppSettings& settings, LanguageModelServices services, QObject* parent = nullptr);

    // Owned by the caller (QML takes them over).
    Q_INVOKABLE OpenAIProviderSectionModel* openAISection();
    Q_INVOKABLE CommandLineSectionModel* claudeSection();
    Q_INVOKABLE CommandLineSectionModel* codexSection();

    AppSettings& settings() { return m_settings; }
    const LanguageModelServices& services() const { return m_services; }

private:
    AppSettings& m_settings;
    LanguageModelServices m_services;
};

inline QString toQString(const std::string& text)
{
    return QString::fromStdString(text);
}

// StatusTone's values for a settings status.
int statusToneValue(SettingsStatus::Tone tone);
QVariantMap statusMap(const SettingsStatus& status);
