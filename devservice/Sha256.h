#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vorn::devservice {

// SHA-256 over bytes that arrive in pieces; hex() gives the lower-case digest of all of them.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // Ends the digest; call once.
    std::string hex();

private:
    evp_md_ctx_st* context_;
};

}  // namespace vorn::devservice
