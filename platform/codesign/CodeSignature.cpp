/*
 * Decides whether a file carries a valid signature and who made it, or describes the signature
 * without verifying it. readSignatureBlock takes the block from the file and openSignature parses
 * it and refuses unusual forms; then the algorithms, the CMS signature, the leaf's permitted uses,
 * the chain and the file's digest are checked in turn, and the first failure ends the run. The
 * signature covers a small record inside the block, and that record holds the digest of the code,
 * so both checks are needed to tie code to signer. Describing stops after openSignature.
 */
#include "platform/codesign/CodeSignature.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include "platform/posix/FileDescriptor.h"

namespace vorn {

namespace {

// The record is three short lines; a bigger payload is not one of ours.
constexpr int kMaxRecordSize = 1024;

// A parsed signature block and the pieces later checks need.
struct OpenedSignature {
    ossl::Cms cms;
    // Holds its own references to the certificates, so `leaf` stays valid for as long as this
    // stack lives, also when the struct is moved.
    ossl::CertificateStack certificates;
    X509* leaf = nullptr;  // owned by `certificates`
    CMS_SignerInfo* signer = nullptr;  // owned by `cms`
    SignedRecord record;
};

// Failed OpenSSL calls leave entries in the thread's error queue; dropping them keeps them from
// being taken for the cause of a later failure.
Failure refuse(std::string reason)
{
    ERR_clear_error();
    return Failure(std::move(reason));
}

// Encodes the parsed structure again and compares the result with the input. The decoder also
// accepts looser BER forms, such as a long-form length for a short value, so different bytes could
// otherwise parse to the same structure.
bool isCanonicalDer(const CMS_ContentInfo* cms, const std::vector<unsigned char>& der)
{
    unsigned char* encoded = nullptr;
    // Given a null output pointer, OpenSSL allocates the buffer, which is freed below on either
    // outcome. A failed encoding gives a length that is not positive, and the && chain then stops
    // before memcmp.
    const int length = i2d_CMS_ContentInfo(const_cast<CMS_ContentInfo*>(cms), &encoded);
    const bool same
        = length > 0 && static_cast<std::size_t>(length) == der.size() && std::memcmp(encoded, der.data(), der.size()) == 0;
    OPENSSL_free(encoded);
    return same;
}

// One DER element: its tag byte and its contents. Only what the block's outer layers
// use is understood; the block has already been found to be canonical DER.
struct DerElement {
    unsigned char tag = 0;
    std::span<const unsigned char> contents;
};

// Takes the next element off the front of `bytes`.
std::optional<DerElement> takeElement(std::span<const unsigned char>& bytes)
{
    // An element needs at least a tag and a length byte. Low tag bits that are all set announce a
    // tag of several bytes, which is not handled.
    if (bytes.size() < 2 || (bytes[0] & 0x1f) == 0x1f)
        return std::nullopt;
    DerElement element {bytes[0], {}};
    std::size_t header = 2;
    std::size_t length = bytes[1];
    if ((length & 0x80) != 0) {
        // The low bits say how many length bytes follow: 0x82 0x01 0x2C means two of them, a
        // length of 300 and a header of 4 bytes. A count of zero is the indefinite form, which DER
        // forbids; at most four keeps the value within 32 bits.
        const std::size_t lengthBytes = length & 0x7f;
        if (lengthBytes == 0 || lengthBytes > 4 || bytes.size() < 2 + lengthBytes)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i)
            length = (length << 8) | bytes[2 + i];
        header += lengthBytes;
    }
    // The checks above leave `header` no larger than the input, so the subtraction cannot wrap.
    if (length > bytes.size() - header)
        return std::nullopt;
    element.contents = bytes.subspan(header, length);
    // The caller's span moves on success alone; after a failure it is where it was.
    bytes = bytes.subspan(header + length);
    return element;
}

// Tag 0x02 is INTEGER, and DER writes the value 1 as a single byte. A missing element counts as a
// mismatch, so callers can pass takeElement's result straight in.
bool isVersionOne(const std::optional<DerElement>& element)
{
    return element && element->tag == 0x02 && element->contents.size() == 1 && element->contents[0] == 1;
}

// OpenSSL parses but never checks the two version numbers, so they are checked here:
// SignedData and its SignerInfo are both version 1 (plain data, signer named by issuer
// and serial number), the only form the signer writes.
bool hasVersionOneLayout(const std::vector<unsigned char>& der)
{
    std::span<const unsigned char> rest(der);
    auto contentInfo = takeElement(rest);
    if (!contentInfo)
        return false;
    // ContentInfo holds a content type and then SignedData inside an explicit wrapper. Each level
    // is opened by taking an element from the contents of the one above.
    std::span<const unsigned char> inside = contentInfo->contents;
    auto type = takeElement(inside);
    auto explicitContent = takeElement(inside);
    if (!type || !explicitContent)
        return false;
    std::span<const unsigned char> wrapped = explicitContent->contents;
    auto signedData = takeElement(wrapped);
    if (!signedData)
        return false;
    std::span<const unsigned char> fields = signedData->contents;
    if (!isVersionOne(takeElement(fields)))
        return false;
    // The signer infos are the last field of SignedData, but the certificates and revocation lists
    // before them are optional. So the walk runs to the end and keeps the last element instead of
    // counting fields; it must be a SET, tag 0x31.
    std::optional<DerElement> last;
    while (!fields.empty()) {
        last = takeElement(fields);
        if (!last)
            return false;
    }
    if (!last || last->tag != 0x31)
        return false;
    std::span<const unsigned char> signerInfos = last->contents;
    // Looks at the first signer alone; openSignature goes on to require that there is exactly one.
    auto signerInfo = takeElement(signerInfos);
    if (!signerInfo)
        return false;
    std::span<const unsigned char> signerFields = signerInfo->contents;
    return isVersionOne(takeElement(signerFields));
}

// CMS_get1_crls returns a stack with its own references, so the members are freed along with it. A
// null stack means there are none.
bool hasCrls(CMS_ContentInfo* cms)
{
    STACK_OF(X509_CRL)* crls = CMS_get1_crls(cms);
    const bool any = crls != nullptr && sk_X509_CRL_num(crls) > 0;
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
    return any;
}

// Parses the block and finds its one signer and record, trusting nothing yet. Every field
// the signature does not cover is held to the one form the signer writes, so that changing
// any byte of the block changes the verdict.
Result<OpenedSignature> openSignature(const std::vector<unsigned char>& der)
{
    OpenedSignature opened;
    const unsigned char* cursor = der.data();
    opened.cms.reset(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
    // The decoder moves `cursor` past the structure it read. A cursor short of the end means extra
    // bytes after it, which are refused.
    if (!opened.cms || cursor != der.data() + der.size())
        return refuse("signature block is not a CMS structure");
    if (!isCanonicalDer(opened.cms.get(), der))
        return refuse("signature block is not in DER form");
    if (!hasVersionOneLayout(der))
        return refuse("signature block has an unsupported CMS version");
    if (OBJ_obj2nid(CMS_get0_type(opened.cms.get())) != NID_pkcs7_signed)
        return refuse("signature block is not CMS SignedData");
    if (OBJ_obj2nid(CMS_get0_eContentType(opened.cms.get())) != NID_pkcs7_data)
        return refuse("signature block signs an unexpected content type");
    // A null *content would be a detached signature. The record must be inside, because CMS_verify
    // is later called without any outside data.
    ASN1_OCTET_STRING** content = CMS_get0_content(opened.cms.get());
    if (content == nullptr || *content == nullptr)
        return refuse("signature block does not hold its signed record");
    if (hasCrls(opened.cms.get()))
        return refuse("signature block carries revocation lists");

    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(opened.cms.get());
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1)
        return refuse("signature block must have exactly one signer");
    opened.signer = sk_CMS_SignerInfo_value(signers, 0);

    opened.certificates.reset(CMS_get1_certs(opened.cms.get()));
    if (!opened.certificates)
        return refuse("signature block carries no certificates");
    // CMS_SignerInfo_cert_cmp gives 0 for a match. The loop goes on after the first match to catch
    // a second one: `leaf` stands for the signer in the later checks, so there must be no doubt
    // which certificate that is.
    for (int i = 0; i < sk_X509_num(opened.certificates.get()); ++i) {
        X509* candidate = sk_X509_value(opened.certificates.get(), i);
        if (CMS_SignerInfo_cert_cmp(opened.signer, candidate) != 0)
            continue;
        if (opened.leaf != nullptr)
            return refuse("signature block carries its signer's certificate twice");
        opened.leaf = candidate;
    }
    if (opened.leaf == nullptr)
        return refuse("signature block does not carry its signer's certificate");

    // The length is a signed int, so its range is checked before the cast to size_t below. Zero
    // and anything above 1024 are refused before decodeRecord runs.
    const int length = ASN1_STRING_length(*content);
    if (length <= 0 || length > kMaxRecordSize)
        return refuse("signed record is malformed");
    const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content));
    auto record = decodeRecord(std::string_view(data, static_cast<std::size_t>(length)));
    if (!record)
        return refuse("signed record is malformed");
    opened.record = std::move(*record);
    ERR_clear_error();
    return opened;
}

