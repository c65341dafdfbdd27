// The receiver programs strevo2 (type-2 cameras) and strevo (every other camera): each main
// is one call of ReceiverMain with its generation.
//
// Command line: address port block-name parent-pid [config-number]. The program opens the
// library's frame exchange block, reads the camera's settings, starts the stream and writes
// every picture into the slot ring until the library asks it to stop or ends. It never
// returns: every way out ends the process with exit code 0.
#pragma once

#include "camera_types.h"

namespace zorv::receiver {

[[noreturn]] void ReceiverMain(Generation generation, int argc, char** argv);

}  // namespace zorv::receiver
