#include "Settings/UI/AssistantAppIcon.h"

#include "Settings/LanguageModels/DesktopEntryIcon.h"
#include "Support/WorkerThreads.h"

#include <QPainter>
#include <QPointer>
#include <QQuickWindow>
#include <QStandardPaths>

#include <algorithm>

AssistantAppIcon::AssistantAppIcon(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(28, 28);
    setAntialiasing(true);
}

void AssistantAppIcon::setEntry(const QString& entry)
{
    if (entry == m_entry) return;
    m_entry = entry;
    Q_EMIT entryChanged();
    m_icon = QIcon();
    m_settled = entry.isEmpty();
    ++m_generation;
    Q_EMIT lookedUp();
    update();
    if (!entry.isEmpty()) lookUp(entry, m_generation);
}

QCoro::Task<> AssistantAppIcon::lookUp(QString entry, std::uint64_t generation)
{
    QPointer<AssistantAppIcon> self(this);
    std::vector<std::filesystem::path> dataDirs;
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        dataDirs.emplace_back(dir.toStdString());
    }
    // A named future: GCC 12 destroys a lambda made inside the co_await expression twice.
    auto reading = runOnWorker(
        [path = std::filesystem::path(entry.toStdString()), dataDirs] { return DesktopEntryIcon::find(path, dataDirs); });
    const auto found = co_await reading;
    if (!self || generation != m_generation) co_return;
    if (found) {
        const QString name = QString::fromStdString(found->name);
        if (!std::filesystem::path(found->name).is_absolute() && QIcon::hasThemeIcon(name)) {
            m_icon = QIcon::fromTheme(name);
        } else if (found->file) {
            m_icon = QIcon(QString::fromStdString(*found->file));
        }
    }
    m_settled = true;
    Q_EMIT lookedUp();
    update();
}

void AssistantAppIcon::paint(QPainter* painter)
{
    const int side = int(std::min(width(), height()));
    if (m_icon.isNull() || side <= 0) return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QPixmap pixmap = m_icon.pixmap(QSize(side, side), ratio);
    if (pixmap.isNull()) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // An icon smaller than asked is scaled up to fill the frame.
    const QRectF frame((width() - side) / 2, (height() - side) / 2, side, side);
    painter->drawPixmap(frame, pixmap, QRectF(pixmap.rect()));
}
