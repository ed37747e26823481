#pragma once

#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkConstraint GtkConstraint;
typedef struct _GdkFrameClock GdkFrameClock;

namespace vorn {

// The share sheet as a GTK 4 window: 320 wide, a spinner above a wrapping status line,
// and under a failure an OK button, placed by a constraint layout. The window can't be
// resized; it offers a close button only once OK is there. The window manager's close (title bar, Alt+F4) and the window's
// destruction by another program are handed to the handlers the caller sets; only the request's end closes it.
// Its first six calls are those of the share's sheet, which drives it through an adapter.
class GtkSheet final {
public:
    static constexpr int kWidth = 320;
    static constexpr int kMinimumHeight = 140;

    GtkSheet() = default;
    ~GtkSheet();
    GtkSheet(const GtkSheet&) = delete;
    GtkSheet& operator=(const GtkSheet&) = delete;

    // Makes the window, inside the running GTK application if there is one.
    void build();
    void startSpinner();
    void stopSpinner();
    void hideSpinner();
    void setStatusText(const std::string& text);
    void addButton(const std::string& title, std::function<void()> action);

    void present();
    void close();
    // Calls `drawn` once, after the window's first frame was painted (on Wayland, once the
    // compositor has configured the window). Set before present().
    void onFirstFrame(std::function<void()> drawn);

    // `closeRequested`: the window manager asks the window to close. `destroyed`: another
    // program destroyed the window; the sheet goes on without it, and what it would have
    // shown stays readable through statusText().
    void setCloseHandlers(std::function<void()> closeRequested, std::function<void()> destroyed);
    bool wasDestroyed() const { return destroyedExternally_; }
    // Called when the display reports the window destroyed by another program.
    void destroyedByAnotherProgram();
    unsigned long nativeWindow() const { return nativeWindow_; }

    // What a test or a screenshot reads back.
    enum class Part { root, spinner, statusLine, button };
    struct Bounds {
        double x = 0, y = 0, width = 0, height = 0;
    };
    // Where the part lies in the root, once the window has been laid out.
    std::optional<Bounds> bounds(Part part) const;
    bool isSpinnerShown() const;
    bool isSpinning() const;
    std::string statusText() const;
    bool isResizable() const;
    bool isDeletable() const;
    int statusLineCount() const;
    GtkWidget* window() const { return window_; }

private:
    void pinStatusLineHeight();
    static void onClicked(GtkWidget* button, void* self);
    static int onCloseRequest(GtkWidget* window, void* self);
    static void onRealize(GtkWidget* window, void* self);
    static void onAfterPaint(GdkFrameClock* clock, void* self);
    void expectXErrors();
    void watchForDestruction();

    GtkWidget* window_ = nullptr;
    GtkWidget* root_ = nullptr;
    GtkWidget* spinner_ = nullptr;
    GtkWidget* label_ = nullptr;
    GtkWidget* button_ = nullptr;
    GtkConstraint* labelHeight_ = nullptr;
    std::function<void()> buttonAction_;
    std::function<void()> closeRequested_;
    std::function<void()> destroyed_;
    std::function<void()> firstFrameDrawn_;
    GdkFrameClock* frameClock_ = nullptr;
    unsigned long afterPaintHandler_ = 0;
    std::string statusText_;
    unsigned long nativeWindow_ = 0;
    unsigned long eventHandler_ = 0;
    bool closing_ = false;
    bool destroyedExternally_ = false;
};

}  // namespace vorn
