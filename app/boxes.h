#ifndef VELKOR_APP_BOXES_H_
#define VELKOR_APP_BOXES_H_

#include <string>
#include <vector>

namespace velkor {

/// The 4 lines of the banner box, 79 bytes each in code page 437.
const std::vector<std::string>& BannerLines();

/// The 15 lines of the usage screen, 79 bytes each in code page 437.
const std::vector<std::string>& UsageLines();

}  // namespace velkor

#endif  // VELKOR_APP_BOXES_H_
