#ifndef VELKOR_ERRORS_ERROR_NUMBERS_H_
#define VELKOR_ERRORS_ERROR_NUMBERS_H_

#include <cstdint>

namespace velkor {

/// The error numbers that the program's operations record. An operation of
/// the host layer returns one of these (or kNoError) for every call, on
/// every host. Only the Windows host tells the hardware conditions 25, 71
/// and 72 apart (POSIX reports them all as EIO: 57), and only the hosts
/// that keep no archive (Windows, the host in memory) give 73.
enum ErrorNumber : int16_t {
  kNoError = 0,
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kTypeMismatch = 13,
  kOutOfStringSpace = 14,
  kDeviceFault = 25,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kFileAlreadyExists = 58,
  kDiskFull = 61,
  kBadRecordNumber = 63,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kFeatureUnavailable = 73,
  kRenameAcrossDisks = 74,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

}  // namespace velkor

#endif  // VELKOR_ERRORS_ERROR_NUMBERS_H_
