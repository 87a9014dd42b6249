#pragma once

// Three engineers' Ed25519 key pairs for the tests of signed orders (made once with
// `openssl genpkey -algorithm ed25519` and `openssl pkey -pubout`; they sign nothing real).

namespace qn708::testing {

inline constexpr const char* kEngineerKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIHaj3BUjWdZHB5rhuZV0a7i7AabsGZyURil7U5yA9Qi6\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr const char* kEngineerPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEABy7CXT9MUHOQZCIYAdVJ8aFjPFsrOnd4vBFHsB/5h64=\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr const char* kOtherEngineerKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIAgWjlYu6u4LYhqCWATqKh2Z4sxGvN3VuAo9g/chiWU6\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr const char* kOtherEngineerPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAMOteA5g9JdYII5bQZ/s6a4xrsmGx27/+71Cyzl17Lvg=\n"
    "-----END PUBLIC KEY-----\n";

inline constexpr const char* kThirdEngineerKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEILANH82wFyzafe8k+iHok92DyG9r1O6md3wpQhsU7lLm\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr const char* kThirdEngineerPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEApMzJQ3wL9cUUX1dsUgmi+BsxFml4hprooouFtmMFzTs=\n"
    "-----END PUBLIC KEY-----\n";

}  // namespace qn708::testing
