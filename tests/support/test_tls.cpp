/*
 * Generates one P-256 CA and one CA-signed server certificate per process with OpenSSL, and keeps
 * them as PEM text and as files in a fresh temporary directory. make_key and make_cert build keys
 * and certificates, and pem_of and drain turn them into strings. OwnedTls runs these steps in
 * order in its constructor and deletes the directory in its destructor. TestTls::shared hands out
 * a function-local static OwnedTls, so generation happens on the first call and cleanup at program
 * exit, and make_server_tls_context loads the shared server certificate and key into a Boost.Asio
 * server context.
 */
#include "support/test_tls.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace pulsaran::testkit {
namespace {

// Adapts an OpenSSL free routine into a unique_ptr deleter, so each handle below is released even
// when check throws partway through building the material.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Every OpenSSL step reports failure through here as an exception whose message names the step,
// e.g. "test TLS material: mkdtemp failed".
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS material: ") + what + " failed");
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key generation");
  return key;
}

// X509V3_set_ctx gives the parser both issuer and subject, which the "hash" and "keyid" key
// identifier values are computed from. X509_add_ext keeps its own copy, so the local extension is
// freed afterwards, and -1 appends it after any existing ones.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate self-signed: signer becomes the certificate itself, its
// issuer name equals its subject, and issuer_key must then be its own key. Validity starts an hour
// in the past, so a peer whose clock is slightly behind still accepts it, and ends 604800 s (7
// days) ahead.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial, bool is_ca) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The version field is zero-based: 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("pulsaran tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The leaf's authority key identifier is taken from the signer's subject key identifier, so the
  // CA must be built before the leaf. The SAN list lets clients verify the leaf by name or by
  // either loopback address.
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// The returned string owns a copy of the BIO's bytes, so the BIO can be freed as soon as this
// returns.
std::string drain(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
  return drain(bio.get());
}

std::string pem_of(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher and password arguments write the key unencrypted, so it loads without a
  // passphrase.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM_write_bio_PrivateKey");
  return drain(bio.get());
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  check(out.good(), "writing a PEM file");
}

// Fills the inherited TestTls fields in order: first the in-memory PEM text, then the directory,
// and only then the files written from that text.
struct OwnedTls : TestTls {
  OwnedTls() {
    Key ca_key = make_key();
    Cert ca = make_cert(ca_key.get(), "pulsaran test CA", nullptr, ca_key.get(), 1, true);
    Key server_key = make_key();
    Cert server = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2, false);
    ca_cert_pem = pem_of(ca.get());
    server_cert_pem = pem_of(server.get());
    server_key_pem = pem_of(server_key.get());

    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so pattern holds
    // the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "pulsaran-tls-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    directory = pattern;
    ca_file = directory + "/ca.pem";
    server_cert_file = directory + "/server.pem";
    server_key_file = directory + "/server-key.pem";
    write_file(ca_file, ca_cert_pem);
    write_file(server_cert_file, server_cert_pem);
    write_file(server_key_file, server_key_pem);
  }
  // Removal errors are swallowed through the error_code overload, because a destructor running at
  // exit must not throw.
  ~OwnedTls() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
};

}  // namespace

const TestTls& TestTls::shared() {
  static const OwnedTls tls;
  return tls;
}

boost::asio::ssl::context make_server_tls_context() {
  const auto& tls = TestTls::shared();
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
  // Besides the default workarounds, SSLv2 and SSLv3 are disabled for accepted connections.
  context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                      boost::asio::ssl::context::no_sslv3);
  context.use_certificate_chain(boost::asio::buffer(tls.server_cert_pem));
  context.use_private_key(boost::asio::buffer(tls.server_key_pem), boost::asio::ssl::context::pem);
  return context;
}

}  // namespace pulsaran::testkit
