/*
 * Returns the path's own narrow string, so it always has a value.
 */
#include "line/client/tls_file_name.hpp"

namespace qn708::line {

std::optional<std::string> tls_file_name(const std::filesystem::path& file) {
    return file.string();
}

}  // namespace qn708::line
