// vorn-share-gtk: the share tool with its GTK sheet and the clipboard. vorn-share hands it the
// runs that need a window or the clipboard, so that a run in the terminal loads no toolkit.

#include "apps/vorn-share/ShareTool.h"
#include "apps/vorn-share/WindowSheet.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/Display.h"
#include "platform/ui/GtkSheet.h"

#include <cstdlib>
#include <iostream>

using namespace vorn;

namespace {

constexpr const char* kApplicationId = "ai.quintrel.VornMac.share";

}  // namespace

int main(int argc, char** argv)
{
    // The sheet is a spinner above a line of text, which cairo draws as well as GL. Confined,
    // Mesa can keep no shader cache: GL then starts later and warns on standard error. Without
    // GL the window is up about 0.1 s sooner and silent (measured under Xvfb). Settings the
    // user made win.
    ::setenv("GDK_DEBUG", "gl-disable", 0);
    ::setenv("GSK_RENDERER", "cairo", 0);

    WindowToolkit toolkit;
    toolkit.openDisplay = [] {
        // The user's settings were read before the confinement and are handed to GTK.
        useSettingsHandedOver();
        auto opened = openDisplay();
        if (!opened && !opened.error().empty())
            std::cerr << "vorn-share: " << opened.error() << '\n';
        if (opened)
            applyStylePreference();
        return opened.has_value();
    };
    toolkit.readClipboard = readClipboard;
    toolkit.applySettings = applyDesktopSettings;
    toolkit.prepareWindow = prepareFonts;
    toolkit.makeWindow = [] {
        auto sheet = std::make_shared<GtkSheet>();
        WindowToolkit::Window window;
        window.sheet = std::make_shared<WindowSheet>(sheet);
        window.present = [sheet] {
            sheet->present();
        };
        window.close = [sheet] {
            sheet->close();
        };
        window.onClose = [sheet](std::function<void()> closeRequested, std::function<void()> destroyed) {
            sheet->setCloseHandlers(std::move(closeRequested), std::move(destroyed));
        };
        window.shownText = [sheet] {
            return sheet->statusText();
        };
        window.onFirstFrame = [sheet](std::function<void()> drawn) {
            sheet->onFirstFrame([drawn = std::move(drawn)] {
                // The icon installed under the application's id, as the desktop entry names it.
                showWindowIcon(kApplicationId);
                if (drawn)
                    drawn();
            });
        };
        return window;
    };
    toolkit.run = [](const std::function<void()>& activate) {
        runGtkApplication(kApplicationId, activate);
    };
    toolkit.quit = quitGtkApplication;
    endProcess(runShareTool(argc, argv, &toolkit));
}
