#pragma once

#include "Support/Logging.h"

// "com.tallyhollow.DualSourceRecorder": the recorder, its build step and crash recovery.
TALLYHOLLOW_DECLARE_LOG(dualSourceRecorderLog)
