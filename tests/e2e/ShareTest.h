#pragma once

#include "tests/e2e/ShareFiles.h"
#include "tests/e2e/ShareRun.h"
#include "tests/support/Facility.h"

#include <gtest/gtest.h>

#include <memory>

namespace vorn::test {

// A development service, a folder of files to share, and the keyring of the test's private
// session bus to hold the credentials.
class ShareTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto why = whyNoPrivateKeyring();
        VORN_NEEDS("keyring", !why, why.value_or(""));
        clearCredentials();
        files = std::make_unique<ShareFiles>();
        service = std::make_unique<DevService>();
    }

    void signIn(const std::string& token)
    {
        storeCredential("session_token", token);
        storeCredential("api_host", service->baseUrl());
    }

    ShareRun share(ShareRunOptions options) { return runShare(files->directory(), options); }

    // A message as the command prints it.
    static std::string line(std::string_view text) { return std::string(text) + "\n"; }

    std::unique_ptr<ShareFiles> files;
    std::unique_ptr<DevService> service;
};

}  // namespace vorn::test
