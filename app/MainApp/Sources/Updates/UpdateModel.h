#pragma once

#include "Updates/UpdateState.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// Everything the interface shows about updates: what the checker reported, whether a recording
// runs (an offer then waits), the last check, the automatic switch and the version the user hid.
// Main thread; every setter notifies only on a change.
class UpdateModel : public QObject {
    Q_OBJECT
public:
    using TimePoint = std::chrono::system_clock::time_point;
    // Where the hidden version is kept ("hiddenUpdateVersion").
    struct HiddenVersionStore {
        std::function<std::optional<std::string>()> read;
        std::function<void(const std::string&)> write;
    };

    explicit UpdateModel(HiddenVersionStore store, QObject* parent = nullptr);

    const UpdateState& reported() const noexcept { return m_reported; }
    void setReported(UpdateState state);
    bool isRecording() const noexcept { return m_recording; }
    void setRecording(bool recording);
    std::optional<TimePoint> lastChecked() const noexcept { return m_lastChecked; }
    void setLastChecked(std::optional<TimePoint> when);
    bool automaticChecks() const noexcept { return m_automaticChecks; }
    void setAutomaticChecks(bool on);

    // What the user sees: an offer or a staged update waits ("held") while a recording runs.
    UpdateState state() const;
    bool isHiddenForThisVersion() const;
    void hidePendingVersion();

Q_SIGNALS:
    void changed();

private:
    HiddenVersionStore m_store;
    UpdateState m_reported;
    bool m_recording = false;
    std::optional<TimePoint> m_lastChecked;
    bool m_automaticChecks = true;
    std::optional<std::string> m_hiddenVersion;
};
