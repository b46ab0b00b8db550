#include "support/self_signed_tls.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace kelvarin::testing {

namespace {

void require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_extension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate stands as both issuer and subject, as it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value), X509_EXTENSION_free);
    // X509_add_ext stores a copy, so the unique_ptr still frees this one; -1 appends it at the
    // end.
    require(extension && X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

void write_pem(const std::filesystem::path& path, auto&& write)
{
    // unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "w"), std::fclose);
    require(file && write(file.get()) == 1, "PEM file");
}

}  // namespace

SelfSignedTls write_self_signed_tls(const std::filesystem::path& directory)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    require(key != nullptr, "key");
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    require(certificate != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 version 3, the one that has extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    // Valid from 3600 seconds ago to 86400 seconds ahead, a window of 25 hours around now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key.get());
    // This pointer belongs to the certificate and must not be freed; the entry added through it
    // changes the certificate itself.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    add_extension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1");
    // X509_sign returns the signature's size, not 1, hence the test for more than zero.
    require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signature");

    SelfSignedTls tls{directory / "tls-cert.pem", directory / "tls-key.pem"};
    write_pem(tls.certificate, [&](FILE* f) { return PEM_write_X509(f, certificate.get()); });
    // With no cipher and no passphrase, the key is written unencrypted, so a server can load it
    // without a prompt.
    write_pem(tls.private_key, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return tls;
}

}  // namespace kelvarin::testing
