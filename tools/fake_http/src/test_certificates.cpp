#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <system_error>

#include "velmora/common/files.h"
#include "velmora/tools/fake_http.h"

namespace velmora::tools {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* c) const { X509_free(c); }
};
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;
using Bio = std::unique_ptr<BIO, BioDeleter>;

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

Cert makeCert(EVP_PKEY* key, const std::string& commonName, long serial) {
    Cert cert(X509_new());
    if (!cert)
        return cert;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    return cert;
}

std::string pemOf(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string pemOf(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

bool makeTestCertificates(const std::string& hostName, const std::filesystem::path& dir,
                          TestCertificates& out) {
    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey)
        return false;

    // A distinct CA name per call, so that two test CAs in one trust store
    // are never mistaken for each other.
    const std::string caName = "Velmora test CA " + dir.filename().string();
    Cert ca = makeCert(caKey.get(), caName, 1);
    if (!ca)
        return false;
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    bool ok = addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") &&
              addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
              addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
              X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0;

    Cert leaf = makeCert(serverKey.get(), hostName, 2);
    if (!ok || !leaf)
        return false;
    X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get()));
    const std::string altNames = "DNS:" + hostName + ",IP:127.0.0.1";
    ok = addExtension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature") &&
         addExtension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
         addExtension(leaf.get(), ca.get(), NID_subject_alt_name, altNames.c_str()) &&
         addExtension(leaf.get(), ca.get(), NID_subject_key_identifier, "hash") &&
         addExtension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always") &&
         X509_sign(leaf.get(), caKey.get(), EVP_sha256()) > 0;
    if (!ok)
        return false;

    out.caFile = dir / "ca.pem";
    out.certFile = dir / "server.pem";
    out.keyFile = dir / "server.key";
    const std::string caPem = pemOf(ca.get());
    const std::string leafPem = pemOf(leaf.get());
    const std::string keyPem = pemOf(serverKey.get());
    return !caPem.empty() && !leafPem.empty() && !keyPem.empty() &&
           writeFileAtomic(out.caFile, caPem) && writeFileAtomic(out.certFile, leafPem) &&
           writeFileAtomic(out.keyFile, keyPem);
}

TempDir::TempDir() {
    std::error_code ec;
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "velmora-test-XXXXXX").string();
    if (ec)
        return;
    if (mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace velmora::tools
