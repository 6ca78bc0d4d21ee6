#pragma once

#include "Naming/UI/KnownVoicesModel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

// The main window's People entry until the library sections exist: the People list of the
// active workspace while recognising people across meetings is in force, else nothing (the
// window shows its placeholder). The list is built afresh when the workspace or the
// recognition switch changes, as the section would build it.
class PeopleSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(KnownVoicesModel* voices READ voices NOTIFY voicesChanged)

public:
    struct Services {
        std::function<bool()> recognitionInForce;
        std::function<WorkspaceID()> activeWorkspace;
        std::function<std::shared_ptr<SpeakerMatcher>(const WorkspaceID&)> makeMatcher;
        std::optional<SpeakerErasing> erasure {};
        std::shared_ptr<RecognitionStatsLog> recognitionStatsLog {};
        // Writes the person's dossier; the written file, or the reason it was not written.
        std::function<QCoro::Task<std::expected<std::filesystem::path, QString>>(std::string name)> exportPerson {};
        std::filesystem::path home {};
        ToastCenter* toasts = nullptr;
        std::function<bool()> namingDialogActive {};
        std::function<bool()> pipelineBusy {};
        // When set, a person's "Export Person Data…" asks for the export sheet instead.
        std::function<void(const std::string& name)> askExport {};
        std::function<void(const std::optional<std::string>& name)> selectionChanged {};
    };

    explicit PeopleSectionModel(Services services, QObject* parent = nullptr);
    ~PeopleSectionModel() override;

    KnownVoicesModel* voices() const noexcept { return m_voices.get(); }

    // The workspace or the recognition switch may have changed.
    void refresh();
    // The queue's state changed.
    void queueChanged();

Q_SIGNALS:
    void voicesChanged();

private:
    static QCoro::Task<void> exportPerson(QPointer<PeopleSectionModel> self, std::string name);

    Services m_services;
    std::optional<WorkspaceID> m_shownWorkspace;
    std::unique_ptr<KnownVoicesModel> m_voices;
};
