#pragma once

#include "platform/clipboard/ClipboardContents.h"
#include "share/session/Sheet.h"

#include <functional>
#include <memory>

namespace vorn {

// What a window adds to the share tool: the sheet in a window of its own, and the clipboard.
// `vorn-share` is built without it, so a run in the terminal loads no toolkit; a run that
// needs a window or the clipboard is handed to `vorn-share-gtk`, which brings it.
struct WindowToolkit {
    struct Window {
        std::shared_ptr<Sheet> sheet;
        std::function<void()> present;
        std::function<void()> close;
        // Hands the window manager's close and the window's destruction by another program
        // to the share.
        std::function<void(std::function<void()> closeRequested, std::function<void()> destroyed)> onClose;
        // What the sheet shows, or would show had it not been destroyed.
        std::function<std::string()> shownText;
        // Calls `drawn` once, after the window's first frame was drawn. Set before present().
        std::function<void(std::function<void()> drawn)> onFirstFrame;
    };

    // Opens the display; false when none is named or it can't be reached.
    std::function<bool()> openDisplay;
    // The clipboard of the open display.
    std::function<ClipboardContents()> readClipboard;
    // Hands the user's desktop settings (theme, fonts, text scaling), read before the
    // confinement, to the toolkit; before the display is opened.
    std::function<void(const std::string&)> applySettings;
    // Loads what the window will need and can load before the confinement without starting a
    // thread (the font configuration); run while the settings are read. Without that wait the
    // toolkit loads it on a thread of its own, beside its other work, which is sooner.
    std::function<void()> prepareWindow;
    std::function<Window()> makeWindow;
    // Runs the toolkit until quit() is called; `activate` builds and shows the window.
    std::function<void(const std::function<void()>& activate)> run;
    std::function<void()> quit;
};

// The name of the program that brings the window, next to the terminal one.
inline constexpr const char* kWindowProgramName = "vorn-share-gtk";

// Serves the one share request that the command line makes; returns the exit status.
// Without a toolkit, a run that needs one is handed to the window program by exec.
int runShareTool(int argc, char** argv, const WindowToolkit* toolkit);

// Ends the process with `status` as soon as what it wrote is out. The tool leaves no file and
// holds nothing another process waits for, so the libraries' own teardown (the TLS library's
// above all) would only keep the user waiting; a sanitizer build still ends the usual way, so
// that LeakSanitizer sees what is left.
[[noreturn]] void endProcess(int status);

}  // namespace vorn
