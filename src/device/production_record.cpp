#include "production_record.hpp"

#include "local_time.hpp"

#include <fmt/format.h>
#include <array>
#include <fstream>
#include <stdexcept>

#include "append_file.hpp"
#include "sha256.hpp"
#include "utf8_path.hpp"

namespace qn708 {

namespace {

// RFC 4180: a field holding a comma, quote or line break is quoted, quotes doubled.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// A header or row (ending in "\n") with the platform's own line ending.
std::string as_text_line(std::string line) {
    line.pop_back();
    line += text_line_end();
    return line;
}

}  // namespace

std::string local_timestamp() {
    return local_now_as("%Y-%m-%d %H:%M:%S");
}

RecordBook::RecordBook(std::filesystem::path dir)
    : _dir(dir.empty() ? std::filesystem::current_path() / "Logs" : std::move(dir)) {}

std::filesystem::path RecordBook::file_for_today() const {
    return _dir / local_now_as("records_%Y%m%d.csv");
}

const char* RecordBook::header() {
    return "time,port,image,image_size,image_sha256,rate,erase,result,failing_phase,seconds,"
           "nak_count\n";
}

std::string RecordBook::csv_row(const AttemptRecord& r) {
    return fmt::format("{},{},{},{},{},{},{},{},{},{:.3f},{}\n", csv_field(r.time),
                       csv_field(r.port), csv_field(r.image_path), r.image_size,
                       csv_field(r.image_sha256), csv_field(r.rate), r.erase ? 1 : 0,
                       csv_field(r.result), csv_field(r.failing_phase), r.seconds, r.nak_count);
}

void RecordBook::append(const AttemptRecord& record) {
    std::lock_guard lock(_mutex);
    std::error_code ec;
    std::filesystem::create_directories(_dir, ec);
    if (ec)
        throw std::runtime_error("cannot create " + utf8_text(_dir) + ": " + ec.message());
    const auto path = file_for_today();
    // Header and first row in one write, so a reader never sees a file without its header.
    const bool fresh = !std::filesystem::exists(path) || std::filesystem::file_size(path) == 0;
    const std::string row = as_text_line(csv_row(record));
    append_whole(path, fresh ? as_text_line(header()) + row : row);
}

FileDigest digest_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + utf8_text(path));
    Sha256 sha;
    FileDigest digest;
    std::array<char, 64 * 1024> buffer{};
    while (in) {
        in.read(buffer.data(), buffer.size());
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        sha.update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), got));
        digest.size += got;
    }
    if (in.bad())
        throw std::runtime_error("cannot read " + utf8_text(path));
    digest.sha256 = sha.hex_digest();
    return digest;
}

}  // namespace qn708