// Only the algorithms our signer writes are accepted: SHA-256, and for the signature
// the one identifier OpenSSL gives each key type. Another identifier for the same
// operation would be a byte of the block that nothing checks.
Result<void> checkAlgorithm(CMS_SignerInfo* signer)
{
    EVP_PKEY* key = nullptr;
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
    // The pointers handed out here still belong to `signer`, so nothing is freed.
    CMS_SignerInfo_get0_algs(signer, &key, nullptr, &digest, &signature);
    if (digest == nullptr || signature == nullptr)
        return Failure("signature names no algorithm");
    const ASN1_OBJECT* digestObject = nullptr;
    int digestParameterType = 0;
    X509_ALGOR_get0(&digestObject, &digestParameterType, nullptr, digest);
    if (OBJ_obj2nid(digestObject) != NID_sha256)
        return Failure("signature does not use SHA-256");
    const ASN1_OBJECT* signatureObject = nullptr;
    X509_ALGOR_get0(&signatureObject, nullptr, nullptr, signature);
    // The RSA identifier names no hash, so there the digest checked above settles it; the ECDSA
    // identifier names SHA-256 itself.
    const int signatureNid = OBJ_obj2nid(signatureObject);
    if (signatureNid != NID_rsaEncryption && signatureNid != NID_ecdsa_with_SHA256)
        return Failure("signature uses an unsupported algorithm");
    return {};
}

