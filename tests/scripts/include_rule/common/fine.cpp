// Fixture: an include the rule allows.
#include "common/platform/ticks.h"
