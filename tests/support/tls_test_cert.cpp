/*
 * Builds a throwaway P-256 key and a self-signed certificate with OpenSSL, turns both into PEM
 * text and writes them to a fresh temporary folder. The process-wide certificate is made on first
 * use: its file becomes SSL_CERT_FILE and its folder is removed at exit. Trusting a further
 * certificate appends its PEM to that same file, which so grows into a bundle. Steps that go
 * through check() report failure as std::runtime_error.
 */
#include "support/tls_test_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace sonavel::testing {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy (-1 means at the end), so ext still belongs to this function and is
  // freed below.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::string to_pem(void (*write)(BIO*, const void*), const void* object) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  write(bio.get(), object);
  char* data = nullptr;
  // data points into the BIO's own buffer, so the bytes must be copied into the string before bio
  // is destroyed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  check(static_cast<bool>(out), "write");
}

}  // namespace

TlsTestCertificate make_tls_test_certificate(const std::string& subject_alt_names) {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  CertPtr cert(X509_new());
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starting an hour in the past keeps a small clock difference from making the certificate "not
  // yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), NID_subject_alt_name, subject_alt_names.c_str());
  // Signing comes after every field and extension is set, because the signature covers them.
  // X509_sign returns the signature length, hence the test for more than 0.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

  TlsTestCertificate out;
  out.cert_pem = to_pem(
      [](BIO* bio, const void* c) {
        PEM_write_bio_X509(bio, static_cast<X509*>(const_cast<void*>(c)));
      },
      cert.get());
  out.key_pem = to_pem(
      [](BIO* bio, const void* k) {
        PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(const_cast<void*>(k)), nullptr,
                                 nullptr, 0, nullptr, nullptr);
      },
      key.get());
  std::string pattern = (std::filesystem::temp_directory_path() / "sonavel-tls-XXXXXX").string();
  // mkdtemp creates the folder and overwrites the six X's in place, so pattern holds the real path
  // afterwards.
  check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
  out.directory = pattern;
  out.cert_path = out.directory + "/cert.pem";
  out.key_path = out.directory + "/key.pem";
  write_file(out.cert_path, out.cert_pem);
  write_file(out.key_path, out.key_pem);
  return out;
}

const TlsTestCertificate& trusted_tls_test_certificate() {
  static const TlsTestCertificate cert = [] {
    TlsTestCertificate made = make_tls_test_certificate();
    setenv("SSL_CERT_FILE", made.cert_path.c_str(), 1);
    return made;
  }();
  // Registered after cert is constructed: exit handlers run in reverse order, so the folder is
  // removed while cert.directory is still alive.
  static const bool cleanup_registered = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(cert.directory, ignored);
    });
    return true;
  }();
  (void)cleanup_registered;
  return cert;
}

void trust_tls_test_certificate(const TlsTestCertificate& certificate) {
  const TlsTestCertificate& trusted = trusted_tls_test_certificate();
  // Append mode keeps the certificates already in the file. The call above guarantees that the
  // file exists and that SSL_CERT_FILE names it.
  std::ofstream out(trusted.cert_path, std::ios::binary | std::ios::app);
  out << certificate.cert_pem;
  check(static_cast<bool>(out), "write");
}

}  // namespace sonavel::testing
