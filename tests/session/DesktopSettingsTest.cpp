// Whether the desktop settings are read at all: only when GTK may open a Wayland display, which
// it looks for where libwayland does. The sockets are real, bound in a folder of the test's own.
#include "platform/ui/DesktopSettingsRead.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace vorn {
namespace {

void bindSocket(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

struct Case {
    const char* what;
    std::optional<std::string> backend;
    std::optional<std::string> waylandDisplay;  // "@" stands for the test's folder
    bool runtimeDirectorySet;
    bool apply;
};

TEST(DesktopSettings, AreReadOnlyWhenGtkMayOpenAWaylandDisplay)
{
    test::TemporaryFolder folder;
    bindSocket(folder.file("wayland-0"));
    bindSocket(folder.file("wayland-1"));
    test::writeFile(folder / "not-a-socket", "");
    test::ScopedVariable backend("GDK_BACKEND");
    test::ScopedVariable display("WAYLAND_DISPLAY");
    test::ScopedVariable socket("WAYLAND_SOCKET");
    test::ScopedVariable runtime("XDG_RUNTIME_DIR");
    socket.set(std::nullopt);

    const Case cases[] = {
        {"the named socket", std::nullopt, "wayland-1", true, true},
        {"no name: wayland-0, as libwayland tries", std::nullopt, std::nullopt, true, true},
        {"an empty name counts as none", std::nullopt, "", true, true},
        {"a named socket that is not there", std::nullopt, "wayland-7", true, false},
        {"a file that is not a socket", std::nullopt, "not-a-socket", true, false},
        {"a socket by its full path", std::nullopt, "@/wayland-1", false, true},
        {"no runtime folder to look in", std::nullopt, "wayland-1", false, false},
        {"X11 alone", "x11", "wayland-1", true, false},
        {"Wayland among others", "x11,wayland", "wayland-1", true, true},
        {"any backend", "*", "wayland-1", true, true},
        {"an empty backend list counts as none", "", "wayland-1", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        backend.set(c.backend);
        std::optional<std::string> name = c.waylandDisplay;
        if (name && name->starts_with('@'))
            name = folder.path().string() + name->substr(1);
        display.set(name);
        runtime.set(c.runtimeDirectorySet ? std::optional<std::string>(folder.path().string()) : std::nullopt);
        EXPECT_EQ(desktopSettingsApply(), c.apply);
    }

    // A socket handed over by its descriptor needs no path.
    backend.set(std::nullopt);
    display.set("wayland-7");
    socket.set("3");
    EXPECT_TRUE(desktopSettingsApply());
}

}  // namespace
}  // namespace vorn
