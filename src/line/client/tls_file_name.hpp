#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qn708::line {

// The name libmosquitto and OpenSSL are given for a CA, certificate or key file. On POSIX the
// path as it is. On Windows its name in the system's ANSI code page, as libmosquitto opens
// these files with fopen (OpenSSL, which tries the name as UTF-8 first, then opens it the
// same way); nothing when the name has characters that code page lacks.
std::optional<std::string> tls_file_name(const std::filesystem::path& file);

}  // namespace qn708::line
