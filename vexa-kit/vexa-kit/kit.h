// The widget kit in one include, and its start-up: `init` installs the global theme.
#pragma once

#include "vexa-kit/button.h"
#include "vexa-kit/icons.h"
#include "vexa-kit/input.h"
#include "vexa-kit/root.h"
#include "vexa-kit/scroll.h"
#include "vexa-kit/theme.h"

namespace vexa::kit {

// Installs the kit's global theme (light, built-in configurations) when there is none yet.
void init(App& app);

}  // namespace vexa::kit
