// Runs a fuzz target's LLVMFuzzerTestOneInput without libFuzzer, for builds
// that cannot have its runtime (another processor's, run under qemu-user;
// g++): every file of the corpus folders named, then a fixed number of
// inputs each made from one of them by a few random changes from a fixed
// seed, so that every run tries the same inputs.
//   velkor_replay_NAME [-rounds=N] [-max_len=N] FOLDER...
// A target that finds a fault traps; the input it was given is named on
// standard error first.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

/// What the target is being given, for the signal handler to tell.
char g_current[512] = "";

void TellCurrent(int signal_number) {
  const char prefix[] = "replay: the target failed on ";
  if (write(STDERR_FILENO, prefix, sizeof prefix - 1) < 0 ||
      write(STDERR_FILENO, g_current, strlen(g_current)) < 0 ||
      write(STDERR_FILENO, "\n", 1) < 0) {
    // Nothing more can be told.
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void Run(const Bytes& input, const std::string& what) {
  snprintf(g_current, sizeof g_current, "%s", what.c_str());
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

/// A few random changes of the kinds that matter to the targets: bytes set
/// to line ends, colons, digits and others, bytes put in or taken out, a
/// piece repeated, a piece of another input spliced in.
Bytes Mutate(Bytes input, const std::vector<Bytes>& corpus, std::mt19937& random,
             size_t max_len) {
  static const uint8_t kBytes[] = {'\r', '\n', ':', ' ', '0', '5', '9', '+', 26, 0, 255, 'E', '&'};
  auto below = [&random](size_t n) {
    return n == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  auto some_byte = [&]() -> uint8_t {
    return below(2) == 0 ? kBytes[below(sizeof kBytes)] : static_cast<uint8_t>(below(256));
  };
  const size_t changes = 1 + below(4);
  for (size_t c = 0; c < changes; ++c) {
    switch (below(5)) {
      case 0:
        if (!input.empty()) input[below(input.size())] = some_byte();
        break;
      case 1:
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)),
                     some_byte());
        break;
      case 2:
        if (!input.empty()) {
          const size_t at = below(input.size());
          const size_t count = std::min(input.size() - at, 1 + below(16));
          input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                      input.begin() + static_cast<std::ptrdiff_t>(at + count));
        }
        break;
      case 3:
        if (!input.empty()) {
          const size_t at = below(input.size());
          const size_t count = std::min(input.size() - at, 1 + below(200));
          const Bytes piece(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(at + count));
          const size_t times = 1 + below(4);
          for (size_t t = 0; t < times; ++t)
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
        }
        break;
      default: {
        const Bytes& other = corpus[below(corpus.size())];
        const size_t from = below(other.size() + 1);
        const size_t count = below(other.size() - from + 1);
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)),
                     other.begin() + static_cast<std::ptrdiff_t>(from),
                     other.begin() + static_cast<std::ptrdiff_t>(from + count));
        break;
      }
    }
  }
  if (input.size() > max_len) input.resize(max_len);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = 2000;
  size_t max_len = 4096;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-rounds=", 0) == 0) {
      rounds = std::strtol(arg.c_str() + 8, nullptr, 10);
    } else if (arg.rfind("-max_len=", 0) == 0) {
      max_len = std::strtoul(arg.c_str() + 9, nullptr, 10);
    } else {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(arg, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
      if (error) {
        std::fprintf(stderr, "replay: cannot read %s: %s\n", arg.c_str(), error.message().c_str());
        return 2;
      }
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [-rounds=N] [-max_len=N] FOLDER...\n", argv[0]);
    return 2;
  }
  std::sort(files.begin(), files.end());  // the same order on every machine
  signal(SIGILL, TellCurrent);
  signal(SIGTRAP, TellCurrent);
  signal(SIGSEGV, TellCurrent);
  signal(SIGABRT, TellCurrent);

  std::vector<Bytes> corpus;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Run(corpus.back(), file.string());
  }
  std::mt19937 random(20261221);
  for (long round = 0; round < rounds; ++round) {
    const size_t pick = std::uniform_int_distribution<size_t>(0, corpus.size() - 1)(random);
    Run(Mutate(corpus[pick], corpus, random, max_len),
        "round " + std::to_string(round) + " (from " + files[pick].string() + ")");
  }
  std::printf("replay: %zu corpus inputs and %ld changed ones, no failure\n", corpus.size(),
              rounds);
  return 0;
}
