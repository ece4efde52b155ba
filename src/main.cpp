// Process entry: crash reporting, the execution context, the signal task, crash recovery, the
// crash-record watcher, Execute, and the exit status. Every way out goes through the exit helper.
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/execute.h"
#include "common/logger.h"
#include "pkg/context/context.h"
#include "platform/crashreport/crashreport.h"
#include "platform/crashreport/terminate.h"
#include "platform/proc/exit.h"
#include "platform/signals/signals.h"
#include "version/settings.h"

using namespace vyx;

int main(int argc, char** argv) {
  // Before any thread exists: the interrupts go to the signal task, every other signal that ends
  // the tool (the terminal closed, a quit, a broken pipe) through the exit path.
  platform::signals::Install(platform::signals::Interrupts::kSubscribers);

  // 1. The crash-report client.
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

  // 3. The execution context; it lives until the process ends.
  std::vector<std::string> args(argv, argv + argc);
  pkg::context::ExecutionContext* ec =
      pkg::context::ExecutionContext::New(std::move(args), std::cout, std::cerr, std::cin).release();

  // 4. The signal task.
  std::thread(commands::handleInterrupt, platform::signals::Subscribe(), ec).detach();

  // 5. Crash recovery: an exception that escapes (on any thread) ends in panicRecoverer.
  platform::crashreport::InstallCrashHandler(
      [ec](const platform::crashreport::Crash& c) { commands::panicRecoverer(ec, c.message, c.stack_trace); });

  // 6. The crash-record watcher.
  std::thread(commands::watchPanicChannel, ec).detach();

  // 7. Run.
  Error err = commands::Execute(ec);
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
  // An interrupt handled meanwhile ends the run as interrupted, whichever flow gets here first.
  platform::proc::Terminate(commands::InterruptedGracefully() ? 1 : 0);
}
