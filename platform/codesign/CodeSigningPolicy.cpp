#include "platform/codesign/CodeSigningPolicy.h"

namespace vorn {

std::optional<CodeSigningPolicy> CodeSigningPolicy::make(std::string_view requirementText,
                                                         const std::filesystem::path& anchorPath, std::string& error)
{
    RequirementParse parse = parseCodeRequirement(requirementText);
    if (!parse.requirement) {
        error = "the requirement does not parse at byte " + std::to_string(parse.errorOffset) + ": " + parse.error;
        return std::nullopt;
    }
    auto anchor = TrustAnchor::fromPemFile(anchorPath, error);
    if (!anchor) {
        error = "cannot load the anchor certificate " + error;
        return std::nullopt;
    }
    return CodeSigningPolicy(std::move(*parse.requirement), std::move(*anchor));
}

CodeSigningPolicy::Decision CodeSigningPolicy::check(int fd) const
{
    return judge(verifyCodeSignature(fd, &anchor_));
}

CodeSigningPolicy::Decision CodeSigningPolicy::check(const std::filesystem::path& path) const
{
    return judge(verifyCodeSignature(path, &anchor_));
}

CodeSigningPolicy::Decision CodeSigningPolicy::judge(SignatureVerdict verdict) const
{
    if (!verdict.identity)
        return {false, std::nullopt, "not signed: " + verdict.reason};
    RequirementEvaluation evaluation = evaluateCodeRequirement(requirement_, *verdict.identity);
    return {evaluation.met, std::move(verdict.identity), std::move(evaluation.unmet)};
}

}  // namespace vorn
