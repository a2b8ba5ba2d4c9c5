#ifndef VELKOR_PLATFORM_PROCESS_H_
#define VELKOR_PLATFORM_PROCESS_H_

namespace velkor::host {

/// Readies the process, before anything else: standard input, output and
/// error that are closed are opened on the null device, so that no file of
/// the program takes their place and receives its output; a file-size limit
/// shows up as a failed write instead of ending the process; an interrupt,
/// hang-up or termination first removes this run's temporary file, then
/// ends the process as the signal would.
void PrepareProcess();

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_PROCESS_H_
