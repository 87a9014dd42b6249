#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qn708::line {

// The secrets a service manager hands the server as files (systemd's LoadCredential=, found
// through $CREDENTIALS_DIRECTORY), never in its unit, its config file or its command line.
// The unit loads a whole folder (LoadCredential=line:/etc/qn708/credentials), which systemd
// names "line_<file>"; a credential loaded by its own name is found too.
inline constexpr std::string_view kBrokerPasswordCredential = "broker-password";
inline constexpr std::string_view kDatabasePasswordCredential = "database-password";
inline constexpr std::string_view kBrokerKeyCredential = "broker-key";
inline constexpr std::string_view kHttpTokenCredential = "http-token";

class ServiceCredentials {
  public:
    // From $CREDENTIALS_DIRECTORY; none when it is not set.
    static ServiceCredentials from_environment();
    explicit ServiceCredentials(std::optional<std::filesystem::path> directory)
        : _directory(std::move(directory)) {}

    // The credential's file, when the service manager passed it.
    std::optional<std::filesystem::path> file(std::string_view name) const;
    // Its text without a trailing line end; throws std::runtime_error naming the credential
    // when it cannot be read.
    std::optional<std::string> text(std::string_view name) const;

  private:
    std::optional<std::filesystem::path> _directory;
};

}  // namespace qn708::line
