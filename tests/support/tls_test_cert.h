#pragma once
// A self-signed certificate made at test time for local TLS servers (names localhost and
// 127.0.0.1), and a way to make this process's TLS clients trust it.
#include <string>

namespace sonavel::testing {

struct TlsTestCertificate {
  std::string directory;  // a fresh temporary folder holding both files
  std::string cert_path;  // PEM certificate
  std::string key_path;   // PEM private key
  std::string cert_pem;
  std::string key_pem;
};

// Makes a new key and certificate for the given names (throws std::runtime_error on failure).
TlsTestCertificate make_tls_test_certificate(
    const std::string& subject_alt_names = "DNS:localhost,IP:127.0.0.1");

// One certificate per process, made on first use, with SSL_CERT_FILE pointing at it so that
// clients using the default verify paths trust it. Call before starting threads.
const TlsTestCertificate& trusted_tls_test_certificate();

// Adds `certificate` to the ones this process trusts (for clients set up after the call).
void trust_tls_test_certificate(const TlsTestCertificate& certificate);

}  // namespace sonavel::testing
