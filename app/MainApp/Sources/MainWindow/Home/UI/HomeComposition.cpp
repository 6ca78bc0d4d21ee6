#include "MainWindow/Home/UI/HomeComposition.h"

#include "ASR/ParakeetEngine.h"
#include "Detection/WatchLoop.h"
#include "Detection/WatchingController.h"
#include "Permissions/PermissionsController.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Settings/Store/AppSettings.h"

#include <QPointer>

std::unique_ptr<HomeSectionModel> makeHomeSection(HomeSectionServices services, const HomeSectionSources& sources)
{
    const QPointer<PipelineController> pipeline(sources.pipeline);
    const QPointer<WatchingController> watching(sources.watching);
    const QPointer<PermissionsController> permissions(sources.permissions);
    const QPointer<ParakeetEngine> engine(sources.engine);
    const QPointer<AppSettings> settings(services.settings);
    if (pipeline && !services.queue) services.queue = pipeline->queue();
    if (!services.isWatching) {
        services.isWatching = [watching] { return watching && watching->isWatching(); };
    }
    if (!services.health) {
        services.health = [permissions] { return permissions ? permissions->health() : std::nullopt; };
    }
    if (!services.requiresMicrophone) {
        // As the permission check asks: the running loop's need, else whether a microphone is chosen.
        services.requiresMicrophone = [watching, settings] {
            if (watching && watching->watchLoop()) return watching->watchLoop()->requiresMicrophoneForRecording();
            return !settings || settings->microphoneSelection().kind != MicrophoneSelection::Kind::none;
        };
    }
    if (!services.engine) {
        services.engine = [engine] {
            if (!engine) return HomeEngineFacts {};
            return HomeEngineFacts {engine->modelState(), engine->downloadProgress(), engine->lastLoadError()};
        };
    }
    auto home = std::make_unique<HomeSectionModel>(std::move(services));
    auto* model = home.get();
    const auto redraw = [model] { model->refresh(); };
    if (pipeline) {
        QObject::connect(pipeline, &PipelineController::queueChanged, model, [model, pipeline] {
            model->setQueue(pipeline ? pipeline->queue() : nullptr);
        });
    }
    if (watching) QObject::connect(watching, &WatchingController::stateChanged, model, redraw);
    if (permissions) QObject::connect(permissions, &PermissionsController::healthChanged, model, redraw);
    if (engine) {
        for (auto signal : {&ParakeetEngine::modelStateChanged, &ParakeetEngine::downloadProgressChanged,
                            &ParakeetEngine::lastLoadErrorChanged}) {
            QObject::connect(engine, signal, model, redraw);
        }
    }
    return home;
}
