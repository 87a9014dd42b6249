// The engineer's password hash: PBKDF2-HMAC-SHA256 against published vectors, the stored
// text, and stored texts that must be refused. Runs on Linux (OpenSSL) and under Wine (CNG).
#include <gtest/gtest.h>

#include <string>

#include "device/platform/password_hash.hpp"

namespace qn708 {
namespace {

// Writes two lower-case digits for each byte, the high four bits first: 0x1f gives 31 >> 4 = 1 and
// 31 & 15 = 15, so "1f". The text is twice as long as the key.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// A view, not a copy: the text must outlive the span. The length comes from the string_view, so a
// zero byte inside a salt is passed on.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(PasswordHash, Pbkdf2MatchesPublishedVectors) {
    using namespace std::string_view_literals;
    // Password and salt are string_views so that the case with zero bytes keeps its full length:
    // "pass\0word"sv has 9 characters, where a plain literal would end after "pass".
    const struct {
        std::string_view password;
        std::string_view salt;
        unsigned iterations;
        const char* key;
    } cases[] = {
        {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {"pass\0word"sv, "sa\0lt"sv, 4096, "89b69d0516f829893c696226650a8687"},
        // RFC 7914, section 11.
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b6459916"
         "64b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb"
         "841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.password) + " " + std::to_string(c.iterations));
        const std::string expected = c.key;
        // The wanted key length is taken from the expected text: 32 digits ask for 16 bytes, 128
        // for 64. SHA-256 yields 32 bytes at a time, so the longer keys also check how PBKDF2
        // joins its blocks, and the 16-byte one how it cuts a block short.
        EXPECT_EQ(
            hex(pbkdf2_sha256(c.password, bytes_of(c.salt), c.iterations, expected.size() / 2)),
            expected);
    }
}

TEST(PasswordHash, StoredTextVerifiesOnlyItsPassword) {
    // At the product's strength once; the refusals on a weaker hash, to stay fast.
    const std::string full = hash_password("工程师-2026");
    // rfind with position 0 can match only at the very start, so this is a test for the prefix;
    // otherwise it gives npos.
    EXPECT_EQ(full.rfind("pbkdf2-sha256$600000$", 0), 0u) << full;
    EXPECT_TRUE(verify_password("工程师-2026", full));
    const std::string stored = hash_password("工程师-2026", 1000);
    EXPECT_TRUE(verify_password("工程师-2026", stored, 1000));
    // The empty password and the one with a trailing space show that nothing is trimmed or let
    // through before comparing.
    for (const char* wrong : {"", "工程师-2025", "工程师-2026 ", "x"})
        EXPECT_FALSE(verify_password(wrong, stored, 1000)) << wrong;
    // Same password and text as accepted above; only the third argument, the fewest iterations
    // allowed, is left at its default, and 1000 is below that.
    EXPECT_FALSE(verify_password("工程师-2026", stored)) << "weaker than the product accepts";
    // Fresh salt each time: the same password never gives the same text.
    EXPECT_NE(hash_password("工程师-2026", 1000), stored);
    // A text made elsewhere (Python's hashlib) with the same parameters is understood.
    EXPECT_TRUE(verify_password("工程师-2026",
                                "pbkdf2-sha256$200000$AAECAwQFBgcICQoLDA0ODw==$FRdfuHT4qhQ+"
                                "o4BGyYydmQ5iZKjV9ktSmr62lIKpPIE="));
}

TEST(PasswordHash, OnlyHashesWeakerThanNewOnesAreReplaced) {
    // Starts at the "$" after the iteration count, so the cases differ in the count alone. The
    // hash does not belong to most of these counts, which does not matter because no password is
    // checked here.
    const std::string salt_and_hash =
        "$AAECAwQFBgcICQoLDA0ODw==$FRdfuHT4qhQ+o4BGyYydmQ5iZKjV9ktSmr62lIKpPIE=";
    // A stored hash is replaced only when its count is below that of a new one: 599999 against
    // 600000 is, an equal or higher count is not.
    const struct {
        std::string stored;
        unsigned iterations;  // of a new hash
        bool replaced;
    } cases[] = {
        {"pbkdf2-sha256$200000" + salt_and_hash, kPasswordIterations,
         true},  // an earlier version's
        {"pbkdf2-sha256$599999" + salt_and_hash, kPasswordIterations, true},
        {"pbkdf2-sha256$600000" + salt_and_hash, kPasswordIterations, false},
        {"pbkdf2-sha256$900000" + salt_and_hash, kPasswordIterations, false},  // never weakened
        {"pbkdf2-sha256$600000" + salt_and_hash, 1000000, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(needs_rehash(c.stored, {c.iterations, kFewestPasswordIterations}), c.replaced)
            << c.stored;
    // The count is read as plain digits after the scheme's name. "2e5" is the same number but
    // gives nullopt, as does another scheme.
    EXPECT_EQ(stored_iterations("pbkdf2-sha256$200000" + salt_and_hash), 200000u);
    EXPECT_EQ(stored_iterations("pbkdf2-sha256$2e5" + salt_and_hash), std::nullopt);
    EXPECT_EQ(stored_iterations("scrypt$200000" + salt_and_hash), std::nullopt);
}

TEST(PasswordHash, MalformedStoredTextsAreRefused) {
    const std::string salt = "AAECAwQFBgcICQoLDA0ODw==";
    const std::string hash = "FRdfuHT4qhQ+o4BGyYydmQ5iZKjV9ktSmr62lIKpPIE=";
    const std::string good = "pbkdf2-sha256$200000$" + salt + "$" + hash;
    // The unchanged text must verify first; otherwise the refusals below could come from a bad
    // salt or hash rather than from the one thing each text changes.
    ASSERT_TRUE(verify_password("工程师-2026", good));
    const std::string refused[] = {
        "",
        "$$$",
        "pbkdf2-sha256",
        "pbkdf2-sha1$200000$" + salt + "$" + hash,
        "pbkdf2-sha256$200000$" + salt,
        "pbkdf2-sha256$200000$" + salt + "$" + hash + "$",
        "pbkdf2-sha256$1000$" + salt + "$" + hash,       // too few iterations
        "pbkdf2-sha256$999999999$" + salt + "$" + hash,  // would hold the station up
        "pbkdf2-sha256$-200000$" + salt + "$" + hash,
        "pbkdf2-sha256$0200000$" + salt + "$" + hash,
        "pbkdf2-sha256$2e5$" + salt + "$" + hash,
        "pbkdf2-sha256$200000$AAECAwQFBgcICQoL$" + hash,  // 12 bytes of salt
        "pbkdf2-sha256$200000$" + salt + "$FRdfuHT4qhQ+o4BGyYydmQ5iZKjV9ktSmr62lIKp",
        "pbkdf2-sha256$200000$" + salt + "$" + hash.substr(0, 43),  // not whole base64
        "pbkdf2-sha256$200000$AAECAwQFBgcICQoLDA0ODw=!$" + hash,
        "pbkdf2-sha256$200000$AAECAwQFBgcICQoLDA0ODx==$" + hash,  // stray bits under padding
        "pbkdf2-sha256$200000$" + salt + "$" + hash + "\n",
    };
    // The password is the right one throughout, so a refusal can only come from the stored text.
    for (const auto& text : refused)
        EXPECT_FALSE(verify_password("工程师-2026", text)) << text;
}

TEST(PasswordHash, Base64RoundTripsEveryLength) {
    std::vector<std::uint8_t> bytes;
    // The buffer grows by one byte after each check, so lengths 0 to 39 are tried, the empty input
    // first, and every remainder by three, which decides the padding, comes up many times.
    for (int length = 0; length < 40; ++length) {
        const auto text = base64_encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(base64_decode(text), bytes) << text;
        bytes.push_back(static_cast<std::uint8_t>(length * 37 + 255));
    }
    // Six bytes fill two groups of three and need no padding; two bytes leave one place, filled
    // with "=".
    EXPECT_EQ(base64_encode(bytes_of("foobar")), "Zm9vYmFy");
    EXPECT_EQ(base64_encode(bytes_of("fo")), "Zm8=");
}

}  // namespace
}  // namespace qn708
