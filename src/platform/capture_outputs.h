// The part of run_and_capture that each system does its own way; not for callers outside the platform layer.
#pragma once

#include "base/error.h"
#include "platform/process.h"

namespace orvane::platform {

// Reads the child's standard output and standard error to their ends at the same time, into `run`'s two
// buffers: a child that fills one pipe while we wait on the other would otherwise never end. Fails with the
// system's error text; the child is killed when the reading can't even start.
Result<void> read_both_outputs(ChildProcess& child, PipeReader& out, PipeReader& err, CapturedRun& run);

}  // namespace orvane::platform
