#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkFrameClock GdkFrameClock;
typedef struct _GVariant GVariant;

namespace vorn {

// The share sheet as a GTK 4 window, 320 wide, top to bottom: a spinner; for one item its
// icon and name, for several a list with each one's icon, name and state; a wrapping status
// line; the upload's progress bar with its sizes and time left; and a button: Cancel while
// sending, OK under a failure. The window can't be resized, and is never taller than two
// thirds of the monitor: what doesn't fit (a long message, many items) scrolls.
//
// Escape presses the button, Enter OK. The window offers a close button only once OK is
// there; the window manager's close (title bar, Alt+F4) and the window's destruction by
// another program are handed to the handlers the caller sets; only the share's end closes it.
class GtkSheet final {
public:
    static constexpr int kWidth = 320;
    static constexpr int kMinimumHeight = 140;

    struct Item {
        std::string name;
        std::string mimeType;  // whose icon stands for the item
    };
    enum class ItemState { waiting, sending, sent, failed };

    GtkSheet() = default;
    ~GtkSheet();
    GtkSheet(const GtkSheet&) = delete;
    GtkSheet& operator=(const GtkSheet&) = delete;

    // Makes the window, inside the running GTK application if there is one.
    void build(const std::vector<Item>& items = {});
    void startSpinner();
    void stopSpinner();
    void hideSpinner();
    void setStatusText(const std::string& text);
    void setItemState(std::size_t item, ItemState state, const std::string& text);
    // Without a fraction the progress bar and its words are hidden.
    void setUploadProgress(std::optional<double> fraction, const std::string& detail);
    // Cancel while sending; an empty action takes it away.
    void setCancelButton(const std::string& title, std::function<void()> action);
    // OK under a failure: it takes Cancel's place, and the status line becomes selectable.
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
    enum class Part { root, spinner, itemName, statusLine, progressBar, itemList, button };
    struct Bounds {
        double x = 0, y = 0, width = 0, height = 0;
    };
    // Where the part lies in the root, once the window has been laid out; nothing while it
    // isn't shown.
    std::optional<Bounds> bounds(Part part) const;
    bool isSpinnerShown() const;
    bool isSpinning() const;
    std::string statusText() const;
    bool isStatusSelectable() const;
    std::string buttonTitle() const;
    std::string itemText(std::size_t item) const;
    std::optional<double> progressFraction() const;
    std::string progressDetail() const;
    bool isResizable() const;
    bool isDeletable() const;
    int statusLineCount() const;
    GtkWidget* window() const { return window_; }

private:
    struct ItemRow {
        GtkWidget* row = nullptr;
        GtkWidget* state = nullptr;
        GtkWidget* text = nullptr;
        GtkWidget* progress = nullptr;
    };

    void buildItems(const std::vector<Item>& items);
    void boundHeight();
    void fitContent();
    void showItemIcons();
    void showButton(const std::string& title, std::function<void()> action, bool isOk);
    GtkWidget* progressBar() const;
    GtkWidget* progressText() const;
    static void onClicked(GtkWidget* button, void* self);
    static int onEscape(GtkWidget* widget, GVariant* arguments, void* self);
    static int onCloseRequest(GtkWidget* window, void* self);
    static void onRealize(GtkWidget* window, void* self);
    static void onAfterPaint(GdkFrameClock* clock, void* self);
    void expectXErrors();
    void watchForDestruction();
    void forgetViews();

    GtkWidget* window_ = nullptr;
    GtkWidget* root_ = nullptr;
    GtkWidget* spinner_ = nullptr;
    GtkWidget* itemName_ = nullptr;
    GtkWidget* scroller_ = nullptr;
    GtkWidget* content_ = nullptr;
    int maxContentHeight_ = 0;
    GtkWidget* label_ = nullptr;
    GtkWidget* progress_ = nullptr;
    GtkWidget* progressText_ = nullptr;
    GtkWidget* list_ = nullptr;
    std::vector<ItemRow> rows_;
    // Icons still to be looked up, after the first frame: each one's image and MIME type.
    std::vector<std::pair<GtkWidget*, std::string>> pendingIcons_;
    std::optional<std::size_t> sendingItem_;
    GtkWidget* button_ = nullptr;
    bool buttonIsOk_ = false;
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
