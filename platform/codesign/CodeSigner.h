#pragma once

// Signing an executable in place: the code's digest and identifier go into a CMS
// SignedData block that is appended to the code, replacing any earlier signature.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/codesign/OpenSsl.h"
#include "platform/codesign/SignatureFormat.h"

namespace vorn {

struct SigningIdentity {
    ossl::Key key;
    ossl::Certificate leaf;
    ossl::CertificateStack chain;  // intermediates to carry along; may be empty
};

// Loads the signer's key, certificate and optional chain (PEM). The error names the file
// and what is wrong with it, and never holds any of the key's bytes. An encrypted key is
// refused rather than prompting for a passphrase in the middle of a build.
Result<SigningIdentity> loadSigningIdentity(const std::filesystem::path& keyPath, const std::filesystem::path& certificatePath,
                                            const std::optional<std::filesystem::path>& chainPath);

// The DER signature block for a record, or why it cannot be made.
Result<std::vector<unsigned char>> makeSignatureBlock(const SigningIdentity& signer, const SignedRecord& record);

// Signs the file in place: the signed copy is written next to it and renamed over it, so
// a failure leaves the original exactly as it was.
Result<void> signCodeFile(const std::filesystem::path& path, const std::string& identifier, const SigningIdentity& signer);

}  // namespace vorn
