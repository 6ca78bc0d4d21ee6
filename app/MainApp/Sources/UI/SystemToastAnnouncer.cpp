#include "UI/SystemToastAnnouncer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QCoreApplication>

namespace {

// An object with no view of its own: it only carries the text of the latest toast.
class ToastAlert final : public QObject {
    Q_OBJECT
public:
    QString message;
};

class ToastAlertAccessible final : public QAccessibleObject {
public:
    explicit ToastAlertAccessible(ToastAlert* alert) : QAccessibleObject(alert) {}

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name || kind == QAccessible::Description
            ? static_cast<ToastAlert*>(object())->message
            : QString();
    }
    QAccessible::Role role() const override { return QAccessible::AlertMessage; }
    QAccessible::State state() const override { return {}; }
};

QAccessibleInterface* toastAlertFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("ToastAlert")) {
        return new ToastAlertAccessible(static_cast<ToastAlert*>(object));  // owned by QAccessible's cache
    }
    return nullptr;
}

}  // namespace

SystemToastAnnouncer::SystemToastAnnouncer(Raise raise)
    : m_raise(raise ? std::move(raise) : Raise(&QAccessible::updateAccessibility))
    , m_alert(std::make_unique<ToastAlert>())
{
    static const bool installed = [] {
        QAccessible::installFactory(toastAlertFactory);
        return true;
    }();
    (void)installed;
}

SystemToastAnnouncer::~SystemToastAnnouncer() = default;

QObject* SystemToastAnnouncer::alertElement() const
{
    return m_alert.get();
}

void SystemToastAnnouncer::announce(const QString& message)
{
    static_cast<ToastAlert*>(m_alert.get())->message = message;
    QAccessibleEvent event(m_alert.get(), QAccessible::Alert);
    m_raise(&event);
}

#include "SystemToastAnnouncer.moc"
