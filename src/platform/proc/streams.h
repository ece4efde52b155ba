// The standard streams at the two ends of a run. A command whose output is its result has failed
// when standard output could not take it, and the end of the run says so, as the GNU tools do:
// the output is checked once, when the exit path flushes it (exit.h: TerminateNow).
#pragma once

namespace vyx::platform::proc {

// First thing in main, before anything opens a file: a standard descriptor (0, 1 or 2) the process
// was started without is opened on /dev/null in the direction that fails (standard input for
// writing, the outputs for reading). So no file opened later takes its number and receives what
// was meant for standard output, and a write to a closed standard output fails (EBADF) as it would
// have.
void HoldStandardDescriptors();

// Flushes standard output (the C++ stream and the C one) and returns the status the process ends
// with. When standard output could not take everything written to it during the run or now (a
// full device, a closed descriptor, an error the file system reports when it is closed), it
// writes "<program>: write error: standard output: <reason>" on standard error and returns 1 for a
// status of 0 (another status stays). A broken pipe says nothing: the process ends as SIGPIPE's
// default action ends it (as a write meeting it mid-run does), or with status 1 when the process
// was started with SIGPIPE ignored.
int FinishStandardOutput(int status);

}  // namespace vyx::platform::proc
