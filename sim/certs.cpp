/*
 * Creates X.509 certificates and keys with OpenSSL and loads them again on later starts.
 * loadOrCreatePki accepts the directory only when complete can parse all six files and the client
 * certificate names the requested user; otherwise createPki replaces the whole set. There the CA
 * comes first, because issue needs its certificate and key to sign the other two. OpenSSL objects
 * are owned by smart pointers, and its error queue is emptied after failures so that later
 * messages are not mixed up with old ones.
 */
#include "kubesim/certs.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace kubesim {

namespace fs = std::filesystem;

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// In seconds and without leap days: 315,360,000, which fits even a 32-bit long.
constexpr long tenYears = 10L * 365 * 24 * 3600;

std::string opensslError(const std::string& what) {
  // Takes the oldest queued error, usually the root cause, and discards the rest so the next
  // failure does not report them.
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return what + ": " + text;
}

struct Identity {
  std::string commonName;
  std::string organization;  // empty for none
  // Each pair is an OpenSSL extension NID and its value in OpenSSL's configuration syntax, such as
  // "critical,CA:TRUE".
  std::vector<std::pair<int, std::string>> extensions;
};

// Builds and signs one certificate for key. A null issuer makes it self-signed, and issuerKey must
// then be the private half of key itself; otherwise it must belong to issuer.
vrk::Result<CertPtr> issue(EVP_PKEY* key, const Identity& identity, X509* issuer, EVP_PKEY* issuerKey) {
  CertPtr cert(X509_new(), X509_free);
  std::uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  serial >>= 1;  // keep it positive
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past lets peers whose clocks run slightly behind accept a fresh
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), tenYears);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (!identity.organization.empty())
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(identity.organization.c_str()), -1, -1,
                               0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(identity.commonName.c_str()), -1, -1, 0);
  // The name is copied, so a self-signed certificate needs its subject filled in before this call.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Extension values such as "hash" and "keyid:always" are computed from the certificates in this
  // context, so the public key must already be set.
  X509V3_set_ctx(&context, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : identity.extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension) return vrk::fail(opensslError("certificate extension " + value));
    // X509_add_ext stores a copy, which is why the extension is freed here.
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Signing comes last because the signature covers all the fields set above.
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0)
    return vrk::fail(opensslError("signing a certificate"));
  return cert;
}

std::string certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // The data still belongs to the BIO, so it is copied into the string before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  // No cipher is given, so the key is written unencrypted; createPki gives key files owner-only
  // permissions.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

vrk::Status writeFile(const fs::path& path, const std::string& content, fs::perms perms) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing before the test brings out errors that buffering would hide, such as a full disk. A
  // file that could not be opened fails here too.
  if (!out.flush()) return vrk::fail("cannot write " + path.string());
  std::error_code ignored;
  fs::permissions(path, perms, ignored);
  return {};
}

// A file that cannot be opened gives an empty string, which then fails to parse as PEM.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The set that complete demands. A name added here must also be written by createPki, or every
// start would make the PKI again.
const char* const fileNames[] = {"ca.crt", "ca.key", "server.crt", "server.key", "client.crt", "client.key"};

bool readable(const fs::path& file) {
  std::string pem = readFile(file);
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  // The extension chooses the parser: ".key" files are read as private keys, the others as
  // certificates.
  bool ok =
      file.extension() == ".key"
          ? KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free) != nullptr
          : CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free) != nullptr;
  ERR_clear_error();
  return ok;
}

// Every file is there and parses; otherwise the whole set is made again.
bool complete(const fs::path& dir) {
  for (const char* name : fileNames) {
    if (!fs::exists(dir / name) || !readable(dir / name)) return false;
  }
  return true;
}

vrk::Status createPki(const fs::path& dir, const std::string& clientUser) {
  KeyPtr caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  KeyPtr serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  KeyPtr clientKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!caKey || !serverKey || !clientKey) return vrk::fail(opensslError("making EC keys"));

  // The subject key identifier is needed by the two certificates below, whose "keyid:always"
  // copies it from their issuer.
  auto ca = issue(caKey.get(),
                  {"kubesim-ca",
                   "",
                   {{NID_basic_constraints, "critical,CA:TRUE"},
                    {NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature"},
                    {NID_subject_key_identifier, "hash"}}},
                  nullptr, caKey.get());
  if (!ca) return std::unexpected(ca.error());
  auto server = issue(serverKey.get(),
                      {"kubesim",
                       "",
                       {{NID_basic_constraints, "critical,CA:FALSE"},
                        {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                        {NID_ext_key_usage, "serverAuth"},
                        {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                        {NID_authority_key_identifier, "keyid:always"}}},
                      ca->get(), caKey.get());
  if (!server) return std::unexpected(server.error());
  // Kubernetes reads the common name as the user and the organization as a group; system:masters
  // is its built-in administrators' group.
  auto client = issue(clientKey.get(),
                      {clientUser,
                       "system:masters",
                       {{NID_basic_constraints, "critical,CA:FALSE"},
                        {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                        {NID_ext_key_usage, "clientAuth"},
                        {NID_authority_key_identifier, "keyid:always"}}},
                      ca->get(), caKey.get());
  if (!client) return std::unexpected(client.error());

  const auto publicPerms =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  const auto privatePerms = fs::perms::owner_read | fs::perms::owner_write;
  const std::pair<const char*, std::pair<std::string, fs::perms>> files[] = {
      {"ca.crt", {certPem(ca->get()), publicPerms}},
      {"ca.key", {keyPem(caKey.get()), privatePerms}},
      {"server.crt", {certPem(server->get()), publicPerms}},
      {"server.key", {keyPem(serverKey.get()), privatePerms}},
      {"client.crt", {certPem(client->get()), publicPerms}},
      {"client.key", {keyPem(clientKey.get()), privatePerms}},
  };
  for (const auto& [name, content] : files) {
    if (auto written = writeFile(dir / name, content.first, content.second); !written) return written;
  }
  return {};
}

}  // namespace

vrk::Result<Pki> loadOrCreatePki(const fs::path& dir, const std::string& clientUser) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return vrk::fail("cannot create " + dir.string() + ": " + error.message());
  // A different clientUser replaces the CA as well, so copies of the old ca.crt no longer verify
  // the server.
  if (!complete(dir) || commonNameOf(readFile(dir / "client.crt")) != clientUser) {
    if (auto created = createPki(dir, clientUser); !created) return std::unexpected(created.error());
  }
  Pki pki{dir, readFile(dir / "ca.crt"), readFile(dir / "client.crt"), readFile(dir / "client.key")};
  return pki;
}

std::string commonNameOf(const std::string& certPem) {
  BioPtr bio(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())), BIO_free);
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) {
    ERR_clear_error();
    return "";
  }
  // The buffer starts empty and stays so when the subject has no common name.
  char name[256] = "";
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, name, sizeof name);
  return name;
}

// The text is twice as long as count: 4 bytes give 8 digits, high half first, so byte 0x3f becomes
// "3f".
std::string randomHex(int count) {
  std::vector<unsigned char> bytes(static_cast<size_t>(count));
  RAND_bytes(bytes.data(), count);
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

}  // namespace kubesim
