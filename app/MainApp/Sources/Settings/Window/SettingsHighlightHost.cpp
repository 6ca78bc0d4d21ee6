#include "Settings/Window/SettingsHighlightHost.h"

#include <QQmlEngine>
#include <QTimer>

#include <algorithm>

// --- Marks -----------------------------------------------------------------------------------

SettingsAnchorMark::SettingsAnchorMark(QObject* attachee)
    : QObject(attachee)
    , m_item(qobject_cast<QQuickItem*>(attachee))
{
    if (m_item) {
        // The item has no parent yet while QML sets its properties; look for the host once it does.
        connect(m_item, &QQuickItem::parentChanged, this, &SettingsAnchorMark::attach);
        for (auto signal : {&QQuickItem::visibleChanged, &QQuickItem::heightChanged, &QQuickItem::widthChanged}) {
            connect(m_item, signal, this, [this] {
                if (m_host) {
                    m_host->updateRing();
                }
            });
        }
        QTimer::singleShot(0, this, &SettingsAnchorMark::attach);
    }
}

SettingsAnchorMark::~SettingsAnchorMark()
{
    if (m_host) {
        m_host->removeMark(this);
    }
}

SettingsAnchorMark* SettingsAnchorMark::qmlAttachedProperties(QObject* object)
{
    return new SettingsAnchorMark(object);  // owned by `object`, as Qt's attached objects are
}

void SettingsAnchorMark::setAnchor(const QString& anchor)
{
    if (anchor == m_anchor) {
        return;
    }
    m_anchor = anchor;
    Q_EMIT markChanged();
    attach();
}

void SettingsAnchorMark::setCard(bool card)
{
    if (card == m_card) {
        return;
    }
    m_card = card;
    Q_EMIT markChanged();
}

void SettingsAnchorMark::setApplies(bool applies)
{
    if (applies == m_applies) {
        return;
    }
    m_applies = applies;
    Q_EMIT markChanged();
}

std::optional<SettingsAnchor> SettingsAnchorMark::parsedAnchor() const
{
    if (!m_applies) {
        return std::nullopt;  // an unmarked option: no identity, no bounds
    }
    return settingsAnchor(m_anchor.toStdString());
}

void SettingsAnchorMark::attach()
{
    SettingsHighlightHost* found = nullptr;
    for (QQuickItem* up = m_item ? m_item->parentItem() : nullptr; up && !found; up = up->parentItem()) {
        found = qobject_cast<SettingsHighlightHost*>(up);
    }
    if (found == m_host) {
        return;
    }
    if (m_host) {
        m_host->removeMark(this);
    }
    m_host = found;
    if (m_host) {
        m_host->addMark(this);
    }
}

// --- Host ------------------------------------------------------------------------------------

SettingsHighlightHost::SettingsHighlightHost(QQuickItem* parent)
    : QQuickItem(parent)
    , m_clock([] { return std::chrono::steady_clock::now(); })
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SettingsHighlightHost::advance);
    setFiltersChildMouseEvents(true);
}

bool SettingsHighlightHost::childMouseEventFilter(QQuickItem*, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin) {
        tap();
    }
    return false;
}

SettingsHighlightHost::~SettingsHighlightHost() = default;

void SettingsHighlightHost::setFlickable(QQuickItem* flickable)
{
    if (flickable == m_flickable) {
        return;
    }
    if (m_flickable) {
        disconnect(m_flickable, nullptr, this, nullptr);
    }
    m_flickable = flickable;
    if (m_flickable) {
        // Rows shown or hidden above a ringed one move it.
        connect(m_flickable, SIGNAL(contentHeightChanged()), this, SLOT(updateRing()));
    }
    Q_EMIT flickableChanged();
    updateRing();
}

void SettingsHighlightHost::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion) {
        return;
    }
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged();
}

QString SettingsHighlightHost::phase() const
{
    switch (m_highlight.state().phase) {
    case SettingsHighlightState::Phase::idle:
        return QStringLiteral("idle");
    case SettingsHighlightState::Phase::armed:
        return QStringLiteral("armed");
    case SettingsHighlightState::Phase::fading:
        return QStringLiteral("fading");
    }
    return {};
}

