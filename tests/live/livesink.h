// The recording sink of the live player tests is the shared live host.
#pragma once

#include "support/livehost.h"

namespace livetest {

using CRecordingPlayerSink = mxtest::CLiveHost;

}  // namespace livetest
