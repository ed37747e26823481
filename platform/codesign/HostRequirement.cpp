/*
 * Supplies the build settings as values and joins the identifier and team into one requirement
 * text; the anchor's path stays out of that text.
 */
#include "platform/codesign/HostRequirement.h"

#include "platform/codesign/CodeRequirement.h"
#include "platform/codesign/HostSettings.h"

namespace vorn {

std::string hostSigningIdentifier()
{
    return VORN_SETTING_HOST_IDENTIFIER;
}

std::string hostTeamIdentifier()
{
    return VORN_SETTING_HOST_TEAM;
}

std::filesystem::path hostAnchorCertificatePath()
{
    return VORN_SETTING_ANCHOR_CERT;
}

std::string hostRequirementText()
{
    // Quoting keeps each setting a single string in the requirement's syntax.
    return "anchor configured and identifier " + quoteRequirementString(hostSigningIdentifier())
        + " and certificate leaf[subject.OU] = " + quoteRequirementString(hostTeamIdentifier());
}

}  // namespace vorn
