#include <cstdint>
#include <cstdlib>
#include <span>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/codesign/CodeSignature.h"

namespace {

const vorn::TrustAnchor* anchor = nullptr;
int descriptor = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static vorn::Result<vorn::TrustAnchor> loaded = vorn::TrustAnchor::fromPemFile(VORN_FUZZ_ANCHOR);
    if (!loaded)
        std::abort();
    anchor = &*loaded;
    descriptor = memfd_create("fuzz-signature", MFD_CLOEXEC);
    return descriptor >= 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const unsigned char> bytes(data, size);
    const vorn::MemoryCodeFile file(bytes);
    const vorn::SignatureVerdict anchored = vorn::verifyCodeSignature(file, anchor);
    const vorn::SignatureVerdict unanchored = vorn::verifyCodeSignature(file, nullptr);
    (void)vorn::describeCodeSignature(file);
    if (!anchored && anchored.error().empty())
        std::abort();
    // Whatever the anchor accepts, the signature alone accepts too.
    if (anchored && !unanchored)
        std::abort();

    if (ftruncate(descriptor, 0) != 0 || pwrite(descriptor, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    const vorn::SignatureVerdict fromDescriptor = vorn::verifyCodeSignature(descriptor, anchor);
    if (fromDescriptor.has_value() != anchored.has_value() || (!anchored && fromDescriptor.error() != anchored.error()))
        std::abort();
    return 0;
}
