#include "LiveCaptions/LiveCaptionsState.h"

#include <QLocale>

#include <utility>

#include <nlohmann/json.hpp>

#include <QVariantMap>

#include <algorithm>

std::string_view rawValue(LiveCaptionChannel channel) noexcept
{
    return channel == LiveCaptionChannel::app ? "app" : "mic";
}

std::optional<LiveCaptionChannel> liveCaptionChannel(std::string_view raw) noexcept
{
    if (raw == "mic") return LiveCaptionChannel::mic;
    if (raw == "app") return LiveCaptionChannel::app;
    return std::nullopt;
}

nlohmann::ordered_json LiveCaptionLine::toJson() const
{
    nlohmann::ordered_json json;
    json["channel"] = std::string(rawValue(channel));
    json["text"] = text;
    json["speaker"] = speaker;
    return json;
}

std::expected<LiveCaptionLine, std::string> LiveCaptionLine::fromJson(const nlohmann::json& json)
{
    if (!json.is_object()) return std::unexpected(std::string("a caption line is an object"));
    for (const char* key : {"channel", "text", "speaker"}) {
        const auto found = json.find(key);
        if (found == json.end()) return std::unexpected("the caption line has no \"" + std::string(key) + "\"");
        if (!found->is_string()) return std::unexpected("the caption line's \"" + std::string(key) + "\" is not text");
    }
    const auto channel = liveCaptionChannel(json["channel"].get<std::string>());
    if (!channel) return std::unexpected(std::string("the caption line's channel is neither \"mic\" nor \"app\""));
    return LiveCaptionLine{*channel, json["text"].get<std::string>(), json["speaker"].get<std::string>()};
}

double liveCaptionFade(double elapsedSeconds) noexcept
{
    if (elapsedSeconds < 2.0) return 1.0;
    if (elapsedSeconds >= 4.0) return 0.0;
    return std::max(0.0, 1.0 - (elapsedSeconds - 2.0) * 0.5);
}

LiveCaptionsState::LiveCaptionsState(std::string micLabel, std::string appLabel, Clock clock,
                                     std::chrono::milliseconds wakeDelay, QObject* parent)
    : QObject(parent)
    , m_micLabel(std::move(micLabel))
    , m_appLabel(std::move(appLabel))
    , m_clock(std::move(clock))
{
    m_autoClear.setSingleShot(true);
    m_autoClear.setInterval(wakeDelay);
    connect(&m_autoClear, &QTimer::timeout, this, &LiveCaptionsState::onAutoClearWake);
}

bool LiveCaptionsState::hasContent() const noexcept
{
    return !m_hypothesisMic.empty() || !m_hypothesisApp.empty() || !m_recentFinals.empty();
}

std::string& LiveCaptionsState::hypothesis(LiveCaptionChannel channel) noexcept
{
    return channel == LiveCaptionChannel::app ? m_hypothesisApp : m_hypothesisMic;
}

void LiveCaptionsState::noteContentChange(bool before)
{
    if (before != hasContent()) Q_EMIT hasContentChanged();
}

void LiveCaptionsState::setHypothesis(LiveCaptionChannel channel, std::string text)
{
    std::string& field = hypothesis(channel);
    if (field == text) return;
    field = std::move(text);
    if (channel == LiveCaptionChannel::app) Q_EMIT hypothesisAppChanged();
    else Q_EMIT hypothesisMicChanged();
}

void LiveCaptionsState::setFinals(std::vector<LiveCaptionLine> finals)
{
    if (finals == m_recentFinals) return;
    m_recentFinals = std::move(finals);
    Q_EMIT recentFinalsChanged();
}

void LiveCaptionsState::setLastEventAt(std::optional<std::chrono::steady_clock::time_point> at)
{
    if (at == m_lastEventAt) return;
    m_lastEventAt = at;
    ++m_eventSerial;
    Q_EMIT lastEventAtChanged();
}

void LiveCaptionsState::applyPartial(std::string text, LiveCaptionChannel channel)
{
    const bool before = hasContent();
    setHypothesis(channel, std::move(text));
    noteContentChange(before);
    setLastEventAt(m_clock());
    scheduleAutoClear();
}

void LiveCaptionsState::applyFinalized(std::string text, LiveCaptionChannel channel, std::string speaker)
{
    // One content change for the whole step: emptying the hypothesis before the line lands must
    // not flash an empty card.
    const bool before = hasContent();
    setHypothesis(channel, {});
    std::vector<LiveCaptionLine> finals = m_recentFinals;
    finals.push_back(LiveCaptionLine{channel, std::move(text), std::move(speaker)});
    if (finals.size() > maximumFinals) finals.erase(finals.begin(), finals.end() - std::ptrdiff_t(maximumFinals));
    setFinals(std::move(finals));
    noteContentChange(before);
    setLastEventAt(m_clock());
    scheduleAutoClear();
}

