/*
 * Runs the openssl program to make a certificate authority and the certificates it signs, all in
 * one directory per authority. The constructor writes the authority's certificate and key, which
 * every later signing reads. The public calls choose only the subject, extensions and validity;
 * issue then makes a key and a request, signs it and hands the directory over. Each openssl run
 * must succeed before the next, since it reads the files the earlier one left.
 */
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

// Waits for the program's end and throws with its output on failure. `arguments` must not be
// empty: its first entry is the subcommand, which the error text names.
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
    // -nodes leaves the key unencrypted, so neither openssl nor a server asks for a passphrase.
    // The caller puts the subcommand in front and -out at the end.
    return {"-newkey",    "ec",    "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
            key.string(), "-subj", subject};
}

void owner_only(const std::filesystem::path& key) {
    // Replaces the mode with 0600; PostgreSQL, for one, refuses a key of its own user that others
    // can read.
    std::filesystem::permissions(
        key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

TestCa::TestCa(const qn708::testing::ScratchDir& scratch, const std::string& name)
    : _dir(scratch.subdir("tls-" + name)), _ca_cert(_dir / "ca.crt"), _ca_key(_dir / "ca.key") {
    auto arguments = new_key(_ca_key, "/CN=qn708 test CA " + name);
    // Goes in front because openssl expects its subcommand first: req -x509 -days 2 -newkey ec and
    // so on.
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

TestCa::Issued TestCa::server_within(const std::string& name, const Validity& validity) {
    return issue(name, "/CN=" + name,
                 "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n",
                 &validity);
}

TestCa::Issued TestCa::client(const std::string& common_name) {
    // The common name is also the file name, so a second call with the same name writes over the
    // first one's files.
    return issue(common_name, "/CN=" + common_name, "extendedKeyUsage=clientAuth\n");
}

// openssl x509 takes only a number of days from now; openssl ca takes any start and end, with
// a small database of its own.
void TestCa::sign_within(const Validity& validity, const std::filesystem::path& request,
                         const std::filesystem::path& extension_file,
                         const std::filesystem::path& cert) {
    const auto config = _dir / "ca.cnf";
    // openssl ca needs its index file to exist. Opening it to append creates it when absent and
    // keeps the entries of earlier certificates.
    std::ofstream(_dir / "index.txt", std::ios::app);
    // unique_subject = no lets the same name be signed more than once, say expired and then valid.
    // The temporary stream closes at the end of the statement, so the file is complete before
    // openssl reads it.
    std::ofstream(config) << "[ca]\ndefault_ca = test_ca\n[test_ca]\ndatabase = "
                          << (_dir / "index.txt").string() << "\nnew_certs_dir = " << _dir.string()
                          << "\nserial = " << (_dir / "ca.serial").string()
                          << "\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                          << "[any]\ncommonName = supplied\n";
    // -batch signs without asking for confirmation, and -create_serial makes the serial file at
    // the first signing.
    openssl({"ca",
             "-batch",
             "-config",
             config.string(),
             "-create_serial",
             "-cert",
             _ca_cert.string(),
             "-keyfile",
             _ca_key.string(),
             "-in",
             request.string(),
             "-out",
             cert.string(),
             "-startdate",
             validity.not_before,
             "-enddate",
             validity.not_after,
             "-extfile",
             extension_file.string(),
             "-notext"},
            _dir / "openssl.log");
}

TestCa::Issued TestCa::issue(const std::string& name, const std::string& subject,
                             const std::string& extensions, const Validity* validity) {
    // For the name "broker" this leaves broker.crt, broker.key, broker.csr and broker.ext. The
    // name "ca" is taken by the authority's own files.
    const Issued issued{_dir / (name + ".crt"), _dir / (name + ".key")};
    const auto request = _dir / (name + ".csr");
    const auto extension_file = _dir / (name + ".ext");
    // Each extension stands on a line of its own, so `extensions` must hold whole lines.
    std::ofstream(extension_file) << "basicConstraints=CA:FALSE\n" << extensions;
    auto arguments = new_key(issued.key, subject);
    arguments.insert(arguments.begin(), "req");
    arguments.insert(arguments.end(), {"-out", request.string()});
    openssl(arguments, _dir / "openssl.log");
    if (validity)
        sign_within(*validity, request, extension_file, issued.cert);
    else
        openssl({"x509", "-req", "-in", request.string(), "-CA", _ca_cert.string(), "-CAkey",
                 _ca_key.string(), "-CAcreateserial", "-days", "2", "-extfile",
                 extension_file.string(), "-out", issued.cert.string()},
                _dir / "openssl.log");
    owner_only(issued.key);
    // Repeated for each certificate, since the new files came after the constructor's handover.
    qn708::testing::hand_over(_dir);
    return issued;
}

}  // namespace qn708::line::testing
