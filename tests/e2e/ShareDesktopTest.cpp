// The sheet as the desktop knows it, on the test session's X display (Xvfb in CI): the class
// a shell matches to the desktop entry, the icon it shows, and the dark or light style the
// desktop asks for, through GNOME's settings (dconf, as on a GNOME desktop) or the settings
// portal (a stand-in on the test's private bus, as no portal backend runs without a desktop).
// Set VORN_E2E_SCREENSHOTS to a folder to keep pictures of the sheet.
#include "tests/e2e/Background.h"
#include "tests/e2e/ShareTest.h"
#include "tests/support/Facility.h"
#include "tests/support/TemporaryFolder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace vorn::test {
namespace {

// What the installed desktop entry says under `key`.
std::string desktopEntryValue(const char* key)
{
    GKeyFile* entry = g_key_file_new();
    std::string path = std::string(VORN_SOURCE_DIR) + "/packaging/ai.quintrel.VornMac.share.desktop";
    std::string value;
    if (g_key_file_load_from_file(entry, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* read = g_key_file_get_string(entry, "Desktop Entry", key, nullptr);
        value = read ? read : "";
        g_free(read);
    }
    g_key_file_free(entry);
    return value;
}

// What the test looks at of the sheet's window.
struct SheetSeen {
    std::string instance;
    std::string windowClass;
    bool hasIcon = false;
    double luminance = -1;  // the mean over the window's pixels, 0 to 255
};

class SheetDisplay {
public:
    SheetDisplay()
        : display_(XOpenDisplay(nullptr))
    {
    }
    ~SheetDisplay()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    SheetDisplay(const SheetDisplay&) = delete;
    SheetDisplay& operator=(const SheetDisplay&) = delete;

    // The sheet's window (titled "Vorn", a child of the root without a window manager), or 0.
    Window sheet() const
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes {};
            char* name = nullptr;
            if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable
                && XFetchName(display_, children[i], &name) && name && std::string(name) == "Vorn")
                found = children[i];
            if (name)
                XFree(name);
        }
        if (children)
            XFree(children);
        return found;
    }

    SheetSeen look(Window window) const
    {
        SheetSeen seen;
        XClassHint hint {};
        if (XGetClassHint(display_, window, &hint)) {
            seen.instance = hint.res_name ? hint.res_name : "";
            seen.windowClass = hint.res_class ? hint.res_class : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* icon = nullptr;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_ICON", False), 0, 4, False, XA_CARDINAL, &type,
                               &format, &items, &after, &icon)
            == Success) {
            // Width, height, then pixels.
            seen.hasIcon = type == XA_CARDINAL && items >= 3;
            XFree(icon);
        }
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display_, window, &attributes))
            return seen;
        XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (!image)
            return seen;
        double sum = 0;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                double red = static_cast<double>((pixel & image->red_mask) >> 16);
                double green = static_cast<double>((pixel & image->green_mask) >> 8);
                double blue = static_cast<double>(pixel & image->blue_mask);
                sum += 0.2126 * red + 0.7152 * green + 0.0722 * blue;
            }
        }
        seen.luminance = sum / (static_cast<double>(image->width) * image->height);
        XDestroyImage(image);
        return seen;
    }

    explicit operator bool() const { return display_ != nullptr; }

private:
    ::Display* display_;
};

// A value written to the user's GNOME settings for the test, reset when it ends.
class GnomeSetting {
public:
    GnomeSetting(std::string key, const std::string& value)
        : key_(std::move(key))
    {
        set_ = std::system(("gsettings set org.gnome.desktop.interface " + key_ + " " + value).c_str()) == 0;
    }
    ~GnomeSetting()
    {
        // A reset that fails shows in the next test that reads the key.
        if (std::system(("gsettings reset org.gnome.desktop.interface " + key_).c_str()) != 0)
            std::fprintf(stderr, "gsettings reset %s failed\n", key_.c_str());
    }
    GnomeSetting(const GnomeSetting&) = delete;
    GnomeSetting& operator=(const GnomeSetting&) = delete;

    bool set() const { return set_; }

private:
    std::string key_;
    bool set_ = false;
};

class ShareDesktopTest : public ShareTest {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        VORN_NEEDS("display", display && *display, "a display: run inside scripts/test-env");
        ShareTest::SetUp();
    }

    // Shares a text with the sheet on screen while the chat message is held up for two seconds,
    // and looks at the sheet once it has been up a moment.
    std::optional<SheetSeen> shareAndLook(const std::string& screenshotName, std::map<std::string, std::string> environment = {})
    {
        SheetDisplay display;
        if (!display)
            return std::nullopt;
        service->setFault({{"endpoint", "chat"}, {"stall_seconds", 2}, {"once", true}});
        ShareRunOptions options;
        options.arguments = {"--text", "from the desktop"};
        options.window = true;
        options.environment = std::move(environment);
        std::optional<SheetSeen> seen;
        int pollsShown = 0;
        options.whileRunning = [&](pid_t) {
            if (seen)
                return;
            Window sheet = display.sheet();
            // Drawn by the third poll after it was mapped.
            if (!sheet || ++pollsShown < 3)
                return;
            seen = display.look(sheet);
            screenshot(screenshotName);
        };
        auto run = share(options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return seen;
    }
};

