// The Windows platform layer as a program sees it: the framework's platform on Win32, Direct3D 11
// and DirectWrite, behind one function. Everything else of the layer (its state, windows, devices
// and test seams) is its own, in platform_internal.h and beside it.
#pragma once

#include <memory>

#include "vexa/error.h"
#include "vexa/platform.h"

namespace vexa::windows {

// Creates the platform with graphics: OLE, the Direct3D device set, the text system and the
// message-only window. Call once, on the thread that runs the message loop. A failure names the
// step that failed; nothing can run without the platform.
Result<std::unique_ptr<Platform>> create_platform();

}  // namespace vexa::windows
