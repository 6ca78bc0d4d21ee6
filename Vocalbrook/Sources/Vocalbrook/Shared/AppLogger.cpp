#include "AppLogger.h"
