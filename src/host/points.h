// The shared point types, for code above the core that reaches them
// through the host layer: they live in base/points.h, where the core sees
// them too.
#pragma once

#include "base/points.h"
