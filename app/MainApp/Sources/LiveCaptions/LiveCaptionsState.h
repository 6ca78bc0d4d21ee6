#pragma once

#include <QObject>
#include <QTimer>
#include <QVariantList>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class LiveCaptionChannel { mic, app };

std::string_view rawValue(LiveCaptionChannel channel) noexcept;
std::optional<LiveCaptionChannel> liveCaptionChannel(std::string_view raw) noexcept;

// One finished caption line; a line is its own identity in lists.
struct LiveCaptionLine {
    LiveCaptionChannel channel = LiveCaptionChannel::mic;
    std::string text;
    std::string speaker;
    friend bool operator==(const LiveCaptionLine&, const LiveCaptionLine&) = default;

    // {"channel": …, "text": …, "speaker": …} in that order.
    nlohmann::ordered_json toJson() const;
    static std::expected<LiveCaptionLine, std::string> fromJson(const nlohmann::json& json);
};

// The card's heading for a backend label ("Parakeet EOU · EN", "Re-transcribe"): a sentence a
// person reads, not an engine's name. `languageName` gives the language of a code ("English").
std::string liveCaptionsTitle(const std::optional<std::string>& backend,
                              const std::function<std::string(const std::string& code)>& languageName);

// How visible the caption card is `elapsedSeconds` after the last caption event: whole for 2 s,
// then fading linearly to nothing at 4 s.
double liveCaptionFade(double elapsedSeconds) noexcept;

// What the captions show right now: each channel's unfinished text, the two newest finished
// lines and the backend in use. Everything disappears 5 s after the last caption event. GUI
// thread only; every property notifies only when its value changes.
class LiveCaptionsState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString micLabel READ micLabelText CONSTANT)
    Q_PROPERTY(QString appLabel READ appLabelText CONSTANT)
    Q_PROPERTY(QString hypothesisMic READ hypothesisMicText NOTIFY hypothesisMicChanged)
    Q_PROPERTY(QString hypothesisApp READ hypothesisAppText NOTIFY hypothesisAppChanged)
    Q_PROPERTY(QVariantList recentFinals READ recentFinalsList NOTIFY recentFinalsChanged)
    Q_PROPERTY(QString activeBackend READ activeBackendText NOTIFY activeBackendChanged)
    Q_PROPERTY(QString title READ titleText NOTIFY activeBackendChanged)
    // "Downloading the caption model… 42%" while one downloads; empty otherwise.
    Q_PROPERTY(QString modelStatus READ modelStatusText NOTIFY modelStatusChanged)
    Q_PROPERTY(bool hasContent READ hasContent NOTIFY hasContentChanged)
    Q_PROPERTY(int eventSerial READ eventSerial NOTIFY lastEventAtChanged)
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds autoClearDelay{5000};
    static constexpr std::size_t maximumFinals = 2;

    // `wakeDelay`: how long the auto-clear sleeps before it checks the clock (tests shorten it;
    // the check itself always asks for 5 s since the last event).
    LiveCaptionsState(std::string micLabel, std::string appLabel, Clock clock = &std::chrono::steady_clock::now,
                      std::chrono::milliseconds wakeDelay = autoClearDelay, QObject* parent = nullptr);

    void applyPartial(std::string text, LiveCaptionChannel channel);
    void applyFinalized(std::string text, LiveCaptionChannel channel, std::string speaker);
    void setActiveBackend(std::optional<std::string> backend);
    void clear();
    // The caption model's download: its fraction, or none when none runs.
    void setModelDownload(std::optional<double> fraction);
    // Raises `noticeRaised` the first time a notice is given, never again for the same text; while
    // the panel is not shown, once it shows.
    void tellOnce(const std::string& notice);
    void setPanelShown(bool shown);

    const std::string& micLabel() const noexcept { return m_micLabel; }
    const std::string& appLabel() const noexcept { return m_appLabel; }
    const std::string& hypothesisMic() const noexcept { return m_hypothesisMic; }
    const std::string& hypothesisApp() const noexcept { return m_hypothesisApp; }
    const std::vector<LiveCaptionLine>& recentFinals() const noexcept { return m_recentFinals; }
    // None: nothing shown since the last clear.
    std::optional<std::chrono::steady_clock::time_point> lastEventAt() const noexcept { return m_lastEventAt; }
    const std::optional<std::string>& activeBackend() const noexcept { return m_activeBackend; }
    bool hasContent() const noexcept;
    bool autoClearPending() const noexcept { return m_autoClear.isActive(); }

    // The card's opacity now, from the injected clock.
    Q_INVOKABLE double fadeOpacity() const;

    QString micLabelText() const;
    QString appLabelText() const;
    QString hypothesisMicText() const;
    QString hypothesisAppText() const;
    QVariantList recentFinalsList() const;
    QString activeBackendText() const;
    QString titleText() const;
    QString modelStatusText() const;
    int eventSerial() const noexcept { return m_eventSerial; }

Q_SIGNALS:
    void hypothesisMicChanged();
    void hypothesisAppChanged();
    void recentFinalsChanged();
    void lastEventAtChanged();
    void activeBackendChanged();
    void hasContentChanged();
    void modelStatusChanged();
    void noticeRaised(const QString& notice);

private:
    std::string& hypothesis(LiveCaptionChannel channel) noexcept;
    void setHypothesis(LiveCaptionChannel channel, std::string text);
    void setFinals(std::vector<LiveCaptionLine> finals);
    void setLastEventAt(std::optional<std::chrono::steady_clock::time_point> at);
    void scheduleAutoClear();
    void onAutoClearWake();
    void noteContentChange(bool before);

    const std::string m_micLabel;
    const std::string m_appLabel;
    std::string m_hypothesisMic;
    std::string m_hypothesisApp;
    std::vector<LiveCaptionLine> m_recentFinals;
    std::optional<std::chrono::steady_clock::time_point> m_lastEventAt;
    std::optional<std::string> m_activeBackend;
    std::optional<int> m_downloadPercent;
    std::vector<std::string> m_told;
    std::vector<std::string> m_held;  // told, not yet raised: the panel has not shown since
    bool m_panelShown = false;
    Clock m_clock;
    QTimer m_autoClear;
    int m_eventSerial = 0;
};
