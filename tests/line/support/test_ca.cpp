#include "test_ca.hpp"

#include <sys/wait.h>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "child_process.hpp"
#include "run_as_user.hpp"

namespace qn708::line::testing {

using qn708::testing::ChildProcess;

namespace {

void openssl(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess::Options options;
    options.log = log;
    ChildProcess program(argv, options);
    const auto status = program.wait(std::chrono::seconds(20));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error("openssl " + arguments.front() + " failed: " + program.log_text());
}

// A new P-256 key and a request (or, with -x509, a self-signed certificate) for `subject`.
std::vector<std::string> new_key(const std::filesystem::path& key, const std::string& subject) {
    return {"-newkey",    "ec",    "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
            key.string(), "-subj", subject};
}

void owner_only(const std::filesystem::path& key) {
    std::filesystem::permissions(
        key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

TestCa::TestCa(const qn708::testing::ScratchDir& scratch, const std::string& name)
    : _dir(scratch.subdir("tls-" + name)), _ca_cert(_dir / "ca.crt"), _ca_key(_dir / "ca.key") {
    auto arguments = new_key(_ca_key, "/CN=qn708 test CA " + name);
    arguments.insert(arguments.begin(), {"req", "-x509", "-days", "2"});
    arguments.insert(arguments.end(), {"-out", _ca_cert.string()});
    openssl(arguments, _dir / "openssl.log");
    owner_only(_ca_key);
    qn708::testing::hand_over(_dir);
}

TestCa::Issued TestCa::server(const std::string& name, const std::vector<std::string>& hosts) {
    std::string names;
    for (const auto& host : hosts)
        names += (names.empty() ? "" : ",") + host;
    return issue(name, "/CN=" + name,
                 "subjectAltName=" + names + "\nextendedKeyUsage=serverAuth\n");
}

TestCa::Issued TestCa::client(const std::string& common_name) {
    return issue(common_name, "/CN=" + common_name, "extendedKeyUsage=clientAuth\n");
}

TestCa::Issued TestCa::issue(const std::string& name, const std::string& subject,
                             const std::string& extensions) {
    const Issued issued{_dir / (name + ".crt"), _dir / (name + ".key")};
    const auto request = _dir / (name + ".csr");
    const auto extension_file = _dir / (name + ".ext");
    std::ofstream(extension_file) << "basicConstraints=CA:FALSE\n" << extensions;
    auto arguments = new_key(issued.key, subject);
    arguments.insert(arguments.begin(), "req");
    arguments.insert(arguments.end(), {"-out", request.string()});
    openssl(arguments, _dir / "openssl.log");
    openssl({"x509", "-req", "-in", request.string(), "-CA", _ca_cert.string(), "-CAkey",
             _ca_key.string(), "-CAcreateserial", "-days", "2", "-extfile", extension_file.string(),
             "-out", issued.cert.string()},
            _dir / "openssl.log");
    owner_only(issued.key);
    qn708::testing::hand_over(_dir);
    return issued;
}

}  // namespace qn708::line::testing
