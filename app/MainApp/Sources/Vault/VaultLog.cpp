#include "VaultLog.h"

TALLYHOLLOW_LOG(vaultLog, "vault")
