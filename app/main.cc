#include "app/flow.h"
#include "console/console.h"
#include "errors/error_trap.h"
#include "platform/command_tail.h"
#include "platform/process.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  velkor::host::PrepareProcess();
  // The console is set up before anything else, then the error trap is in
  // place before the first operation that can fail.
  auto backend = velkor::host::OpenHostConsole();
  velkor::ErrorTrap trap;
  velkor::Console console(trap, *backend);
  velkor::RunFlow(velkor::host::CommandTail(argc, argv), trap, console);
  velkor::EndProgram(console);
}
