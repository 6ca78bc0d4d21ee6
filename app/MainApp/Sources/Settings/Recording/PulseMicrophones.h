#pragma once

#include "Settings/Recording/RecordingSettingsModels.h"

// The sound server's capture sources as microphones: monitors of outputs are left out, the
// source name is the identifier that recordings store. Blocking; call it off the GUI thread.
// Empty when the sound server cannot be reached.
std::vector<AudioSettingsModel::Microphone> pulseMicrophones();
