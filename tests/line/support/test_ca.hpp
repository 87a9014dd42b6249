#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.hpp"

namespace qn708::line::testing {

// A certificate authority made for one test with openssl, in a folder of the scratch directory
// handed to the server user (a broker or a database reads its own key there): the CA's
// certificate, and certificates it signs for servers (by host name and address) and for clients
// (the common name, which a broker can take as the login). EC keys (P-256), owner-only.
class TestCa {
  public:
    struct Issued {
        std::filesystem::path cert;
        std::filesystem::path key;
    };

    TestCa(const qn708::testing::ScratchDir& scratch, const std::string& name = "ca");

    // A certificate's validity other than from now on for two days, in openssl's form
    // YYYYMMDDHHMMSSZ (UTC): one not valid yet, or one that has expired.
    struct Validity {
        std::string not_before;
        std::string not_after;
    };

    const std::filesystem::path& ca_file() const { return _ca_cert; }
    // A server's certificate for `hosts` ("DNS:localhost", "IP:127.0.0.1").
    Issued server(const std::string& name,
                  const std::vector<std::string>& hosts = {"DNS:localhost", "IP:127.0.0.1"});
    // A server's certificate for localhost and 127.0.0.1 valid only within `validity`.
    Issued server_within(const std::string& name, const Validity& validity);
    // A client's certificate whose common name is `common_name`.
    Issued client(const std::string& common_name);

  private:
    Issued issue(const std::string& name, const std::string& subject, const std::string& extensions,
                 const Validity* validity = nullptr);
    void sign_within(const Validity& validity, const std::filesystem::path& request,
                     const std::filesystem::path& extension_file,
                     const std::filesystem::path& cert);

    std::filesystem::path _dir;
    std::filesystem::path _ca_cert;
    std::filesystem::path _ca_key;
};

}  // namespace qn708::line::testing
