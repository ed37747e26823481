#include "platform/mime/ContentType.h"

#include "platform/base/Owned.h"
#include "platform/base/RuntimeLibrary.h"

#include <gio/gio.h>

#include <fstream>
#include <memory>

namespace vorn {

namespace {

using OwnedText = Owned<char, g_free>;

constexpr const char* kOctetStream = "application/octet-stream";

// GIO's content types, loaded the first time a type is asked for rather than linked: a text or
// a link never asks, and GIO loaded at the start costs every run (`vorn-share --version`: 4.5 ms
// of CPU time against 2.2; a text share: 54.3 ms against 48.4, GIO preloaded against not).
// GIO comes in the same package as GLib, which is linked; without it every type is unknown.
#define VORN_CONTENT_TYPE_FUNCTIONS(F)                                                                                           \
    F(guess, g_content_type_guess)                                                                                               \
    F(mimeType, g_content_type_get_mime_type)                                                                                    \
    F(isUnknown, g_content_type_is_unknown)

struct ContentTypes {
    VORN_RUNTIME_FUNCTIONS(VORN_CONTENT_TYPE_FUNCTIONS)
};

const ContentTypes* contentTypes()
{
    return loadRuntimeFunctions<ContentTypes>({"libgio-2.0.so.0"}).value_or(nullptr);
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
