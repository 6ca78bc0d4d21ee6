#include "AudioTapLog.h"
