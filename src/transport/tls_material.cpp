/*
 * Checks PEM text with OpenSSL before it is used for a connection. Both checks parse the first
 * certificate through firstCertificate, and checkKeyPair then reads the key and compares the two.
 * OpenSSL objects are held by unique_ptr, so early returns free them.
 */
#include "transport/tls_material.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace vrk::k8s {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// The BIO reads straight from data without copying it, so the string must outlive the BIO.
std::unique_ptr<BIO, BioFree> memoryBio(const std::string& data) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

std::unique_ptr<X509, X509Free> firstCertificate(const std::string& pem) {
  auto bio = memoryBio(pem);
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // OpenSSL queues errors per thread; a failed parse left there could be mistaken for the failure
  // of a later, unrelated call.
  ERR_clear_error();
  return cert;
}

}  // namespace

Status checkCertificates(const std::string& pem) {
  if (!firstCertificate(pem))
    return fail("unable to load root certificates: unable to parse bytes as PEM block");
  return {};
}

// Only the first certificate is compared with the key, so in a chain the one belonging to the key
// must come first.
Status checkKeyPair(const std::string& certPem, const std::string& keyPem) {
  auto cert = firstCertificate(certPem);
  if (!cert) return fail("tls: failed to find any PEM data in certificate input");
  auto bio = memoryBio(keyPem);
  // No passphrase callback: an encrypted key is refused rather than prompted for.
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(
      bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
  ERR_clear_error();
  if (!key) return fail("tls: failed to find any PEM data in key input");
  const bool matches = X509_check_private_key(cert.get(), key.get()) == 1;
  ERR_clear_error();
  if (!matches) return fail("tls: private key does not match public key");
  return {};
}

}  // namespace vrk::k8s
