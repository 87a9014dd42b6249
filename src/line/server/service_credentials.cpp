/*
 * Finds secrets as files in the folder that $CREDENTIALS_DIRECTORY names and reads them as text.
 * Reading goes through the same lookup by name, and a missing folder or file gives nothing instead
 * of an error, so a caller can turn to another source.
 */
#include "line/server/service_credentials.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qn708::line {

namespace {
// What systemd names a file of the folder the unit loads as the credential "line".
constexpr std::string_view kFolderPrefix = "line_";
}  // namespace

ServiceCredentials ServiceCredentials::from_environment() {
    const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
    // An empty variable counts as unset; an empty path would make the names relative to the
    // working directory.
    if (directory == nullptr || *directory == '\0')
        return ServiceCredentials(std::nullopt);
    return ServiceCredentials(std::filesystem::path(directory));
}

std::optional<std::filesystem::path> ServiceCredentials::file(std::string_view name) const {
    if (!_directory)
        return std::nullopt;
    // The plain name wins: "broker-key" is tried before "line_broker-key".
    for (const std::string& candidate :
         {std::string(name), std::string(kFolderPrefix) + std::string(name)}) {
        const std::filesystem::path path = *_directory / candidate;
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error))
            return path;
    }
    return std::nullopt;
}

std::optional<std::string> ServiceCredentials::text(std::string_view name) const {
    const auto path = file(name);
    if (!path)
        return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    // A file that does not open fails `in` and throws. An empty file only marks `content` as
    // failed and gives an empty text.
    if (!in && !in.eof())
        throw std::runtime_error("the credential " + std::string(name) + " (" + path->string() +
                                 ") cannot be read");
    std::string value = content.str();
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value;
}

}  // namespace qn708::line
