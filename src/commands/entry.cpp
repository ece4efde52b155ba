#include "commands/entry.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "commands/execute.h"
#include "common/logger.h"
#include "pkg/context/context.h"
#include "platform/crashreport/crashreport.h"
#include "platform/crashreport/terminate.h"
#include "platform/proc/exit.h"
#include "platform/proc/streams.h"
#include "platform/signals/signals.h"
#include "version/settings.h"

namespace vyx::commands {

void Main(std::vector<std::string> args, const EntrySeam& seam) {
  // Before anything opens a file: a standard output the process was started without stays one
  // that fails every write, rather than the number of the first file opened.
  platform::proc::HoldStandardDescriptors();
  // Before any thread exists: the interrupts go to the signal task (held until it subscribes),
  // every other signal that ends the tool (the terminal closed, a quit, a broken pipe) through the
  // exit path.
  platform::signals::Install(platform::signals::Interrupts::kSubscribers);
  if (seam.SignalsTaken) seam.SignalsTaken();

  // The crash-report client.
  auto [client, init_err] = platform::crashreport::Client::New(
      {.url = version::CrashReportURL(),
       .release = version::BuildVersion(),
       .tags = {{"os", platform::crashreport::BuildOS()},
                {"arch", platform::crashreport::BuildArch()},
                {"type", version::BuildType()}},
       .attach_stacktrace = true});
  platform::crashreport::SetGlobal(client);
  if (init_err) {
    common::Logger(std::cerr, common::Logger::Format::Json).AddHook(std::make_shared<common::TimeHook>())
        .Debug().Err(init_err).Msg("sentry.Init");
  }

  // The execution context; it lives until the process ends.
  pkg::context::ExecutionContext* ec =
      pkg::context::ExecutionContext::New(std::move(args), std::cout, std::cerr, std::cin).release();

  // The signal task.
  std::thread(handleInterrupt, platform::signals::Subscribe(), ec).detach();

  // Crash recovery: an exception that escapes (on any thread) ends in panicRecoverer.
  platform::crashreport::InstallCrashHandler(
      [ec](const platform::crashreport::Crash& c) { panicRecoverer(ec, c.message, c.stack_trace); });

  // The crash-record watcher.
  std::thread(watchPanicChannel, ec).detach();

  // Run.
  Error err = Execute(ec);
  if (err) {
    ec->Logger.Error().Msg(common::TextOf(err));
    ec->Cancel();
    ec->Context->Wait();
    if (ec->Spinner) ec->Spinner->Stop();
    platform::proc::Terminate(1);
  }
  ec->Cancel();
  ec->Context->Wait();
  client->Flush(std::chrono::seconds(2));
  // An interrupt the signal task answered meanwhile makes this status 1 (the exit path settles it).
  platform::proc::Terminate(0);
}

}  // namespace vyx::commands
