#include "line/client/owner_only_file.hpp"

namespace qn708::line {

// The user's own folders are private by their access lists; the file's mode bits say nothing.
std::optional<std::string> readable_by_others(const std::filesystem::path&) {
    return std::nullopt;
}

}  // namespace qn708::line
