// The floor of a trim, as a program of its own, so that it pays what a run
// of velkor pays to start and end:
//   trim_floor all LOG KEPT_BYTES   reads the whole log once, in order;
//   trim_floor kept LOG KEPT_BYTES  reads only its last KEPT_BYTES;
// either way it writes the log's last KEPT_BYTES to a new file beside it,
// fsyncs that file and renames it over the log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "all") != 0 && std::strcmp(argv[1], "kept") != 0)) {
    std::fprintf(stderr, "usage: trim_floor all|kept LOG KEPT_BYTES\n");
    return 2;
  }
  const bool all = std::strcmp(argv[1], "all") == 0;
  const std::string log = argv[2];
  const long long kept = std::atoll(argv[3]);
  const std::string dir = log.substr(0, log.rfind('/') + 1);
  const std::string copy = dir + "FLOOR.TMP";
  const int in = open(log.c_str(), O_RDONLY);
  const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  struct stat info;
  if (in < 0 || out < 0 || fstat(in, &info) != 0) {
    std::perror(log.c_str());
    return 1;
  }
  const long long dropped = info.st_size - kept;
  std::vector<char> buffer(1 << 20);
  long long at = all ? 0 : dropped;
  if (!all && lseek(in, at, SEEK_SET) != at) return 1;
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0) return 1;
    if (got == 0) break;
    const long long from = at < dropped ? std::min<long long>(dropped - at, got) : 0;
    if (from < got &&
        write(out, buffer.data() + from, static_cast<size_t>(got - from)) != got - from)
      return 1;
    at += got;
  }
  if (fsync(out) != 0 || close(out) != 0 || rename(copy.c_str(), log.c_str()) != 0) return 1;
  close(in);
  return 0;
}
