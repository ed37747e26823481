#include "platform/confine/SystemPaths.h"

namespace vorn {

std::vector<std::string> systemReadOnlyPaths(bool forGui)
{
    std::vector<std::string> paths = {
        // Everything the distribution installed: libraries loaded late (name service, gconv,
        // GIO modules, image loaders), locale data and catalogs, shared-mime-info, time
        // zones, CA certificates. Listing its subtrees one by one would break with every
        // loader path and hide nothing, since no user data lives here.
        "/usr",
        "/lib",
        "/lib64",
        // The dynamic loader's cache, for libraries opened after confinement.
        "/etc/ld.so.cache",
        // Name resolution of the service's host.
        "/etc/nsswitch.conf",
        "/etc/hosts",
        "/etc/host.conf",
        "/etc/resolv.conf",
        "/etc/gai.conf",
        "/etc/services",
        "/etc/protocols",
        // TLS trust store and OpenSSL's configuration; the private keys below it are root's.
        "/etc/ssl",
        "/etc/pki",
        "/etc/localtime",
        // glibc and gettext read it through /usr/share/locale/locale.alias, a link to here.
        "/etc/locale.alias",
        // The process's own /proc entries (memory maps, limits, its threads), and the CPU
        // count that thread pools size themselves by.
        "/proc/self",
        "/sys/devices/system/cpu",
        // The program itself, wherever it runs from: sanitizer and crash reports read it to
        // name the functions on a stack.
        "/proc/self/exe",
    };
    if (!forGui)
        return paths;
    paths.insert(paths.end(),
                 {
                     // Font configuration and the system's font cache; without the cache
                     // fontconfig would scan every font on each start.
                     "/etc/fonts",
                     "/var/cache/fontconfig",
                     // Toolkit settings and the system-wide XDG configuration.
                     "/etc/gtk-4.0",
                     "/etc/xdg",
                     // Mesa's driver options, read when the renderer starts.
                     "/etc/drirc",
                     "/etc/glvnd",
                 });
    return paths;
}

std::vector<std::string> readableDevices()
{
    // Random bytes for UUIDs and TLS.
    return {"/dev/urandom", "/dev/random", "/dev/zero"};
}

std::vector<std::string> writableDevices()
{
    return {"/dev/null"};
}

}  // namespace vorn
