#pragma once

// Reading and verifying the signature appended to an executable. Nothing in the file is
// trusted until it is checked: every failure, from a missing trailer to a chain that ends
// elsewhere, comes back as "not signed" with a reason, never as a crash or a read outside
// the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/codesign/CodeFile.h"
#include "platform/codesign/OpenSsl.h"

namespace vorn {

// The one certificate that chains must end at.
class TrustAnchor {
public:
    static Result<TrustAnchor> fromPem(std::string_view pem);
    static Result<TrustAnchor> fromPemFile(const std::filesystem::path& path);
    X509* certificate() const { return certificate_.get(); }

private:
    explicit TrustAnchor(ossl::Certificate certificate)
        : certificate_(std::move(certificate))
    {
    }
    ossl::Certificate certificate_;
};

// Who signed a piece of code, once its signature has been verified.
struct CodeIdentity {
    // The chain ends at the configured anchor. False only when no anchor was given.
    bool anchored = false;
    std::string identifier;
    // The leaf subject's OU; nothing when the subject has none or more than one.
    std::optional<std::string> teamIdentifier;
    std::string leafSubject;
};

// Who signed the code when the signature holds; why it does not, otherwise.
using SignatureVerdict = Result<CodeIdentity>;

// With an anchor, a chain that does not end at it means "not signed". Without one the
// chain is not judged, and an otherwise sound signature gives an identity that is not
// anchored.
SignatureVerdict verifyCodeSignature(const CodeFile& file, const TrustAnchor* anchor);
SignatureVerdict verifyCodeSignature(int fd, const TrustAnchor* anchor);
SignatureVerdict verifyCodeSignature(const std::filesystem::path& path, const TrustAnchor* anchor);

// What a signature block claims, read without verifying any of it.
struct SignatureDescription {
    std::uint64_t codeLength = 0;
    std::string identifier;
    std::optional<std::string> teamIdentifier;
    std::string recordedDigest;
    std::string leafSubject;
    std::vector<std::string> certificateSubjects;  // as carried, in the block's order
};
Result<SignatureDescription> describeCodeSignature(const CodeFile& file);

// The leaf subject's OU when there is exactly one.
std::optional<std::string> teamIdentifierOf(const X509* leaf);
// The rule a signing certificate must meet: the extended key usage, when present, names
// codeSigning, and the key usage, when present, allows digital signatures.
bool maySignCode(X509* leaf);

}  // namespace vorn
