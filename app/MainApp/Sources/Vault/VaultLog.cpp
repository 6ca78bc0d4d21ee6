#include "Vault/VaultLog.h"

TALLYHOLLOW_LOG(vaultLog, "vault")
