#pragma once

#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "platform/base/Owned.h"

namespace vorn::devservice {

// SHA-256 over bytes that arrive in pieces; hex() gives the lower-case digest of all of them.
class Sha256 {
public:
    Sha256();

    void update(std::string_view bytes);
    // Ends the digest; call once.
    std::string hex();

private:
    Owned<EVP_MD_CTX, EVP_MD_CTX_free> context_;
};

}  // namespace vorn::devservice
