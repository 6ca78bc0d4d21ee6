#pragma once

#include "Settings/LanguageModels/AskSettingsLogic.h"
#include "Settings/LanguageModels/ProviderSectionModels.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <qcoro/qcorotask.h>

// What the Ask tab needs of the Ask indexer; the application adapts its indexer to it.
class AskIndexing : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<AskIndexCoverage> coverage() const = 0;
    virtual std::optional<AskIndexProgress> progress() const = 0;
    virtual std::optional<AskIndexPause> pausedReason() const = 0;
    // Recounts the coverage for the embedding model in force.
    virtual QCoro::Task<> refreshCoverage() = 0;
    // Returns at once while a pass runs.
    virtual QCoro::Task<> indexNow() = 0;

Q_SIGNALS:
    void changed();
};

// The Ask tab: where answers and the index come from, the local models' state, the index's
// status and "Index Now".
class AskSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList providers READ providers CONSTANT)
    Q_PROPERTY(int chatProviderIndex READ chatProviderIndex NOTIFY changed)
    Q_PROPERTY(int embeddingProviderIndex READ embeddingProviderIndex NOTIFY changed)
    Q_PROPERTY(bool chatExternal READ chatExternal NOTIFY changed)
    Q_PROPERTY(bool embeddingExternal READ embeddingExternal NOTIFY changed)
    Q_PROPERTY(QVariantList chatModels READ chatModels NOTIFY changed)
    Q_PROPERTY(int chatModelIndex READ chatModelIndex NOTIFY changed)
    Q_PROPERTY(QVariantMap chatRows READ chatRows NOTIFY changed)
    Q_PROPERTY(QVariantMap embeddingRows READ embeddingRows NOTIFY changed)
    Q_PROPERTY(QString downloadConfirmTitle READ downloadConfirmTitle NOTIFY changed)
    Q_PROPERTY(QString modelChangeWarning READ modelChangeWarning NOTIFY changed)
    Q_PROPERTY(QString indexStatus READ indexStatus NOTIFY changed)
    Q_PROPERTY(bool progressShown READ progressShown NOTIFY changed)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY changed)
    Q_PROPERTY(double progressTotal READ progressTotal NOTIFY changed)
    Q_PROPERTY(bool indexEnabled READ indexEnabled NOTIFY changed)
    Q_PROPERTY(EndpointModelsModel* chatEndpoint READ chatEndpoint CONSTANT)
    Q_PROPERTY(EndpointModelsModel* embeddingEndpoint READ embeddingEndpoint CONSTANT)
    Q_PROPERTY(RemoteConsentCalloutModel* chatCallout READ chatCallout CONSTANT)
    Q_PROPERTY(RemoteConsentCalloutModel* embeddingCallout READ embeddingCallout CONSTANT)
public:
    struct Inventory {
        std::function<std::optional<LlamaModelState>(const std::string& id)> state;
        std::function<void()> refresh;
        std::function<QCoro::Task<>(LlamaModelCatalog::Entry)> download;
        std::function<std::optional<std::string>()> recommendedModelID;
        std::function<std::vector<LlamaModelCatalog::Entry>()> entries;  // the catalogue
    };
    AskSettingsModel(AppSettings& settings, const LanguageModelServices& services, Inventory inventory, AskIndexing* indexer,
                     QObject* parent = nullptr);

    static QVariantList providers();
    int chatProviderIndex() const;
    int embeddingProviderIndex() const;
    bool chatExternal() const;
    bool embeddingExternal() const;
    QVariantList chatModels() const;
    int chatModelIndex() const;
    QVariantMap chatRows() const;
    QVariantMap embeddingRows() const;
    QString downloadConfirmTitle() const;
    QString modelChangeWarning() const;
    QString indexStatus() const;
    bool progressShown() const;
    double progressValue() const;
    double progressTotal() const;
    bool indexEnabled() const;
    EndpointModelsModel* chatEndpoint() const { return m_chatEndpoint; }
    EndpointModelsModel* embeddingEndpoint() const { return m_embeddingEndpoint; }
    RemoteConsentCalloutModel* chatCallout() const { return m_chatCallout; }
    RemoteConsentCalloutModel* embeddingCallout() const { return m_embeddingCallout; }

    Q_INVOKABLE void chooseChatProvider(int index);
    Q_INVOKABLE void chooseEmbeddingProvider(int index);
    Q_INVOKABLE void chooseChatModel(int index);
    // The tab was shown: re-check the models, the recommendation and the coverage.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void indexNow();
    // The confirmation's "Download": the embedding model, then one indexing pass.
    Q_INVOKABLE void download();
    QCoro::Task<> downloadNow();

public Q_SLOTS:
    void inventoryChanged() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    std::optional<LlamaModelCatalog::Entry> embeddingEntry() const;
    void refresh();

    AppSettings& m_settings;
    Inventory m_inventory;
    QPointer<AskIndexing> m_indexer;
    std::optional<std::string> m_recommended;
    EndpointModelsModel* m_chatEndpoint;
    EndpointModelsModel* m_embeddingEndpoint;
    RemoteConsentCalloutModel* m_chatCallout;
    RemoteConsentCalloutModel* m_embeddingCallout;
};
