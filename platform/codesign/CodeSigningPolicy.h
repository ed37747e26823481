#pragma once

// A requirement and the anchor it is judged against, made once at start-up and then put to
// every piece of code that asks to be admitted. Making one fails when the requirement does
// not parse or the anchor cannot be loaded; a program must then refuse to start rather
// than run without the check.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/codesign/CodeRequirement.h"
#include "platform/codesign/CodeSignature.h"

namespace vorn {

class CodeSigningPolicy {
public:
    static Result<CodeSigningPolicy> make(std::string_view requirementText, const std::filesystem::path& anchorPath);

    struct Decision {
        bool admitted = false;
        std::optional<CodeIdentity> identity;  // when the code is signed at all
        std::string reason;  // why it is not admitted
    };
    // `fd` is the executable as the caller opened it; it is the file that is judged.
    Decision check(int fd) const;
    Decision check(const std::filesystem::path& path) const;

    const CodeRequirement& requirement() const { return requirement_; }

private:
    CodeSigningPolicy(CodeRequirement requirement, TrustAnchor anchor)
        : requirement_(std::move(requirement))
        , anchor_(std::move(anchor))
    {
    }
    Decision judge(SignatureVerdict verdict) const;

    CodeRequirement requirement_;
    TrustAnchor anchor_;
};

}  // namespace vorn
