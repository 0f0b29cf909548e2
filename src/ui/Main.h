#pragma once
// Unit Main: the main window TfmMain, its handlers, the update command and the program's entry.

#include "variants/VariantConfig.h"

namespace brenvo {

// Runs one program over its variant record: the application, the main window, the event loop.
// An exception that escapes is shown to the user; the result is always 0.
int RunProgram(int argc, char** argv, const VariantConfig& variant);

}  // namespace brenvo
