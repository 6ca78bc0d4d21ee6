#pragma once

#include <QString>
#include <QtGlobal>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace audiotest {

inline std::vector<float> tone(double hz, std::size_t count, int rate, float amplitude = 0.5f, int channels = 1)
{
    std::vector<float> x(count * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * double(i) / rate));
        for (int c = 0; c < channels; ++c) x[i * std::size_t(channels) + std::size_t(c)] = v;
    }
    return x;
}

// The frequency with the most energy: a plain DFT scan in 1 Hz steps over [from, to].
inline double dominantFrequency(const std::vector<float>& x, int rate, double from, double to)
{
    double best = from;
    double bestPower = -1;
    const std::size_t n = std::min<std::size_t>(x.size(), 8000);
    for (double f = from; f <= to; f += 1.0) {
        double re = 0, im = 0;
        for (std::size_t t = 0; t < n; ++t) {
            re += x[t] * std::cos(2 * M_PI * f * double(t) / rate);
            im -= x[t] * std::sin(2 * M_PI * f * double(t) / rate);
        }
        if (re * re + im * im > bestPower) {
            bestPower = re * re + im * im;
            best = f;
        }
    }
    return best;
}

inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects this process's log lines of one category while it lives.
class LogCapture {
public:
    explicit LogCapture(const char* category) : m_category(category)
    {
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard guard(m_lock);
        return m_lines;
    }

private:
    static LogCapture*& current()
    {
        static LogCapture* active = nullptr;
        return active;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        LogCapture* self = current();
        if (!self || !context.category || std::string(context.category) != self->m_category) return;
        std::lock_guard guard(self->m_lock);
        self->m_lines.push_back(message.toStdString());
    }

    std::string m_category;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

}  // namespace audiotest
