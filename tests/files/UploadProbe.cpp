// Shares one file the way vorn-share does, without a sheet: takes it as the command line
// does and sends it. Exits 0 on success, 1 with the outcome's text otherwise.
// Usage: vorn-files-upload-probe BASE_URL TOKEN PATH

#include "share/delivery/ShareSender.h"
#include "share/intake/CommandLine.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BASE_URL TOKEN PATH\n", argv[0]);
        return 2;
    }
    auto base = vorn::Url::parse(argv[1]);
    if (!base)
        return 2;
    vorn::ShareSender sender(vorn::ServiceAccount {*base, argv[2]});
    auto outcome = sender.sendFile(vorn::sharedFile(argv[3]));
    if (!outcome.success)
        std::fprintf(stderr, "%s\n", outcome.message.c_str());
    return outcome.success ? 0 : 1;
}
