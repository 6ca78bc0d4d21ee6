#pragma once

#include "Settings/Window/SettingsHighlight.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>

#include <functional>
#include <vector>

class SettingsHighlightHost;

// The mark a pane puts on a row or a section that a deep link can ring:
//   SettingsAnchorMark.anchor: "batteryRule"; SettingsAnchorMark.card: true
// A row mark is what the host scrolls to and focuses; a card only widens the ring.
class SettingsAnchorMark : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString anchor READ anchor WRITE setAnchor NOTIFY markChanged)
    Q_PROPERTY(bool card READ card WRITE setCard NOTIFY markChanged)
    Q_PROPERTY(bool applies READ applies WRITE setApplies NOTIFY markChanged)
public:
    explicit SettingsAnchorMark(QObject* attachee);
    ~SettingsAnchorMark() override;

    static SettingsAnchorMark* qmlAttachedProperties(QObject* object);

    QString anchor() const { return m_anchor; }
    void setAnchor(const QString& anchor);
    bool card() const noexcept { return m_card; }
    void setCard(bool card);
    bool applies() const noexcept { return m_applies; }
    void setApplies(bool applies);

    QQuickItem* item() const { return m_item.data(); }
    std::optional<SettingsAnchor> parsedAnchor() const;
    SettingsAnchorStyle style() const { return m_card ? SettingsAnchorStyle::card : SettingsAnchorStyle::row; }

Q_SIGNALS:
    void markChanged();

private:
    void attach();

    QPointer<QQuickItem> m_item;
    QPointer<SettingsHighlightHost> m_host;
    QString m_anchor;
    bool m_card = false;
    bool m_applies = true;
};

// The Settings window's detail column: holds the pane, scrolls a ringed row into the middle
// and draws the ring. The pane's Flickable is given as `flickable`; the ring is drawn in its
// content, so it scrolls with the row.
class SettingsHighlightHost : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QQuickItem* flickable READ flickable WRITE setFlickable NOTIFY flickableChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY ringChanged)
    Q_PROPERTY(QString ringAnchor READ ringAnchor NOTIFY ringChanged)
    Q_PROPERTY(bool ringVisible READ ringVisible NOTIFY ringChanged)
    Q_PROPERTY(bool ringArmed READ ringArmed NOTIFY ringChanged)
    Q_PROPERTY(QRectF ringRect READ ringRect NOTIFY ringChanged)
    Q_PROPERTY(double ringRadius READ ringRadius NOTIFY ringChanged)
public:
    using Clock = std::function<SettingsHighlight::Time()>;

    explicit SettingsHighlightHost(QQuickItem* parent = nullptr);
    ~SettingsHighlightHost() override;

    QQuickItem* flickable() const { return m_flickable.data(); }
    void setFlickable(QQuickItem* flickable);
    bool reduceMotion() const noexcept { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    QString phase() const;
    QString ringAnchor() const;
    bool ringVisible() const { return m_ring.has_value(); }
    bool ringArmed() const { return m_highlight.state().phase == SettingsHighlightState::Phase::armed; }
    QRectF ringRect() const;
    double ringRadius() const { return m_ring ? m_ring->radius : 0; }
    const SettingsHighlightState& state() const { return m_highlight.state(); }

    // Tests drive the phases on a clock of their own, calling advance() as it moves.
    void setClock(Clock clock);

    // A request taken for the shown tab; "" for one without an anchor.
    Q_INVOKABLE void arrive(const QString& anchor);
    Q_INVOKABLE void tap();
    Q_INVOKABLE void tabChanged();
    // Takes the run's steps that are due now.
    Q_INVOKABLE void advance();
    void addMark(SettingsAnchorMark* mark);
    void removeMark(SettingsAnchorMark* mark);

public Q_SLOTS:
    // Marks moved (layout, a row shown or hidden): the ring follows.
    void updateRing();

Q_SIGNALS:
    void flickableChanged();
    void reduceMotionChanged();
    void ringChanged();
    // The view moves the flickable's contentY there, animated unless reduce motion is on.
    void scrollRequested(double contentY, bool animated);

protected:
    // A press anywhere in the pane ends the ring and goes on to the control under it.
    bool childMouseEventFilter(QQuickItem* item, QEvent* event) override;

private:
    void startRun(SettingsAnchor anchor);
    void schedule();
    QQuickItem* contentItem() const;
    SettingsAnchorMark* rowMark(SettingsAnchor anchor) const;

    SettingsHighlight m_highlight;
    Clock m_clock;
    QTimer m_timer;
    QPointer<QQuickItem> m_flickable;
    bool m_reduceMotion = false;
    std::vector<QPointer<SettingsAnchorMark>> m_marks;
    std::optional<SettingsRingFrame> m_ring;
    std::uint64_t m_arrivals = 0;
};

QML_DECLARE_TYPEINFO(SettingsAnchorMark, QML_HAS_ATTACHED_PROPERTIES)
