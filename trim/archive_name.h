#ifndef VELKOR_TRIM_ARCHIVE_NAME_H_
#define VELKOR_TRIM_ARCHIVE_NAME_H_

#include <ctime>
#include <string>
#include <string_view>

namespace velkor {

/// The archive's name for the log `log_name` at the local time `when`:
/// `pattern` with each "%n" replaced by the log's file name (the last
/// component of `log_name`, as it stands there) and the other % fields
/// filled in as strftime fills them ("%Y-%m" is the year and the month,
/// "%%" a "%").
std::string ExpandArchiveName(std::string_view pattern, std::string_view log_name,
                              const std::tm& when);

}  // namespace velkor

#endif  // VELKOR_TRIM_ARCHIVE_NAME_H_
