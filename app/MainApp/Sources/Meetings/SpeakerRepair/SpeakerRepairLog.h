#pragma once

#include <QLoggingCategory>

// Every part of speaker repair logs here.
Q_DECLARE_LOGGING_CATEGORY(speakerRepairLog)
