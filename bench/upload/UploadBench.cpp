// One upload as the share tool does it, for timing and peak-memory figures:
//   vorn-upload-bench MODE BASE_URL PATH     (the token is read from VORN_BENCH_TOKEN)
// MODE: file        the whole file share: size check, attachment upload, chat message
//       attachment  the attachment upload alone, without the size limit (streaming)
//       meeting     a recording: loadAudio + uploadMeeting
//       image       an image: loadImage + uploadImage
// Prints the outcome's text; exits 0 on success, 1 on a failed share, 2 on bad usage.

#include "share/session/JpegConverter.h"
#include "share/session/ShareSender.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

vorn::ShareOutcome run(const vorn::ShareSender& sender, const std::string& mode, const std::string& path)
{
    auto provider = vorn::makeFileProvider(path);
    if (mode == "file" || mode == "attachment") {
        auto file = sender.loadSharedFile(*provider);
        if (!file)
            return vorn::ShareOutcome::failed("not a file: " + path);
        if (mode == "file")
            return sender.sendFile(*file);
        auto uploaded = sender.uploadAttachment(*file);
        if (auto* outcome = std::get_if<vorn::ShareOutcome>(&uploaded))
            return *outcome;
        return vorn::ShareOutcome::succeeded("attachment " + std::get<std::string>(uploaded));
    }
    if (mode == "meeting") {
        auto loaded = sender.loadAudio(*provider);
        auto* audio = std::get_if<vorn::ShareSender::LoadedAudio>(&loaded);
        if (!audio || !audio->bytes)
            return vorn::ShareOutcome::failed("no audio: " + path);
        return sender.uploadMeeting(*audio->bytes, audio->filename);
    }
    auto loaded = sender.loadImage(*provider);
    auto* image = std::get_if<std::optional<vorn::Payload>>(&loaded);
    if (!image || !*image)
        return vorn::ShareOutcome::failed("no image: " + path);
    return sender.uploadImage(**image);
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
    vorn::ShareSender sender(*base, token, vorn::jpegFromImage);
    auto outcome = run(sender, mode, argv[3]);
    std::printf("%s\n", outcome.message.c_str());
    return outcome.success ? 0 : 1;
}
