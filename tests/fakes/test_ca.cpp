#include "fakes/test_ca.hpp"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include "common/process/process.hpp"

namespace pxk::fakes {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* make_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                long serial) {
  X509* cert = X509_new();
  check(cert != nullptr, "X509_new");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (ca) {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
    // The address also as a DNS name: curl over Schannel, checking a certificate against a CA
    // of its own, compares the host only with the DNS names of the certificate (its IP names
    // are never read), on Windows as under wine.
    add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost");
    add_ext(cert, signer, NID_authority_key_identifier, "keyid");
  }
  check(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

}  // namespace

TestCa::TestCa() {
  std::random_device rd;
  const std::string unique = std::to_string(process::current_pid()) + "-" + std::to_string(rd());
  // A name of its own for each CA, so that no certificate store that looks an issuer up by its
  // name can take another test's CA for this one (under wine a download once failed the
  // server's signature check, "CertGetCertificateChain error mask: 0x00000008", when they all
  // had one name).
  ca_key_ = make_key();
  ca_cert_ = make_cert(ca_key_, ("pxk test CA " + unique).c_str(), nullptr, nullptr, true, 1);
  server_key_ = make_key();
  server_cert_ = make_cert(server_key_, "127.0.0.1", ca_cert_, ca_key_, false, 2);

  dir_ = std::filesystem::temp_directory_path() / ("pxk-test-ca-" + unique);
  std::filesystem::create_directories(dir_);
  ca_file_ = dir_ / "ca.pem";
  std::ofstream(ca_file_, std::ios::binary) << ca_pem();
}

TestCa::~TestCa() {
  X509_free(server_cert_);
  EVP_PKEY_free(server_key_);
  X509_free(ca_cert_);
  EVP_PKEY_free(ca_key_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TestCa::ca_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, ca_cert_);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace pxk::fakes
