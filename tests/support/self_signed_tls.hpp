#pragma once
// A self-signed TLS certificate for 127.0.0.1, written as PEM files, for tests that serve HTTPS
// from a local server and trust it through the client's CA setting.

#include <filesystem>

namespace kelvarin::testing {

struct SelfSignedTls {
    std::filesystem::path certificate;   // also the CA file to trust
    std::filesystem::path private_key;
};

// Writes "tls-cert.pem" and "tls-key.pem" into `directory`.
SelfSignedTls write_self_signed_tls(const std::filesystem::path& directory);

}  // namespace kelvarin::testing
