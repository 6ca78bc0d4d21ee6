#pragma once

#include <string>
#include <string_view>

// Splits arriving bytes into lines; a line may end in "\r\n". Lines are cut before decoding,
// so a character split across two reads stays whole. Only a line still incomplete is copied.
class LineBuffer {
public:
    // `onLine` returns whether to go on; once it says no, everything after is ignored.
    template <class OnLine>
    void append(std::string_view bytes, OnLine onLine)
    {
        if (m_stopped) {
            return;
        }
        if (!m_pending.empty()) {
            const std::size_t end = bytes.find('\n');
            if (end == std::string_view::npos) {
                m_pending.append(bytes);
                return;
            }
            m_pending.append(bytes.substr(0, end));
            bytes.remove_prefix(end + 1);
            const bool more = onLine(withoutReturn(m_pending));
            m_pending.clear();
            if (!more) {
                m_stopped = true;
                return;
            }
        }
        for (std::size_t end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
            const bool more = onLine(withoutReturn(bytes.substr(0, end)));
            bytes.remove_prefix(end + 1);
            if (!more) {
                m_stopped = true;
                return;
            }
        }
        m_pending.append(bytes);
    }

    // Hands over a last line that has no line feed; a reader that ignores such a line does not
    // call it.
    template <class OnLine>
    void finish(OnLine onLine)
    {
        if (!m_stopped && !m_pending.empty()) {
            onLine(withoutReturn(m_pending));
        }
        m_pending.clear();
        m_stopped = true;
    }

private:
    static std::string_view withoutReturn(std::string_view line)
    {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        return line;
    }

    std::string m_pending;
    bool m_stopped = false;
};