QString SettingsHighlightHost::ringAnchor() const
{
    const auto& anchor = m_highlight.state().anchor;
    if (!anchor) {
        return {};
    }
    const auto raw = rawValue(*anchor);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

QRectF SettingsHighlightHost::ringRect() const
{
    if (!m_ring) {
        return {};
    }
    return {m_ring->rect.x, m_ring->rect.y, m_ring->rect.width, m_ring->rect.height};
}

void SettingsHighlightHost::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void SettingsHighlightHost::arrive(const QString& anchor)
{
    ++m_arrivals;
    const auto parsed = settingsAnchor(anchor.toStdString());
    if (!parsed) {
        m_highlight.arrive(std::nullopt, m_clock());  // ends the run; the ring stays until a tap or tab change
        m_timer.stop();
        return;
    }
    // Yield once, so the layout of a pane that was just selected runs before the scroll.
    const std::uint64_t arrival = m_arrivals;
    QTimer::singleShot(0, this, [this, arrival, anchor = *parsed] {
        if (arrival == m_arrivals) {
            startRun(anchor);
        }
    });
}

namespace {

// Lays out the item's ancestors from the outside in, so a pane built a moment ago has its
// rows where they will be drawn before we measure them.
void polishAncestors(QQuickItem* item, QQuickItem* top)
{
    std::vector<QQuickItem*> chain;
    for (QQuickItem* up = item; up && up != top; up = up->parentItem()) {
        chain.push_back(up);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        (*it)->ensurePolished();
    }
}

}  // namespace

void SettingsHighlightHost::startRun(SettingsAnchor anchor)
{
    for (const auto& mark : m_marks) {
        if (mark && mark->item() && mark->parsedAnchor() == anchor) {
            polishAncestors(mark->item(), this);
        }
    }
    SettingsAnchorMark* row = rowMark(anchor);
    QQuickItem* content = contentItem();
    if (row && row->item() && content && m_flickable) {
        const QPointF centre = row->item()->mapToItem(content, QPointF(0, row->item()->height() / 2));
        const double viewHeight = m_flickable->height();
        const double contentHeight = m_flickable->property("contentHeight").toDouble();
        const double target = std::clamp(centre.y() - viewHeight / 2, 0.0, std::max(0.0, contentHeight - viewHeight));
        Q_EMIT scrollRequested(target, !m_reduceMotion);
    }
    const bool wasArmed = m_highlight.state() == SettingsHighlightState::armed(anchor);
    m_highlight.arrive(anchor, m_clock());
    if (row && row->item() && !wasArmed) {
        row->item()->forceActiveFocus(Qt::OtherFocusReason);  // once per arming, not on every redraw
    }
    updateRing();
    Q_EMIT ringChanged();
    schedule();
}

void SettingsHighlightHost::tap()
{
    if (m_highlight.state().phase == SettingsHighlightState::Phase::idle) {
        return;
    }
    m_highlight.tap();
    updateRing();
    Q_EMIT ringChanged();
}

void SettingsHighlightHost::tabChanged()
{
    ++m_arrivals;  // a ring of the old tab never starts on the new one
    if (m_highlight.state().phase == SettingsHighlightState::Phase::idle) {
        return;
    }
    m_highlight.tabChanged();
    updateRing();
    Q_EMIT ringChanged();
}

void SettingsHighlightHost::advance()
{
    const SettingsHighlightState before = m_highlight.state();
    m_highlight.advance(m_clock());
    if (!(before == m_highlight.state())) {
        updateRing();
        Q_EMIT ringChanged();
    }
    schedule();
}

void SettingsHighlightHost::schedule()
{
    const auto deadline = m_highlight.nextDeadline();
    if (!deadline) {
        m_timer.stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - m_clock());
    m_timer.start(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
}

QQuickItem* SettingsHighlightHost::contentItem() const
{
    if (!m_flickable) {
        return nullptr;
    }
    return m_flickable->property("contentItem").value<QQuickItem*>();
}

SettingsAnchorMark* SettingsHighlightHost::rowMark(SettingsAnchor anchor) const
{
    SettingsAnchorMark* card = nullptr;
    for (const auto& mark : m_marks) {
        if (!mark || mark->parsedAnchor() != anchor || !mark->item() || !mark->item()->isVisible()) {
            continue;
        }
        if (mark->style() == SettingsAnchorStyle::row) {
            return mark.data();
        }
        card = card ? card : mark.data();
    }
    return card;  // a section whose rows are not ours to mark is scrolled to as a whole
}

void SettingsHighlightHost::updateRing()
{
    std::optional<SettingsRingFrame> next;
    QQuickItem* content = contentItem();
    const auto& state = m_highlight.state();
    if (content && state.anchor && state.phase != SettingsHighlightState::Phase::idle) {
        std::map<SettingsAnchor, SettingsAnchorBounds> bounds;
        for (const auto& mark : m_marks) {
            const auto anchor = mark ? mark->parsedAnchor() : std::nullopt;
            if (!anchor || !mark->item() || !mark->item()->isVisible()) {
                continue;
            }
            const QRectF rect = mark->item()->mapRectToItem(content, QRectF(0, 0, mark->item()->width(), mark->item()->height()));
            bounds[*anchor].add({rect.x(), rect.y(), rect.width(), rect.height()}, mark->style());
        }
        next = SettingsRing::frame(state, bounds);
    }
    if (next == m_ring) {
        return;
    }
    m_ring = next;
    Q_EMIT ringChanged();
}

void SettingsHighlightHost::addMark(SettingsAnchorMark* mark)
{
    m_marks.emplace_back(mark);
    updateRing();
}

void SettingsHighlightHost::removeMark(SettingsAnchorMark* mark)
{
    std::erase_if(m_marks, [mark](const QPointer<SettingsAnchorMark>& held) { return !held || held == mark; });
    updateRing();
}
