#pragma once

#include "Support/Logging.h"

// Category "com.tallyhollow.vault": custody, envelopes and set-aside archives.
TALLYHOLLOW_DECLARE_LOG(vaultLog)
