#include "Settings/LanguageModels/AskSettingsModel.h"

namespace {

QVariantMap rowsMap(const AskSettingsLogic::ModelRows& rows)
{
    QString kind;
    switch (rows.kind) {
    case AskSettingsLogic::ModelRows::Kind::downloading:
        kind = QStringLiteral("downloading");
        break;
    case AskSettingsLogic::ModelRows::Kind::failed:
        kind = QStringLiteral("failed");
        break;
    case AskSettingsLogic::ModelRows::Kind::ready:
        kind = QStringLiteral("ready");
        break;
    case AskSettingsLogic::ModelRows::Kind::notDownloaded:
        kind = QStringLiteral("notDownloaded");
        break;
    case AskSettingsLogic::ModelRows::Kind::notConfigured:
        kind = QStringLiteral("notConfigured");
        break;
    }
    QVariantMap map = statusMap(rows.status);
    map.insert(QStringLiteral("kind"), kind);
    map.insert(QStringLiteral("fraction"), rows.fraction);
    map.insert(QStringLiteral("caption"), toQString(rows.caption));
    map.insert(QStringLiteral("downloadTitle"), toQString(rows.downloadTitle));
    return map;
}

template <class Change>
void changeAsk(AppSettings& settings, Change change)
{
    AskSettingsState ask = settings.ask();
    change(ask);
    if (!(ask == settings.ask())) {
        settings.setAsk(ask);
    }
}

}  // namespace

