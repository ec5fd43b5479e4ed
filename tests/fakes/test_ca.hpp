#pragma once
// A certificate authority made at run time for HTTPS fakes: a self-signed CA and a server
// certificate for 127.0.0.1 / localhost signed by it. Clients trust the fake by trusting
// `ca_file()`, never by switching verification off.

#include <filesystem>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace pxk::fakes {

class TestCa {
 public:
  TestCa();  // writes the CA certificate to a temporary PEM file
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // PEM file with the CA certificate, for a client's trust setting.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  std::string ca_pem() const;
  // The server's certificate and key (owned by this object).
  X509* server_cert() const { return server_cert_; }
  EVP_PKEY* server_key() const { return server_key_; }

 private:
  EVP_PKEY* ca_key_ = nullptr;
  X509* ca_cert_ = nullptr;
  EVP_PKEY* server_key_ = nullptr;
  X509* server_cert_ = nullptr;
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
};

}  // namespace pxk::fakes
