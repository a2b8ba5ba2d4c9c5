#include "platform/command_tail.h"

#include <string>

#include "platform/names.h"

namespace velkor::host {

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc && tail.size() < kMaxTextLength; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  if (tail.size() > kMaxTextLength) tail.resize(kMaxTextLength);
  // The program upper-cases the tail; the names module still wants to know
  // how the user spelled the names in it.
  RememberTypedTail(tail);
  return tail;
}

std::vector<std::string> CommandArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace velkor::host