AskSettingsModel::AskSettingsModel(AppSettings& settings, const LanguageModelServices& services, Inventory inventory,
                                   AskIndexing* indexer, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_inventory(std::move(inventory))
    , m_indexer(indexer)
{
    AppSettings* s = &settings;
    const auto endpointRows = [&](auto endpointField, auto modelField, APIKeyAccount account) {
        return new EndpointModelsModel(
            services,
            {[s, endpointField] { return toQString(s->ask().*endpointField); },
             [s, endpointField](const QString& text) { changeAsk(*s, [&](AskSettingsState& a) { a.*endpointField = text.toStdString(); }); },
             [s, modelField] { return toQString(s->ask().*modelField); },
             [s, modelField](const QString& text) { changeAsk(*s, [&](AskSettingsState& a) { a.*modelField = text.toStdString(); }); },
             account},
            this);
    };
    m_chatEndpoint = endpointRows(&AskSettingsState::chatEndpoint, &AskSettingsState::chatModelName, APIKeyAccount::askChatAPIKey);
    m_embeddingEndpoint =
        endpointRows(&AskSettingsState::embeddingEndpoint, &AskSettingsState::embeddingModelName, APIKeyAccount::askEmbeddingAPIKey);
    const auto callout = [&](RemoteRole role, auto endpointField, auto verdict, const char* warningID) {
        return new RemoteConsentCalloutModel(
            settings, services,
            {role,
             [s, role, endpointField] {
                 return RemoteProcessingCallout::Subject {role, RemoteProviderKind::openAICompatible, s->ask().*endpointField};
             },
             [s, verdict] { return (s->*verdict)(); }, warningID},
            this);
    };
    m_chatCallout = callout(RemoteRole::askAnswers, &AskSettingsState::chatEndpoint, &AppSettings::askAnswersRemoteVerdict,
                            "askAnswersPrivacyWarning");
    m_embeddingCallout = callout(RemoteRole::askIndexing, &AskSettingsState::embeddingEndpoint,
                                 &AppSettings::askIndexingRemoteVerdict, "askIndexPrivacyWarning");

    connect(&settings, &AppSettings::askChanged, this, [this, previous = settings.ask()]() mutable {
        const AskSettingsState now = m_settings.ask();
        // A listing under way belongs to the endpoint and provider it started with.
        if (now.chatProvider != previous.chatProvider) {
            m_chatEndpoint->invalidate();
        }
        if (now.embeddingProvider != previous.embeddingProvider) {
            m_embeddingEndpoint->invalidate();
        }
        previous = now;
        m_chatEndpoint->settingsChanged();
        m_embeddingEndpoint->settingsChanged();
        refresh();
    });
    if (m_indexer) {
        connect(m_indexer, &AskIndexing::changed, this, &AskSettingsModel::changed);
    }
}

QVariantList AskSettingsModel::providers()
{
    return {QStringLiteral("Built-in"), QStringLiteral("OpenAI-compatible API")};
}

int AskSettingsModel::chatProviderIndex() const
{
    return chatExternal() ? 1 : 0;
}

int AskSettingsModel::embeddingProviderIndex() const
{
    return embeddingExternal() ? 1 : 0;
}

bool AskSettingsModel::chatExternal() const
{
    return m_settings.ask().chatProvider == AskProvider::openAICompatible;
}

bool AskSettingsModel::embeddingExternal() const
{
    return m_settings.ask().embeddingProvider == AskProvider::openAICompatible;
}

QVariantList AskSettingsModel::chatModels() const
{
    QVariantList list;
    const auto entries = m_inventory.entries ? m_inventory.entries() : LlamaModelCatalog::all();
    for (const auto& entry : LlamaModelCatalog::chatModels(entries)) {
        list << QVariantMap {{QStringLiteral("id"), toQString(entry.id)},
                             {QStringLiteral("label"), toQString(entry.pickerLabel(m_recommended && *m_recommended == entry.id))}};
    }
    return list;
}

int AskSettingsModel::chatModelIndex() const
{
    const QVariantList models = chatModels();
    for (int i = 0; i < models.size(); ++i) {
        if (models[i].toMap().value(QStringLiteral("id")).toString().toStdString() == m_settings.ask().chatModel) {
            return i;
        }
    }
    return -1;
}

QVariantMap AskSettingsModel::chatRows() const
{
    return rowsMap(AskSettingsLogic::chatModelRows(m_inventory.state(m_settings.ask().chatModel)));
}

std::optional<LlamaModelCatalog::Entry> AskSettingsModel::embeddingEntry() const
{
    const auto entries = m_inventory.entries ? m_inventory.entries() : LlamaModelCatalog::all();
    return LlamaModelCatalog::entry(m_settings.ask().embeddingModel, entries);
}

QVariantMap AskSettingsModel::embeddingRows() const
{
    return rowsMap(AskSettingsLogic::embeddingModelRows(embeddingEntry(), m_inventory.state(m_settings.ask().embeddingModel)));
}

QString AskSettingsModel::downloadConfirmTitle() const
{
    return toQString(AskSettingsLogic::downloadConfirmTitle(embeddingEntry()));
}

QString AskSettingsModel::modelChangeWarning() const
{
    const auto warning = AskSettingsLogic::modelChangeWarning(m_indexer ? m_indexer->coverage() : std::nullopt);
    return warning ? toQString(*warning) : QString();
}

QString AskSettingsModel::indexStatus() const
{
    if (!m_indexer) {
        return toQString(AskSettingsLogic::indexStatus(std::nullopt, std::nullopt, std::nullopt));
    }
    return toQString(AskSettingsLogic::indexStatus(m_indexer->coverage(), m_indexer->progress(), m_indexer->pausedReason()));
}

bool AskSettingsModel::progressShown() const
{
    const auto progress = m_indexer ? m_indexer->progress() : std::nullopt;
    return progress && progress->total >= 1;
}

double AskSettingsModel::progressValue() const
{
    const auto progress = m_indexer ? m_indexer->progress() : std::nullopt;
    return progress ? double(progress->completed) : 0;
}

double AskSettingsModel::progressTotal() const
{
    const auto progress = m_indexer ? m_indexer->progress() : std::nullopt;
    return progress ? double(progress->total) : 1;
}

bool AskSettingsModel::indexEnabled() const
{
    return m_indexer && !m_indexer->progress();
}

void AskSettingsModel::chooseChatProvider(int index)
{
    changeAsk(m_settings, [&](AskSettingsState& a) { a.chatProvider = index == 1 ? AskProvider::openAICompatible : AskProvider::builtIn; });
}

void AskSettingsModel::chooseEmbeddingProvider(int index)
{
    changeAsk(m_settings,
              [&](AskSettingsState& a) { a.embeddingProvider = index == 1 ? AskProvider::openAICompatible : AskProvider::builtIn; });
}

void AskSettingsModel::chooseChatModel(int index)
{
    const QVariantList models = chatModels();
    if (index < 0 || index >= models.size()) {
        return;
    }
    const std::string id = models[index].toMap().value(QStringLiteral("id")).toString().toStdString();
    changeAsk(m_settings, [&](AskSettingsState& a) { a.chatModel = id; });
}

void AskSettingsModel::appeared()
{
    refresh();
}

void AskSettingsModel::refresh()
{
    if (m_inventory.refresh) {
        m_inventory.refresh();
    }
    if (m_inventory.recommendedModelID) {
        m_recommended = m_inventory.recommendedModelID();
    }
    if (m_indexer) {
        m_indexer->refreshCoverage();
    }
    Q_EMIT changed();
}

void AskSettingsModel::indexNow()
{
    if (m_indexer) {
        m_indexer->indexNow();
    }
}

void AskSettingsModel::download()
{
    downloadNow();
}

QCoro::Task<> AskSettingsModel::downloadNow()
{
    const auto entry = embeddingEntry();
    if (!entry || !m_inventory.download) {
        co_return;
    }
    // The indexer outlives the tab; the pass runs even when the window has closed.
    QPointer<AskIndexing> indexer = m_indexer;
    co_await m_inventory.download(*entry);
    if (indexer) {
        co_await indexer->indexNow();
    }
}
