#include "app/program.h"
#include "platform/command_tail.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // Before anything else: standard descriptors and signals.
  velkor::host::PrepareProcess();
  velkor::RunProgram(velkor::host::CommandTail(argc, argv),
                     velkor::host::CommandArguments(argc, argv));
}