void LiveCaptionsState::setActiveBackend(std::optional<std::string> backend)
{
    if (backend == m_activeBackend) return;
    m_activeBackend = std::move(backend);
    Q_EMIT activeBackendChanged();
}

void LiveCaptionsState::clear()
{
    m_autoClear.stop();
    const bool before = hasContent();
    setHypothesis(LiveCaptionChannel::mic, {});
    setHypothesis(LiveCaptionChannel::app, {});
    setFinals({});
    noteContentChange(before);
    setLastEventAt(std::nullopt);
}

void LiveCaptionsState::scheduleAutoClear()
{
    m_autoClear.start();  // restarting replaces the pending wake-up
}

void LiveCaptionsState::onAutoClearWake()
{
    if (!m_lastEventAt) return;
    if (m_clock() - *m_lastEventAt >= autoClearDelay) clear();
}

double LiveCaptionsState::fadeOpacity() const
{
    if (!m_lastEventAt) return 1.0;
    const std::chrono::duration<double> elapsed = m_clock() - *m_lastEventAt;
    return liveCaptionFade(elapsed.count());
}

namespace {
QString qText(const std::string& text)
{
    return QString::fromStdString(text);
}
}  // namespace

QString LiveCaptionsState::micLabelText() const { return qText(m_micLabel); }
QString LiveCaptionsState::appLabelText() const { return qText(m_appLabel); }
QString LiveCaptionsState::hypothesisMicText() const { return qText(m_hypothesisMic); }
QString LiveCaptionsState::hypothesisAppText() const { return qText(m_hypothesisApp); }
QString LiveCaptionsState::activeBackendText() const { return m_activeBackend ? qText(*m_activeBackend) : QString(); }

void LiveCaptionsState::setModelDownload(std::optional<double> fraction)
{
    const std::optional<int> percent =
        fraction ? std::optional(int(std::clamp(*fraction, 0.0, 1.0) * 100.0)) : std::nullopt;
    if (percent == m_downloadPercent) return;
    m_downloadPercent = percent;
    Q_EMIT modelStatusChanged();
}

QString LiveCaptionsState::modelStatusText() const
{
    return m_downloadPercent ? QStringLiteral("Downloading the caption model\u2026 %1%").arg(*m_downloadPercent) : QString();
}

void LiveCaptionsState::tellOnce(const std::string& notice)
{
    if (notice.empty() || std::ranges::find(m_told, notice) != m_told.end()) return;
    m_told.push_back(notice);
    // Given at start-up, a notice would be gone long before anyone looks for captions: it waits
    // for the panel, which shows when a recording starts.
    if (!m_panelShown) {
        m_held.push_back(notice);
        return;
    }
    Q_EMIT noticeRaised(qText(notice));
}

void LiveCaptionsState::setPanelShown(bool shown)
{
    m_panelShown = shown;
    if (!shown) return;
    for (const std::string& notice : std::exchange(m_held, {})) Q_EMIT noticeRaised(qText(notice));
}

QString LiveCaptionsState::titleText() const
{
    return qText(liveCaptionsTitle(m_activeBackend, [](const std::string& code) {
        const QLocale locale(QString::fromStdString(code));
        return locale.language() == QLocale::C ? code : QLocale::languageToString(locale.language()).toStdString();
    }));
}

std::string liveCaptionsTitle(const std::optional<std::string>& backend,
                              const std::function<std::string(const std::string& code)>& languageName)
{
    if (!backend || backend->empty()) return {};
    // The label is the backend's name, then " · " and the language code when there is one.
    static constexpr std::string_view dot = " \u00b7 ";
    const auto cut = backend->find(dot);
    const std::string name = backend->substr(0, cut);
    const std::string inLanguage =
        cut == std::string::npos ? std::string() : " in " + languageName(backend->substr(cut + dot.size()));
    if (name == "Re-transcribe") return "Live captions" + inLanguage + ", updated every few seconds";
    return "Live captions" + inLanguage;
}

QVariantList LiveCaptionsState::recentFinalsList() const
{
    QVariantList lines;
    for (const LiveCaptionLine& line : m_recentFinals) {
        lines.append(QVariantMap{{QStringLiteral("channel"), qText(std::string(rawValue(line.channel)))},
                                 {QStringLiteral("text"), qText(line.text)},
                                 {QStringLiteral("speaker"), qText(line.speaker)}});
    }
    return lines;
}