// Builds a chain from the leaf to the anchor. The store holds the anchor alone, so no system root
// counts, and the certificates in the block can serve as links but cannot end the chain. No
// verification time is set, so OpenSSL uses the current one and an expired leaf fails here.
Result<void> checkChain(const OpenedSignature& opened, const TrustAnchor& anchor)
{
    ossl::Store store(X509_STORE_new());
    if (!store || X509_STORE_add_cert(store.get(), anchor.certificate()) != 1)
        return Failure("cannot set up certificate verification: " + ossl::takeError());
    // The anchor is trusted because it was configured, whether or not it is a root.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    ossl::StoreContext context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), opened.leaf, opened.certificates.get()) != 1)
        return Failure("cannot set up certificate verification: " + ossl::takeError());
    if (X509_verify_cert(context.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(context.get());
        ERR_clear_error();
        return Failure(std::string("certificate chain does not end at the anchor (") + X509_verify_cert_error_string(error)
                       + ")");
    }
    // A certificate the chain did not use would be bytes that nothing vouches for.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    for (int i = 0; i < sk_X509_num(opened.certificates.get()); ++i) {
        const X509* carried = sk_X509_value(opened.certificates.get(), i);
        // X509_cmp compares contents, not pointers, so a copy of the anchor carried in the block
        // matches the one from the store and counts as used.
        bool used = false;
        for (int j = 0; j < sk_X509_num(chain) && !used; ++j)
            used = X509_cmp(carried, sk_X509_value(chain, j)) == 0;
        if (!used)
            return Failure("signature carries a certificate outside its chain");
    }
    return {};
}

// Gives the verdict functions their failures. It also clears what checks such as checkAlgorithm,
// which return a plain Failure, may have left in the error queue.
Failure notSigned(std::string reason)
{
    ERR_clear_error();
    return Failure(std::move(reason));
}

}  // namespace

Result<TrustAnchor> TrustAnchor::fromPem(std::string_view pem)
{
    ossl::Bio input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // A failed BIO leads to a null certificate too, so one test covers both cases.
    ossl::Certificate certificate(input ? PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate)
        return Failure("no certificate in it: " + ossl::takeError());
    // Reading goes on where the first certificate ended. Finding no more PEM is an error to
    // OpenSSL, so the queue is cleared even in the normal case.
    ossl::Certificate another(PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (another)
        return Failure("it holds more than one certificate; the anchor must be exactly one");
    return TrustAnchor(std::move(certificate));
}

Result<TrustAnchor> TrustAnchor::fromPemFile(const std::filesystem::path& path)
{
    std::string pem;
    // The default limit of 1 MiB also keeps the size well within the int that fromPem casts it to.
    if (Result<void> read = readSmallFile(path, pem); !read)
        return Failure(path.string() + ": " + read.error());
    Result<TrustAnchor> anchor = fromPem(pem);
    if (!anchor)
        return Failure(path.string() + ": " + anchor.error());
    return anchor;
}

// Gives the subject's OU when there is exactly one. With several, none is picked, since a choice
// among them would be arbitrary. The search begins after the index passed in, so -1 covers all
// entries and `first` looks for a second OU.
std::optional<std::string> teamIdentifierOf(const X509* leaf)
{
    const X509_NAME* subject = X509_get_subject_name(leaf);
    const int first = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
    if (first < 0 || X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, first) >= 0)
        return std::nullopt;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, first));
    unsigned char* utf8 = nullptr;
    // Converts whichever string type the certificate uses to UTF-8, so that values are compared in
    // one encoding. OpenSSL allocates the buffer, which is freed once copied.
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0)
        return std::nullopt;
    std::string team(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return team;
}

