#pragma once

#include "Support/Logging.h"

TALLYHOLLOW_DECLARE_LOG(audioMixerLog)
