/*
 * Decides admission in two stages: the signature is verified against the anchor, then the
 * requirement is evaluated on the identity that came out. Both check overloads only obtain a
 * verdict and leave the decision to judge.
 */
#include "platform/codesign/CodeSigningPolicy.h"

namespace vorn {

Result<CodeSigningPolicy> CodeSigningPolicy::make(std::string_view requirementText, const std::filesystem::path& anchorPath)
{
    RequirementParse parse = parseCodeRequirement(requirementText);
    if (!parse.requirement)
        return Failure("the requirement does not parse at byte " + std::to_string(parse.errorOffset) + ": " + parse.error);
    auto anchor = TrustAnchor::fromPemFile(anchorPath);
    if (!anchor)
        return Failure("cannot load the anchor certificate " + anchor.error());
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
    // Without a verified identity the requirement is not evaluated at all.
    if (!verdict)
        return {false, std::nullopt, "not signed: " + verdict.error()};
    // Must run before the identity is moved into the result. Code that is signed but refused still
    // carries its identity.
    RequirementEvaluation evaluation = evaluateCodeRequirement(requirement_, *verdict);
    return {evaluation.met, std::move(*verdict), std::move(evaluation.unmet)};
}

}  // namespace vorn
