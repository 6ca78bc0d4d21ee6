#pragma once

#include "Pipeline/Queue/PipelineQueueServices.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

// Keeps the session from idling into sleep while a meeting is written up: a logind "idle"
// inhibitor lock, held for as long as the token lives. Without logind the token holds nothing.
class LogindInhibitor {
public:
    static constexpr const char* reason = "Writing up a meeting";

    explicit LogindInhibitor(QDBusConnection bus = QDBusConnection::systemBus());

    // Never blocks: the lock arrives with logind's answer, and a token dropped before that
    // releases the lock as soon as it comes.
    std::unique_ptr<ProcessingActivityToken> begin() const;

private:
    QDBusConnection m_bus;
};