// A certificate is held to the limits it states. A leaf without the extended key usage or key
// usage extension passes that test; where one is present, it must list code signing or digital
// signature respectively. Extensions that OpenSSL marks as invalid refuse the leaf outright.
bool maySignCode(X509* leaf)
{
    const std::uint32_t flags = X509_get_extension_flags(leaf);
    if ((flags & EXFLAG_INVALID) != 0)
        return false;
    if ((flags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) == 0)
        return false;
    if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) == 0)
        return false;
    return true;
}

// With a null anchor the signature and the digest are still checked, but the chain is not, and the
// identity says so in `anchored`. Such a result shows that the code matches its signature, not
// that a known party signed it.
SignatureVerdict verifyCodeSignature(const CodeFile& file, const TrustAnchor* anchor)
{
    SignatureBlockRead read = readSignatureBlock(file);
    if (!read.block)
        return notSigned(std::move(read.reason));
    Result<OpenedSignature> open = openSignature(read.block->der);
    if (!open)
        return notSigned(std::move(open).error());
    // `opened` refers into `open`, which must live until the identity has been filled in.
    OpenedSignature& opened = *open;

    if (Result<void> algorithm = checkAlgorithm(opened.signer); !algorithm)
        return notSigned(std::move(algorithm).error());
    ossl::Bio sink(BIO_new(BIO_s_null()));
    // The chain is judged below against the anchor alone, not OpenSSL's e-mail rules.
    const unsigned int flags = CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY;
    // The null arguments make CMS_verify take the signer's certificate and the content from the
    // block itself. The sink discards the content, because the record has already been decoded.
    if (!sink || CMS_verify(opened.cms.get(), nullptr, nullptr, nullptr, sink.get(), flags) != 1)
        return notSigned("signature does not verify (" + ossl::takeError() + ")");
    if (!maySignCode(opened.leaf))
        return notSigned("signing certificate may not sign code");
    if (anchor != nullptr) {
        if (Result<void> chain = checkChain(opened, *anchor); !chain)
            return notSigned(std::move(chain).error());
    }

    // Hashing reads all of the code, the costliest step, so it waits until the record that holds
    // the expected digest has been verified.
    const std::string digest = sha256OfPrefix(file, read.block->trailer.codeLength);
    // Tested before the comparison, so that a failed read is not reported as changed code.
    if (digest.empty())
        return notSigned("cannot read the file");
    if (digest != opened.record.codeDigest)
        return notSigned("code has changed since it was signed (digest mismatch)");

    CodeIdentity identity;
    // A failed chain check has already returned, so a given anchor means the chain ended at it.
    identity.anchored = anchor != nullptr;
    identity.identifier = opened.record.identifier;
    identity.teamIdentifier = teamIdentifierOf(opened.leaf);
    identity.leafSubject = ossl::subjectText(opened.leaf);
    return identity;
}

// A descriptor that is not a regular file, such as a directory, ends as a failed verdict here.
SignatureVerdict verifyCodeSignature(int fd, const TrustAnchor* anchor)
{
    auto file = DescriptorCodeFile::fromDescriptor(fd);
    if (!file)
        return notSigned(std::move(file).error());
    return verifyCodeSignature(*file, anchor);
}

SignatureVerdict verifyCodeSignature(const std::filesystem::path& path, const TrustAnchor* anchor)
{
    // Both the size and the contents are taken through this one descriptor, so renaming or
    // replacing the path during the check does not switch files.
    const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return notSigned(std::string("cannot open the file: ") + std::strerror(errno));
    return verifyCodeSignature(fd.get(), anchor);
}

// The fields are the block's own claims: recordedDigest is not compared with the file, and the
// signature may not verify. The result is for display and must not decide whether code is
// admitted.
Result<SignatureDescription> describeCodeSignature(const CodeFile& file)
{
    SignatureBlockRead read = readSignatureBlock(file);
    if (!read.block)
        return Failure(std::move(read.reason));
    Result<OpenedSignature> open = openSignature(read.block->der);
    if (!open)
        return Failure(std::move(open).error());
    const OpenedSignature& opened = *open;
    SignatureDescription description;
    description.codeLength = read.block->trailer.codeLength;
    description.identifier = opened.record.identifier;
    description.teamIdentifier = teamIdentifierOf(opened.leaf);
    description.recordedDigest = opened.record.codeDigest;
    description.leafSubject = ossl::subjectText(opened.leaf);
    // The leaf is listed here too, since openSignature found it in this same stack.
    for (int i = 0; i < sk_X509_num(opened.certificates.get()); ++i)
        description.certificateSubjects.push_back(ossl::subjectText(sk_X509_value(opened.certificates.get(), i)));
    return description;
}

}  // namespace vorn
