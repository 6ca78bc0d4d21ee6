// Umbrella target of the speech package; the areas are linked through it.
#include "Vocalbrook.h"
