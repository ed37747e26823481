/*
 * Builds a two-level certificate chain with OpenSSL and issues leaves from it, handing keys and
 * certificates over as PEM files rather than as objects in memory. The constructor makes the root
 * and then the intermediate signed by it. Issuing a leaf reads the intermediate back from its
 * files, so the directory must outlive the object's use. Both go through makeCertificate and save,
 * and signWithTestPki passes the resulting paths to the signing library.
 */
#include "tests/codesign/TestPki.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "platform/codesign/CodeSigner.h"
#include "platform/codesign/OpenSsl.h"

namespace vorn::test {

namespace {

// Borrowed pointers: the caller keeps the certificate and key alive during makeCertificate. When
// the certificate is null, the key must be the new certificate's own, or the self-signature would
// not verify.
struct Issuer {
    X509* certificate;  // nullptr: self-signed
    EVP_PKEY* key;
};

// For failures of OpenSSL calls, whose error text it appends. writePem throws by itself when fopen
// fails, since that error is not OpenSSL's.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("test PKI: " + what + ": " + ossl::takeError());
}

ossl::Key makeKey(TestKeyType type)
{
    ossl::Key key(type == TestKeyType::rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
    if (!key)
        fail("cannot make a key");
    return key;
}

void addName(X509_NAME* name, const char* field, const std::string& value)
{
    // The -1 and 0 append the entry as a new component at the end, so the order of calls is the
    // order within the name. The length is passed explicitly.
    if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0)
        != 1)
        fail(std::string("cannot set ") + field);
}

void addExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value)
{
    // OpenSSL parses the value as configuration text, where a leading "critical," sets the
    // critical flag. Without a configuration database, the value cannot refer to other sections.
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1)
        fail(std::string("cannot add extension ") + value);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// The two times are seconds relative to now: -3600 and 86400 give a certificate valid from an hour
// ago until tomorrow. The order inside matters, because later steps read fields set by earlier
// ones.
ossl::Certificate makeCertificate(X509_NAME* subject, EVP_PKEY* key, const Issuer& issuer, long notBefore, long notAfter,
                                  bool isCa, const char* extendedKeyUsage)
{
    ossl::Certificate certificate(X509_new());
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1)
        fail("cannot make a certificate");
    Owned<BIGNUM, BN_free> serial(BN_new());
    // Sixty-four random bits with the top one set: the serial cannot be zero, and two certificates
    // of one issuer are very unlikely to share it.
    if (!serial || BN_rand(serial.get(), 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1
        || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr)
        fail("cannot make a serial number");
    X509_set_subject_name(certificate.get(), subject);
    // A self-signed certificate is its own issuer. Its subject is already set above, so the issuer
    // name copied next is not empty.
    X509* issuerCertificate = issuer.certificate != nullptr ? issuer.certificate : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuerCertificate));
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), notAfter);
    if (X509_set_pubkey(certificate.get(), key) != 1)
        fail("cannot set the public key");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The key identifier extensions take their input from this context: "hash" digests the
    // subject's public key, which must be set by now, and "keyid" copies the issuer's subject key
    // identifier.
    X509V3_set_ctx(&context, issuerCertificate, certificate.get(), nullptr, nullptr, 0);
    addExtension(certificate.get(), &context, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(certificate.get(), &context, NID_key_usage, isCa ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    addExtension(certificate.get(), &context, NID_subject_key_identifier, "hash");
    // The root has no issuer above it to point to, so it goes without this extension.
    if (issuer.certificate != nullptr)
        addExtension(certificate.get(), &context, NID_authority_key_identifier, "keyid:always");
    if (extendedKeyUsage != nullptr)
        addExtension(certificate.get(), &context, NID_ext_key_usage, extendedKeyUsage);
    // Signing comes last because the signature covers every field and extension set above. On
    // success the return value is the signature's length, hence the test against zero.
    if (X509_sign(certificate.get(), issuer.key, EVP_sha256()) <= 0)
        fail("cannot sign a certificate");
    return certificate;
}

// Writes one object per file: the certificate if there is one, otherwise the key. The null cipher
// and password leave the key unencrypted.
void writePem(const std::filesystem::path& path, X509* certificate, EVP_PKEY* key)
{
    Owned<FILE, fclose> out(std::fopen(path.c_str(), "wb"));
    if (!out)
        throw std::runtime_error("test PKI: cannot write " + path.string());
    const bool written = certificate != nullptr
        ? PEM_write_X509(out.get(), certificate) == 1
        : PEM_write_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (!written)
        fail("cannot write " + path.string());
}

TestCredential save(const std::filesystem::path& directory, const std::string& name, X509* certificate, EVP_PKEY* key)
{
    TestCredential credential {directory / (name + ".pem"), directory / (name + ".key")};
    writePem(credential.certificate, certificate, nullptr);
    writePem(credential.key, nullptr, key);
    return credential;
}

ossl::Certificate readCertificate(const std::filesystem::path& path)
{
    // If the file cannot be opened, the certificate stays null and ends in the same failure as bad
    // PEM.
    ossl::Bio in(BIO_new_file(path.c_str(), "rb"));
    ossl::Certificate certificate(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate)
        fail("cannot read " + path.string());
    return certificate;
}

ossl::Key readKey(const std::filesystem::path& path)
{
    ossl::Bio in(BIO_new_file(path.c_str(), "rb"));
    ossl::Key key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        fail("cannot read " + path.string());
    return key;
}

}  // namespace

