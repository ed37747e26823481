#include "platform/clipboard/Clipboard.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

constexpr gint64 kFormatsWaitMicroseconds = 1'000'000;
constexpr gint64 kFocusWaitMicroseconds = 2'000'000;
constexpr gint64 kReadLimitMicroseconds = 5'000'000;

// Runs the default main context until `done` or the deadline.
template <typename Done> void iterateUntil(Done done, gint64 deadline)
{
    while (!done() && g_get_monotonic_time() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
}

// Another program's clipboard announces its formats only after a round trip to the
// display server; wait for them, for a short while, before asking for any of them.
GdkContentFormats* formatsOf(GdkClipboard* clipboard, gint64 deadline)
{
    auto known = [clipboard] {
        gsize count = 0;
        gdk_content_formats_get_gtypes(gdk_clipboard_get_formats(clipboard), &count);
        gsize mimeCount = 0;
        gdk_content_formats_get_mime_types(gdk_clipboard_get_formats(clipboard), &mimeCount);
        return count + mimeCount > 0;
    };
    iterateUntil(known, deadline);
    return gdk_clipboard_get_formats(clipboard);
}

constexpr gint64 kCancelGraceMicroseconds = 500'000;

// One asynchronous read. It lives on the heap: a read given up on may still call back later
// (GDK's X11 clipboard does not stop waiting for the owner when cancelled), and then frees it.
struct PendingRead {
    GCancellable* cancellable = g_cancellable_new();
    bool done = false;
    bool abandoned = false;
    GValue value = G_VALUE_INIT;
    bool ok = false;

    ~PendingRead()
    {
        if (G_IS_VALUE(&value))
            g_value_unset(&value);
        g_object_unref(cancellable);
    }
};

void onValueRead(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* pending = static_cast<PendingRead*>(data);
    GError* error = nullptr;
    const GValue* value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(source), result, &error);
    g_clear_error(&error);
    if (pending->abandoned) {
        delete pending;
        return;
    }
    if (value) {
        g_value_init(&pending->value, G_VALUE_TYPE(value));
        g_value_copy(value, &pending->value);
        pending->ok = true;
    }
    pending->done = true;
}

// The clipboard's value as `type`, or false when it can't be had in that form. A read still
// running at the deadline is cancelled, and `timedOut` set.
bool readValue(GdkClipboard* clipboard, GType type, GValue* into, gint64 deadline, bool& timedOut)
{
    auto* pending = new PendingRead;
    gdk_clipboard_read_value_async(clipboard, type, G_PRIORITY_DEFAULT, pending->cancellable, onValueRead, pending);
    iterateUntil([pending] { return pending->done; }, deadline);
    if (!pending->done) {
        timedOut = true;
        g_cancellable_cancel(pending->cancellable);
        iterateUntil([pending] { return pending->done; }, g_get_monotonic_time() + kCancelGraceMicroseconds);
        if (!pending->done) {
            pending->abandoned = true;
            return false;
        }
    }
    bool ok = pending->ok;
    if (ok) {
        g_value_init(into, G_VALUE_TYPE(&pending->value));
        g_value_copy(&pending->value, into);
    }
    delete pending;
    return ok;
}

std::vector<std::string> localPaths(const GValue* value)
{
    std::vector<std::string> paths;
    GSList* files = gdk_file_list_get_files(static_cast<GdkFileList*>(g_value_get_boxed(value)));
    for (GSList* each = files; each; each = each->next) {
        // Files that are not on this machine (sftp://, smb://) have no path: left out.
        char* path = g_file_get_path(G_FILE(each->data));
        if (path)
            paths.emplace_back(path);
        g_free(path);
    }
    g_slist_free(files);
    return paths;
}

