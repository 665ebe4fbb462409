// The test certificate authority: made with the OpenSSL library the first time
// a test asks for it, so no key or certificate is ever checked in or shared
// between machines or runs.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/TlsSettings.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"

namespace fs = std::filesystem;

namespace zx::testing {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

[[noreturn]] void Fail(const std::string& what) {
  std::string detail;
  if (unsigned long e = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    detail = std::string(": ") + text;
  }
  ERR_clear_error();
  throw std::runtime_error("test certificates: " + what + detail);
}

// P-256 keys take a millisecond to make, so every test process can afford its own.
Pkey MakeKey() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) Fail("cannot make a key");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || !X509_add_ext(cert, ext.get(), -1)) Fail(std::string("cannot add extension ") + value);
}

struct Extension {
  int nid;
  const char* value;
};

// Signs a certificate for `commonName`. With no issuer it signs itself (the CA).
Cert MakeCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                     std::initializer_list<Extension> extensions) {
  Cert cert(X509_new());
  if (!cert) Fail("out of memory");
  X509_set_version(cert.get(), 2);  // v3, for the extensions

  // Random serials: a client that caches by issuer and serial must never mix up two runs.
  uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) Fail("no random serial");
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial | 1);  // never zero

  // An hour of slack before now, so a clock a little behind the generating one still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Zentrix tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  if (!X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) ||
      !X509_set_pubkey(cert.get(), key))
    Fail("cannot fill the certificate");
  for (const Extension& e : extensions) AddExtension(cert.get(), signer, e.nid, e.value);
  if (!X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256())) Fail("cannot sign");
  return cert;
}

void WritePem(const fs::path& path, X509* cert) {
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "wb"));
  if (!f || !PEM_write_X509(f.get(), cert)) Fail("cannot write " + path.string());
}

void WritePem(const fs::path& path, EVP_PKEY* key) {
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "wb"));
  if (!f || !PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    Fail("cannot write " + path.string());
}

fs::path& KeptFolder() {
  static fs::path folder;
  return folder;
}

// Owns the folder for the life of the process and removes it at exit,
// unless it is a kept one.
struct CertificateFolder {
  TestCertificates certs;
  fs::path folder;
  // A forked child that exits normally (a death test) must not take the folder from its parent.
  pid_t owner = ::getpid();
  bool kept = false;

  CertificateFolder() {
    if (!KeptFolder().empty()) {
      kept = true;
      folder = KeptFolder();
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all);
      certs = {folder / "ca.pem", folder / "server.pem", folder / "server.key", folder / "other.pem",
               folder / "other.key"};
      for (const fs::path& file : {certs.caFile, certs.serverCert, certs.serverKey, certs.otherHostCert,
                                   certs.otherHostKey})
        if (!fs::exists(file)) {
          Make();
          break;
        }
      return;
    }
    folder = MakeTempFolder("zxcerts");  // mode 0700 from mkdtemp
    try {
      Make();
    } catch (...) {
      std::error_code ec;
      fs::remove_all(folder, ec);
      throw;
    }
  }
  ~CertificateFolder() {
    std::error_code ec;
    if (!kept && ::getpid() == owner) fs::remove_all(folder, ec);
  }

  void Make() {
    Pkey caKey = MakeKey();
    Cert ca = MakeCertificate("Zentrix Test CA", caKey.get(), nullptr, nullptr,
                              {{NID_basic_constraints, "critical,CA:TRUE"},
                               {NID_key_usage, "critical,keyCertSign,cRLSign"},
                               {NID_subject_key_identifier, "hash"}});

    const auto leaf = [&](const char* cn, const char* altNames, const char* certName,
                          const char* keyName, fs::path& certPath, fs::path& keyPath) {
      Pkey key = MakeKey();
      Cert cert = MakeCertificate(cn, key.get(), ca.get(), caKey.get(),
                                  {{NID_basic_constraints, "critical,CA:FALSE"},
                                   {NID_key_usage, "critical,digitalSignature"},
                                   {NID_ext_key_usage, "serverAuth"},
                                   {NID_subject_alt_name, altNames},
                                   {NID_subject_key_identifier, "hash"},
                                   {NID_authority_key_identifier, "keyid"}});
      certPath = folder / certName;
      keyPath = folder / keyName;
      WritePem(certPath, cert.get());
      WritePem(keyPath, key.get());
    };
    leaf("localhost", "DNS:localhost,IP:127.0.0.1", "server.pem", "server.key", certs.serverCert,
         certs.serverKey);
    leaf("other.invalid", "DNS:other.invalid", "other.pem", "other.key", certs.otherHostCert,
         certs.otherHostKey);

    certs.caFile = folder / "ca.pem";
    WritePem(certs.caFile, ca.get());
  }
};

}  // namespace

const TestCertificates& TestCertificates::Get() {
  static const CertificateFolder made;
  return made.certs;
}

void TestCertificates::KeepIn(const std::filesystem::path& folder) { KeptFolder() = folder; }

ScopedTestCaTrust::ScopedTestCaTrust() { SetTlsSettings({TestCertificates::Get().caFile, false}); }
ScopedTestCaTrust::~ScopedTestCaTrust() { ClearTlsSettingsOverride(); }

}  // namespace zx::testing
