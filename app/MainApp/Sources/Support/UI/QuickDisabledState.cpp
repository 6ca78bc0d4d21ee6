#include "Support/UI/QuickDisabledState.h"

#include <QAccessible>
#include <QPointer>
#include <QQuickItem>

namespace {

QAccessibleInterface* quickItemFactory(const QString& className, QObject* object);

// Qt's own interface for the item does all the work; this one only adds what it leaves out.
class DisabledAwareQuickItem final : public QAccessibleInterface {
public:
    DisabledAwareQuickItem(QQuickItem* item, QAccessibleInterface* qtInterface)
        : m_item(item)
        , m_qt(qtInterface)
        , m_qtId(QAccessible::uniqueId(qtInterface))
        , m_enabledWatch(QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            QAccessible::State changed;
            changed.disabled = true;
            QAccessibleStateChangeEvent event(item, changed);
            QAccessible::updateAccessibility(&event);
        }))
    {
    }

    ~DisabledAwareQuickItem() override
    {
        QObject::disconnect(m_enabledWatch);
        // Qt's interface stays in the accessibility cache under an id only we hold; it goes with
        // ours (a no-op when the cache already let it go).
        QAccessible::deleteAccessibleInterface(m_qtId);
    }

    DisabledAwareQuickItem(const DisabledAwareQuickItem&) = delete;
    DisabledAwareQuickItem& operator=(const DisabledAwareQuickItem&) = delete;

    QAccessible::State state() const override
    {
        QAccessible::State state = m_qt->state();
        if (m_item && !m_item->isEnabled()) {
            state.disabled = true;
        }
        return state;
    }

    bool isValid() const override { return m_item && m_qt->isValid(); }
    QObject* object() const override { return m_item; }
    QWindow* window() const override { return m_qt->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        return m_qt->relations(match);
    }
    QAccessibleInterface* focusChild() const override { return m_qt->focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override { return m_qt->childAt(x, y); }
    QAccessibleInterface* parent() const override { return m_qt->parent(); }
    QAccessibleInterface* child(int index) const override { return m_qt->child(index); }
    int childCount() const override { return m_qt->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override { return m_qt->indexOfChild(child); }
    QString text(QAccessible::Text kind) const override { return m_qt->text(kind); }
    void setText(QAccessible::Text kind, const QString& text) override { m_qt->setText(kind, text); }
    QRect rect() const override { return m_qt->rect(); }
    QAccessible::Role role() const override { return m_qt->role(); }
    QColor foregroundColor() const override { return m_qt->foregroundColor(); }
    QColor backgroundColor() const override { return m_qt->backgroundColor(); }
    void* interface_cast(QAccessible::InterfaceType type) override { return m_qt->interface_cast(type); }
    void virtual_hook(int id, void* data) override { m_qt->virtual_hook(id, data); }

private:
    QPointer<QQuickItem> m_item;
    QAccessibleInterface* m_qt;  // owned by QAccessible's cache
    QAccessible::Id m_qtId;
    QMetaObject::Connection m_enabledWatch;
};

QAccessibleInterface* quickItemFactory(const QString&, QObject* object)
{
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        return nullptr;
    }
    // Qt's interface comes from Qt Quick's own factory: asked while ours is out of the list, so
    // ours does not answer itself. Put back, ours is again the last installed and asked first.
    QAccessible::removeFactory(quickItemFactory);
    QAccessibleInterface* qtInterface = QAccessible::queryAccessibleInterface(object);
    QAccessible::installFactory(quickItemFactory);
    if (!qtInterface) {
        return nullptr;
    }
    return new DisabledAwareQuickItem(item, qtInterface);  // owned by QAccessible's cache
}

}  // namespace

void installQuickDisabledState()
{
    // Factories installed later are asked first; Qt Quick installs its own when it loads.
    QAccessible::removeFactory(quickItemFactory);
    QAccessible::installFactory(quickItemFactory);
}
