#pragma once

// The requirement the wake helper puts to every caller, made from the build settings
// VORN_HOST_IDENTIFIER, VORN_HOST_TEAM and VORN_ANCHOR_CERT: the host application's
// signing identifier, its team (the leaf subject's OU), and the anchor its chain ends at.

#include <filesystem>
#include <string>

namespace vorn {

std::string hostSigningIdentifier();
std::string hostTeamIdentifier();
std::filesystem::path hostAnchorCertificatePath();

// anchor configured and identifier "<identifier>" and certificate leaf[subject.OU] = "<team>"
std::string hostRequirementText();

}  // namespace vorn