// GDK hands out premultiplied BGRA in native byte order; JPEG wants straight RGBA.
ImageValue imageOf(GdkTexture* texture)
{
    ImageValue image;
    image.width = gdk_texture_get_width(texture);
    image.height = gdk_texture_get_height(texture);
    image.stride = image.width * 4;
    image.rgba.resize(static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(image.height));
    gdk_texture_download(texture, image.rgba.data(), static_cast<gsize>(image.stride));
    for (std::size_t at = 0; at + 3 < image.rgba.size(); at += 4) {
        guint32 pixel;
        std::memcpy(&pixel, &image.rgba[at], 4);
        guint8 alpha = pixel >> 24;
        guint8 red = (pixel >> 16) & 0xff;
        guint8 green = (pixel >> 8) & 0xff;
        guint8 blue = pixel & 0xff;
        auto straight = [alpha](guint8 channel) -> guint8 {
            return alpha == 0 ? 0 : static_cast<guint8>(std::min(255, (channel * 255 + alpha / 2) / alpha));
        };
        image.rgba[at] = straight(red);
        image.rgba[at + 1] = straight(green);
        image.rgba[at + 2] = straight(blue);
        image.rgba[at + 3] = alpha;
    }
    return image;
}

// A Wayland compositor offers the clipboard to the client whose surface has the keyboard
// focus, and to no other: a small undecorated window, shown until the read is done, takes
// it. Nothing when the display is not a Wayland one.
class FocusWindow {
public:
    explicit FocusWindow(GdkDisplay* display)
    {
#ifdef GDK_WINDOWING_WAYLAND
        if (!GDK_IS_WAYLAND_DISPLAY(display))
            return;
        window_ = gtk_window_new();
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(window_), 1, 1);
        gtk_window_present(GTK_WINDOW(window_));
#else
        (void)display;
#endif
    }
    ~FocusWindow()
    {
        if (window_)
            gtk_window_destroy(GTK_WINDOW(window_));
    }
    FocusWindow(const FocusWindow&) = delete;
    FocusWindow& operator=(const FocusWindow&) = delete;

    // Waits until the window has the focus, or the deadline.
    void waitForFocus(gint64 deadline)
    {
        if (window_)
            iterateUntil([this] { return gtk_window_is_active(GTK_WINDOW(window_)); }, deadline);
    }

private:
    GtkWidget* window_ = nullptr;
};

}  // namespace

ClipboardContents readClipboard()
{
    ClipboardContents contents;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return contents;
    gint64 start = g_get_monotonic_time();
    gint64 deadline = start + kReadLimitMicroseconds;
    FocusWindow focus(display);
    focus.waitForFocus(start + kFocusWaitMicroseconds);
    GdkClipboard* clipboard = gdk_display_get_clipboard(display);
    GdkContentFormats* formats = formatsOf(clipboard, std::min(deadline, g_get_monotonic_time() + kFormatsWaitMicroseconds));

    bool timedOut = false;
    auto finish = [&contents, &timedOut] {
        contents.complete = !timedOut;
        return contents;
    };
    GValue value = G_VALUE_INIT;
    if (gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST)
        || gdk_content_formats_contain_mime_type(formats, "text/uri-list")) {
        if (readValue(clipboard, GDK_TYPE_FILE_LIST, &value, deadline, timedOut)) {
            contents.files = localPaths(&value);
            g_value_unset(&value);
            if (!contents.files.empty())
                return finish();
        }
    }
    if (!timedOut && readValue(clipboard, GDK_TYPE_TEXTURE, &value, deadline, timedOut)) {
        if (auto* texture = static_cast<GdkTexture*>(g_value_get_object(&value)))
            contents.image = imageOf(texture);
        g_value_unset(&value);
        if (contents.image)
            return finish();
    }
    if (!timedOut && readValue(clipboard, G_TYPE_STRING, &value, deadline, timedOut)) {
        if (const char* text = g_value_get_string(&value))
            contents.text = text;
        g_value_unset(&value);
    }
    return finish();
}

}  // namespace vorn
