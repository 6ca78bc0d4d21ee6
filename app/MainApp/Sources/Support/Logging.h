#pragma once

#include <QLoggingCategory>
#include <QString>

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

// Declares and defines the category "com.tallyhollow.<category>" behind the function `name`.
#define TALLYHOLLOW_DECLARE_LOG(name) Q_DECLARE_LOGGING_CATEGORY(name)
#define TALLYHOLLOW_LOG(name, category) Q_LOGGING_CATEGORY(name, "com.tallyhollow." category)

namespace logging {

// What a private value prints as: meeting text, names and secrets never reach a log.
inline constexpr std::string_view redacted = "<private>";

// A value for a log line that must not appear in it.
template <class T>
struct Private {
    const T& value;
};
template <class T>
Private(const T&) -> Private<T>;

// "event_name key=value key=value": snake_case event, then public or private fields.
class Line {
public:
    explicit Line(std::string_view event) : m_text(QString::fromUtf8(event.data(), qsizetype(event.size()))) {}

    Line& field(std::string_view key, const QString& value) { return append(key, value); }
    Line& field(std::string_view key, std::string_view value)
    {
        return append(key, QString::fromUtf8(value.data(), qsizetype(value.size())));
    }
    Line& field(std::string_view key, const char* value) { return field(key, std::string_view(value)); }
    Line& field(std::string_view key, const std::string& value) { return field(key, std::string_view(value)); }
    Line& field(std::string_view key, bool value) { return field(key, value ? "true" : "false"); }
    template <class N>
        requires(std::integral<N> || std::floating_point<N>) && (!std::same_as<N, bool>)
    Line& field(std::string_view key, N value)
    {
        char buffer[64];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);  // locale-independent
        return field(key, std::string_view(buffer, ec == std::errc{} ? std::size_t(end - buffer) : 0));
    }
    template <class T>
    Line& field(std::string_view key, Private<T>)
    {
        return field(key, redacted);
    }

    // A trailing sentence, after the fields (" — falling back to in-memory").
    Line& note(std::string_view text)
    {
        m_text += QLatin1Char(' ') + QString::fromUtf8(text.data(), qsizetype(text.size()));
        return *this;
    }

    const QString& text() const noexcept { return m_text; }
    operator QString() const { return m_text; }  // NOLINT: reads naturally in qCInfo() << Line(...)

private:
    Line& append(std::string_view key, const QString& value)
    {
        m_text += QLatin1Char(' ') + QString::fromUtf8(key.data(), qsizetype(key.size())) + QLatin1Char('=') + value;
        return *this;
    }

    QString m_text;
};

}  // namespace logging
