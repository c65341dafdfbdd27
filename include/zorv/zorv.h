// The SDK's public interface: include this one header.
#pragma once

#include "zorv/frames.h"
#include "zorv/tof.h"
#include "zorv/tof_manager.h"
#include "zorv/types.h"
