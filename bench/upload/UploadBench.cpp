// One upload as the share tool does it, for timing and peak-memory figures:
//   vorn-upload-bench MODE BASE_URL PATH     (the token is read from VORN_BENCH_TOKEN)
// MODE: file        the whole file share: size check, attachment upload, chat message
//       attachment  the attachment upload alone, without the size limit (streaming)
//       meeting     a recording, as the share decides it, then its upload
//       image       an image, as the share decides it, then its upload
// Prints the outcome's text; exits 0 on success, 1 on a failed share, 2 on bad usage.

#include "share/delivery/ShareSender.h"
#include "share/intake/CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

vorn::ShareOutcome run(const vorn::ShareSender& sender, const std::string& mode, const std::string& path)
{
    auto file = vorn::sharedFile(path);
    if (mode == "file")
        return sender.sendFile(file);
    if (mode == "attachment") {
        auto uploaded = sender.uploadAttachment(file);
        if (auto* outcome = std::get_if<vorn::ShareOutcome>(&uploaded))
            return *outcome;
        return vorn::ShareOutcome::succeeded("attachment " + std::get<std::string>(uploaded));
    }
    auto delivery = vorn::deliveryFor(file);
    if (mode == "meeting") {
        auto* audio = delivery ? std::get_if<vorn::RecordingDelivery>(&*delivery) : nullptr;
        if (!audio)
            return vorn::ShareOutcome::failed("no audio: " + path);
        return sender.uploadRecording(audio->audio, audio->filename);
    }
    auto* image = delivery ? std::get_if<vorn::ImageDelivery>(&*delivery) : nullptr;
    if (!image)
        return vorn::ShareOutcome::failed("no image: " + path);
    return sender.uploadImage(image->jpeg);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* token = std::getenv("VORN_BENCH_TOKEN");
    std::string mode = argc == 4 ? argv[1] : "";
    if (!token || (mode != "file" && mode != "attachment" && mode != "meeting" && mode != "image")) {
        std::fprintf(stderr, "usage: VORN_BENCH_TOKEN=TOKEN %s file|attachment|meeting|image BASE_URL PATH\n", argv[0]);
        return 2;
    }
    auto base = vorn::Url::parse(argv[2]);
    if (!base) {
        std::fprintf(stderr, "not a URL: %s\n", argv[2]);
        return 2;
    }
    vorn::ShareSender sender(vorn::ServiceAccount {*base, token});
    auto outcome = run(sender, mode, argv[3]);
    std::printf("%s\n", outcome.message.c_str());
    return outcome.success ? 0 : 1;
}