TestPki::TestPki(std::filesystem::path directory, const std::string& rootName, long validitySeconds)
    : directory_(std::move(directory))
{
    std::filesystem::create_directories(directory_);
    const ossl::Key rootKey = makeKey(TestKeyType::ec);
    Owned<X509_NAME, X509_NAME_free> rootSubject(X509_NAME_new());
    addName(rootSubject.get(), "O", "Vorn Test");
    addName(rootSubject.get(), "CN", rootName);
    // With no issuer certificate and its own key, the root signs itself.
    const ossl::Certificate root
        = makeCertificate(rootSubject.get(), rootKey.get(), {nullptr, rootKey.get()}, -3600, validitySeconds, true, nullptr);
    root_ = save(directory_, "root", root.get(), rootKey.get());

    const ossl::Key intermediateKey = makeKey(TestKeyType::ec);
    Owned<X509_NAME, X509_NAME_free> intermediateSubject(X509_NAME_new());
    addName(intermediateSubject.get(), "O", "Vorn Test");
    addName(intermediateSubject.get(), "CN", rootName + " Intermediate");
    const ossl::Certificate intermediate = makeCertificate(intermediateSubject.get(), intermediateKey.get(),
                                                           {root.get(), rootKey.get()}, -3600, validitySeconds, true, nullptr);
    intermediate_ = save(directory_, "intermediate", intermediate.get(), intermediateKey.get());
}

// Makes a new key on each call. Reusing a name overwrites the earlier leaf's two files.
TestCredential TestPki::issueLeaf(const std::string& name, const TestLeafOptions& options) const
{
    const ossl::Certificate issuer = readCertificate(intermediate_.certificate);
    const ossl::Key issuerKey = readKey(intermediate_.key);
    const ossl::Key key = makeKey(options.keyType);
    Owned<X509_NAME, X509_NAME_free> subject(X509_NAME_new());
    addName(subject.get(), "O", "Vorn Test");
    for (const std::string& unit : options.organizationalUnits)
        addName(subject.get(), "OU", unit);
    addName(subject.get(), "CN", options.commonName);
    // A null usage makes makeCertificate leave the extension out, which differs from an extension
    // that lists another purpose.
    const char* usage = options.usage == TestKeyUsage::codeSigning ? "critical,codeSigning"
        : options.usage == TestKeyUsage::serverAuth                ? "serverAuth"
                                                                   : nullptr;
    const ossl::Certificate leaf = makeCertificate(subject.get(), key.get(), {issuer.get(), issuerKey.get()},
                                                   options.notBeforeOffset, options.notAfterOffset, false, usage);
    return save(directory_, name, leaf.get(), key.get());
}

void signWithTestPki(const std::filesystem::path& file, const std::string& identifier, const TestCredential& leaf,
                     const TestPki& pki)
{
    // The chain is the intermediate alone; a verifier has to be given the root separately as its
    // anchor.
    const auto signer = loadSigningIdentity(leaf.key, leaf.certificate, pki.chain());
    if (!signer)
        throw std::runtime_error("cannot sign " + file.string() + ": " + signer.error());
    if (const auto done = signCodeFile(file, identifier, *signer); !done)
        throw std::runtime_error("cannot sign " + file.string() + ": " + done.error());
}

}  // namespace vorn::test
