#include "Detection/UI/AppPickerViewModel.h"

#include "Detection/CallAppResolver.h"

#include <QLocale>

AppPickerViewModel::AppPickerViewModel(QObject* parent)
    : AppPickerViewModel(std::make_unique<DesktopRunningAppsProvider>(
                             std::function<DesktopApplicationIndex()>([] {
                                 return DesktopApplicationIndex::load(QLocale::system().name().toStdString());
                             })),
                         parent)
{
}

AppPickerViewModel::AppPickerViewModel(std::unique_ptr<RunningAppsProvider> provider, QObject* parent)
    : QObject(parent)
    , m_provider(std::move(provider))
    , m_model(std::make_unique<AppPickerModel>(*m_provider, [this] { return m_workspaceID; },
                                               std::string(CallAppResolver::ownBundleIdentifier)))
{
    connect(m_model.get(), &AppPickerModel::visibleAppsChanged, this, &AppPickerViewModel::visibleAppsChanged);
    connect(m_model.get(), &AppPickerModel::queryChanged, this, &AppPickerViewModel::queryChanged);
    connect(m_model.get(), &AppPickerModel::meetingTitleChanged, this, &AppPickerViewModel::meetingTitleChanged);
    connect(m_model.get(), &AppPickerModel::selectedPIDChanged, this, &AppPickerViewModel::selectedChanged);
    // A reload can drop the chosen application without a new choice.
    connect(m_model.get(), &AppPickerModel::appsChanged, this, &AppPickerViewModel::selectedChanged);
}

AppPickerViewModel::~AppPickerViewModel() = default;

QVariantList AppPickerViewModel::visibleApps() const
{
    QVariantList apps;
    for (const RunningApp& app : m_model->visibleApps()) {
        apps.append(QVariantMap{
            {QStringLiteral("pid"), app.id},
            {QStringLiteral("name"), QString::fromStdString(app.name)},
            {QStringLiteral("icon"), app.icon ? QString::fromStdString(*app.icon) : QString()},
        });
    }
    return apps;
}

QString AppPickerViewModel::selectedAppName() const
{
    const auto app = m_model->selectedApp();
    return app ? QString::fromStdString(app->name) : QString();
}

std::optional<ManualRecordingRequest> AppPickerViewModel::takeResolvedRequest(const std::string& workspaceID)
{
    m_workspaceID = workspaceID;
    auto request = m_model->resolvedRequest();
    if (request) m_model->reset();  // the host hears of the request only after the picker is cleared
    return request;
}

QVariantMap AppPickerViewModel::takeRequest(const QString& workspaceID)
{
    const auto request = takeResolvedRequest(workspaceID.toStdString());
    if (!request) return {};
    return {
        {QStringLiteral("pid"), request->pid},
        {QStringLiteral("appName"), QString::fromStdString(request->appName)},
        {QStringLiteral("title"), QString::fromStdString(request->title)},
        {QStringLiteral("workspaceID"), QString::fromStdString(request->workspaceID)},
        {QStringLiteral("titleIsUserChosen"), request->titleIsUserChosen},
    };
}