// A shell on X11 finds the desktop entry by the window's class (StartupWMClass), and shows the
// icon the window names, found in the user's icon theme as in an installed one.
TEST_F(ShareDesktopTest, TheWindowIsKnownByItsEntryAndIcon)
{
    signIn(service->token());
    TemporaryFolder data;
    auto apps = data / "icons/hicolor/scalable/apps";
    std::filesystem::create_directories(apps);
    std::filesystem::copy_file(std::string(VORN_SOURCE_DIR) + "/packaging/icons/ai.quintrel.VornMac.share.svg",
                               apps / "ai.quintrel.VornMac.share.svg");
    auto seen = shareAndLook("desktop-identity", {{"XDG_DATA_HOME", data.path().string()}});
    ASSERT_TRUE(seen) << "the sheet was never seen";
    const std::string wanted = desktopEntryValue("StartupWMClass");
    ASSERT_FALSE(wanted.empty());
    EXPECT_EQ(seen->windowClass, wanted);
    EXPECT_TRUE(seen->hasIcon) << "no _NET_WM_ICON: the window names no icon the theme has";
    EXPECT_EQ(desktopEntryValue("Icon"), "ai.quintrel.VornMac.share");
}

// The sheet is dark when the desktop prefers dark: the settings portal's color-scheme where a
// portal answers (1 dark, 2 light; a portal's answer outweighs GNOME's key), GNOME's
// color-scheme otherwise, on GNOME. Light is GTK's default style.
TEST_F(ShareDesktopTest, TheSheetFollowsTheDesktopsDarkOrLightStyle)
{
    const char* dconfService = "/usr/libexec/dconf-service";
    VORN_NEEDS("dconf", onPath("gsettings") && ::access(dconfService, X_OK) == 0,
               "gsettings and dconf-service (scripts/install-deps installs them)");
    VORN_NEEDS("python3-gi", std::system("/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null") == 0,
               "python3-gi for the stand-in portal (scripts/install-deps installs it)");
    // The test's private bus activates no services: dconf's writer is started by hand.
    Background writer({dconfService}, {});
    ASSERT_EQ(std::system("gdbus wait --session --timeout 10 ca.desrt.dconf"), 0) << "dconf-service did not come up";
    signIn(service->token());
    struct Case {
        const char* name;
        const char* desktop;  // XDG_CURRENT_DESKTOP
        const char* gnome;  // GNOME's color-scheme
        std::optional<int> portal;  // the portal's, when one runs
        bool dark;
    };
    const Case cases[] = {
        {"no preference", "GNOME", "default", std::nullopt, false},
        {"GNOME prefers dark", "GNOME", "prefer-dark", std::nullopt, true},
        {"GNOME among the desktops named", "ubuntu:GNOME", "prefer-dark", std::nullopt, true},
        {"GNOME prefers light", "GNOME", "prefer-light", std::nullopt, false},
        {"GNOME's key counts on GNOME only", "KDE", "prefer-dark", std::nullopt, false},
        {"the portal prefers dark", "KDE", "default", 1, true},
        {"the portal prefers light over GNOME's dark", "GNOME", "prefer-dark", 2, false},
        {"the portal has no preference over GNOME's dark", "GNOME", "prefer-dark", 0, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        GnomeSetting scheme("color-scheme", each.gnome);
        ASSERT_TRUE(scheme.set());
        std::optional<Background> portal;
        if (each.portal) {
            portal.emplace(std::vector<std::string> {"/usr/bin/python3",
                                                     std::string(VORN_SOURCE_DIR) + "/tests/e2e/settings-portal.py",
                                                     std::to_string(*each.portal)},
                           std::map<std::string, std::string> {});
            ASSERT_EQ(std::system("gdbus wait --session --timeout 10 org.freedesktop.portal.Desktop"), 0);
        }
        auto seen = shareAndLook(std::string("desktop-style-") + (each.dark ? "dark-" : "light-") + std::to_string(&each - cases),
                                 {{"XDG_CURRENT_DESKTOP", each.desktop}});
        ASSERT_TRUE(seen) << "the sheet was never seen";
        // Adwaita's window background: #242424 dark, #fafafa light.
        if (each.dark)
            EXPECT_LT(seen->luminance, 100) << seen->luminance;
        else
            EXPECT_GT(seen->luminance, 160) << seen->luminance;
    }
}

}  // namespace
}  // namespace vorn::test
