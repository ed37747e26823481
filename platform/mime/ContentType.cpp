#include "platform/mime/ContentType.h"

#include "platform/base/Owned.h"
#include "platform/base/RuntimeLibrary.h"

#include <dlfcn.h>
#include <gio/gio.h>

#include <fstream>
#include <memory>

namespace vorn {

namespace {

using OwnedText = Owned<char, g_free>;

constexpr const char* kOctetStream = "application/octet-stream";

// GIO's content types, loaded the first time a type is asked for rather than linked: a text or
// a link never asks, and linking GIO costs every run about 5 ms and 1.5 MiB. GIO comes in the
// same package as GLib, which is linked; without it every type is unknown.
struct ContentTypes {
    decltype(&g_content_type_guess) guess = nullptr;
    decltype(&g_content_type_get_mime_type) mimeType = nullptr;
    decltype(&g_content_type_is_unknown) isUnknown = nullptr;
};

const ContentTypes* contentTypes()
{
    static const ContentTypes* loaded = []() -> const ContentTypes* {
        void* gio = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!gio)
            return nullptr;
        static ContentTypes types;
        const bool complete = resolveFunction(gio, types.guess, "g_content_type_guess")
            && resolveFunction(gio, types.mimeType, "g_content_type_get_mime_type")
            && resolveFunction(gio, types.isUnknown, "g_content_type_is_unknown");
        return complete ? &types : nullptr;
    }();
    return loaded;
}

}  // namespace

std::string mimeTypeForExtension(std::string_view extension)
{
    if (extension.empty())
        return kOctetStream;
    const ContentTypes* gio = contentTypes();
    if (!gio)
        return kOctetStream;
    std::string name = "file." + std::string(extension);
    // A guess from the name alone counts as uncertain whenever the database could also look
    // at content (HTML, JSON, Ogg, ...); the name's type is still the one the name says.
    OwnedText type(gio->guess(name.c_str(), nullptr, 0, nullptr));
    if (!type)
        return kOctetStream;
    OwnedText mime(gio->mimeType(type.get()));
    if (!mime || gio->isUnknown(type.get()))
        return kOctetStream;
    return mime.get();
}

std::string mimeTypeForFile(const std::string& path)
{
    const ContentTypes* gio = contentTypes();
    if (!gio)
        return kOctetStream;
    gboolean uncertain = FALSE;
    OwnedText type(gio->guess(path.c_str(), nullptr, 0, &uncertain));
    if (!type || uncertain || gio->isUnknown(type.get())) {
        // The name says nothing useful: let the first bytes decide.
        char head[4096];
        std::ifstream in(path, std::ios::binary);
        in.read(head, sizeof head);
        auto count = static_cast<gsize>(in.gcount());
        type.reset(gio->guess(nullptr, reinterpret_cast<const guchar*>(head), count, &uncertain));
    }
    if (!type)
        return kOctetStream;
    OwnedText mime(gio->mimeType(type.get()));
    return mime ? mime.get() : kOctetStream;
}

}  // namespace vorn
