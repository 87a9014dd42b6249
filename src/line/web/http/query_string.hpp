#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qn708::line::web {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// A request target's path and decoded query parameters ('+' and %XX). Throws BadRequest for
// malformed escapes, a name given twice, too many parameters or a value too long.
struct RequestTarget {
    std::string path;
    QueryParams params;
};
RequestTarget parse_request_target(std::string_view target);

}  // namespace qn708::line::web
