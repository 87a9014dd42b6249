#include "production_record.hpp"

#include "local_time.hpp"
#include "process_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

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

// Appends `bytes` with one write to a file opened for appending.
void append_whole(const std::filesystem::path& path, const std::string& bytes) {
#if defined(_WIN32)
    const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, 0644);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
#endif
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.string());
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
#if defined(_WIN32)
        const auto n =
            ::_write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
#endif
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
#if defined(_WIN32)
    ::_close(fd);
#else
    ::close(fd);
#endif
    if (!ok)
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string local_timestamp() {
    return local_now_as("%Y-%m-%d %H:%M:%S");
}

RecordBook::RecordBook(std::filesystem::path dir)
    : _dir(dir.empty() ? std::filesystem::current_path() / "Logs" : std::move(dir)) {}

namespace {

// Whether rows in today's layout may be appended to `path`: it is new, empty, or starts
// with the current header.
bool takes_current_rows(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0)
        return true;
    std::ifstream in(path, std::ios::binary);
    std::string first_line;
    if (!in || !std::getline(in, first_line))
        return false;
    return first_line + "\n" == RecordBook::header();
}

constexpr int kMaxFilesPerDay = 100;

}  // namespace

std::filesystem::path RecordBook::file_for_today() const {
    const std::string stem = local_now_as("records_%Y%m%d");
    for (int n = 1; n <= kMaxFilesPerDay; ++n) {
        const auto path = _dir / (n == 1 ? stem + ".csv" : fmt::format("{}-{}.csv", stem, n));
        if (takes_current_rows(path))
            return path;
    }
    throw std::runtime_error("no record file of today under " + _dir.string() +
                             " has the current header");
}

const char* RecordBook::header() {
    return "time,port,image,image_size,image_sha256,rate,erase,result,failing_phase,seconds,"
           "nak_count,slot\n";
}

std::string RecordBook::csv_row(const AttemptRecord& r) {
    return fmt::format("{},{},{},{},{},{},{},{},{},{:.3f},{},{}\n", csv_field(r.time),
                       csv_field(r.port), csv_field(r.image_path), r.image_size,
                       csv_field(r.image_sha256), csv_field(r.rate), r.erase ? 1 : 0,
                       csv_field(r.result), csv_field(r.failing_phase), r.seconds, r.nak_count,
                       csv_field(r.slot));
}

void RecordBook::append(const AttemptRecord& record) {
    std::lock_guard lock(_mutex);
    std::error_code ec;
    std::filesystem::create_directories(_dir, ec);
    if (ec)
        throw std::runtime_error("cannot create " + _dir.string() + ": " + ec.message());
    const auto path = file_for_today();
    // Header and first row in one write, so a reader never sees a file without its header.
    const bool fresh = !std::filesystem::exists(path) || std::filesystem::file_size(path) == 0;
    append_whole(path, fresh ? std::string(header()) + csv_row(record) : csv_row(record));
    if (fresh && path.filename() != local_now_as("records_%Y%m%d.csv")) {
        root_logger()->warn(
            "an earlier record file of today has other columns and stays as it "
            "is; today's rows go on in {}",
            path.string());
    }
}

FileDigest digest_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 unavailable");
    }
    FileDigest digest;
    std::array<char, 64 * 1024> buffer{};
    while (in) {
        in.read(buffer.data(), buffer.size());
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), got);
        digest.size += got;
    }
    if (in.bad())
        throw std::runtime_error("cannot read " + path.string());
    std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx.get(), hash.data(), &length);
    for (unsigned i = 0; i < length; ++i)
        digest.sha256 += fmt::format("{:02x}", hash[i]);
    return digest;
}

}  // namespace qn708
