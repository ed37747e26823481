#include "platform/ui/GtkSheet.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <algorithm>
#include <utility>

namespace vorn {

namespace {

constexpr int kSpinnerTop = 32;
constexpr int kSideMargin = 20;
constexpr int kGap = 16;
constexpr int kBottomMargin = 20;
constexpr int kButtonBottomMargin = 16;
constexpr int kItemIconSize = 16;
// What the sheet may take of its monitor's height at most.
constexpr double kMonitorShare = 2.0 / 3.0;

// The icon the desktop shows for files of this MIME type, with its generic fallbacks.
GIcon* iconForType(const std::string& mimeType)
{
    gchar* type = g_content_type_from_mime_type(mimeType.c_str());
    GIcon* icon = g_content_type_get_icon(type ? type : "application/octet-stream");
    g_free(type);
    return icon;
}

// The place of an item's icon. It is filled after the window's first frame: looking the type's
// icon up (the MIME database, then the icon theme) would hold back the window by several
// milliseconds, and the icon can come a frame later.
GtkWidget* itemIcon()
{
    GtkWidget* image = gtk_image_new();
    gtk_image_set_pixel_size(GTK_IMAGE(image), kItemIconSize);
    return image;
}

// A name on one line: the middle goes first, so that its start and its extension stay.
GtkWidget* nameLabel(const std::string& name)
{
    GtkWidget* label = gtk_label_new(name.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
    return label;
}

// Text that wraps at words, and between characters inside a word longer than the line.
GtkWidget* wrappingLabel(float xalign)
{
    GtkWidget* label = gtk_label_new("");
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(label), xalign);
    return label;
}

const char* stateIconName(GtkSheet::ItemState state)
{
    switch (state) {
    case GtkSheet::ItemState::sent:
        return "object-select-symbolic";
    case GtkSheet::ItemState::failed:
        return "dialog-error-symbolic";
    case GtkSheet::ItemState::waiting:
    case GtkSheet::ItemState::sending:
        break;
    }
    return nullptr;
}

}  // namespace

GtkSheet::~GtkSheet()
{
    if (afterPaintHandler_ != 0)
        g_signal_handler_disconnect(frameClock_, afterPaintHandler_);
    if (frameClock_)
        g_object_unref(frameClock_);
    close();
    if (window_)
        g_object_unref(window_);
}

void GtkSheet::build(const std::vector<Item>& items)
{
    auto* application = GTK_IS_APPLICATION(g_application_get_default()) ? GTK_APPLICATION(g_application_get_default()) : nullptr;
    window_ = application ? gtk_application_window_new(application) : gtk_window_new();
    // GTK's list of toplevels owns the window; this reference keeps the pointer valid
    // until the sheet goes away, even after the window was destroyed.
    g_object_ref(window_);
    expectXErrors();
    gtk_window_set_title(GTK_WINDOW(window_), "Vorn");
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
    g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);
    g_signal_connect(window_, "realize", G_CALLBACK(onRealize), this);
    // Escape presses whichever button is there: Cancel while sending, OK under a failure.
    auto* shortcuts = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("Escape"), gtk_callback_action_new(onEscape, this, nullptr)));
    gtk_widget_add_controller(window_, shortcuts);

    root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, kGap);
    gtk_widget_set_margin_start(root_, kSideMargin);
    gtk_widget_set_margin_end(root_, kSideMargin);
    gtk_widget_set_margin_top(root_, kSpinnerTop);
    gtk_widget_set_margin_bottom(root_, kBottomMargin);
    // The margins are inside the sheet's width.
    gtk_widget_set_size_request(root_, kWidth - 2 * kSideMargin, kMinimumHeight - kSpinnerTop - kBottomMargin);
    gtk_window_set_child(GTK_WINDOW(window_), root_);

    spinner_ = gtk_spinner_new();
    gtk_widget_set_halign(spinner_, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(root_), spinner_);

    // What doesn't fit in the sheet's height scrolls: the status line and the items. The
    // scroller asks for no more width than the least its content needs, so a long name or
    // message never widens the sheet: it is ellipsized or wrapped to the sheet's width.
    scroller_ = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller_), TRUE);
    gtk_widget_set_vexpand(scroller_, TRUE);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller_), content_);

    if (items.size() == 1) {
        itemName_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_set_halign(itemName_, GTK_ALIGN_CENTER);
        auto* icon = itemIcon();
        pendingIcons_.emplace_back(icon, items[0].mimeType);
        gtk_box_append(GTK_BOX(itemName_), icon);
        gtk_box_append(GTK_BOX(itemName_), nameLabel(items[0].name));
        gtk_box_append(GTK_BOX(content_), itemName_);
    }
    label_ = wrappingLabel(0.5f);
    gtk_label_set_justify(GTK_LABEL(label_), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(content_), label_);
    if (items.size() > 1) {
        list_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        gtk_widget_set_margin_top(list_, 8);
        gtk_box_append(GTK_BOX(content_), list_);
        buildItems(items);
    }
    gtk_box_append(GTK_BOX(root_), scroller_);
    boundHeight();
    fitContent();
}

// One row an item: its icon, its name and, under it, its state; and where it ended, a mark.
void GtkSheet::buildItems(const std::vector<Item>& items)
{
    for (const auto& item : items) {
        ItemRow row;
        row.row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        auto* icon = itemIcon();
        pendingIcons_.emplace_back(icon, item.mimeType);
        gtk_widget_set_valign(icon, GTK_ALIGN_START);
        gtk_box_append(GTK_BOX(row.row), icon);
        auto* words = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
        gtk_widget_set_hexpand(words, TRUE);
        auto* name = nameLabel(item.name);
        gtk_label_set_xalign(GTK_LABEL(name), 0);
        gtk_box_append(GTK_BOX(words), name);
        row.progress = gtk_progress_bar_new();
        gtk_widget_set_visible(row.progress, FALSE);
        gtk_box_append(GTK_BOX(words), row.progress);
        row.text = wrappingLabel(0);
        gtk_widget_add_css_class(row.text, "dim-label");
        gtk_box_append(GTK_BOX(words), row.text);
        gtk_box_append(GTK_BOX(row.row), words);
        row.state = gtk_image_new();
        gtk_widget_set_valign(row.state, GTK_ALIGN_START);
        gtk_box_append(GTK_BOX(row.row), row.state);
        gtk_box_append(GTK_BOX(list_), row.row);
        rows_.push_back(row);
    }
}

// The sheet may take two thirds of its monitor's height: the scrolled part gets what is left
// of that once the spinner, the button and the margins have theirs.
void GtkSheet::boundHeight()
{
    GdkDisplay* display = gtk_widget_get_display(window_);
    GListModel* monitors = display ? gdk_display_get_monitors(display) : nullptr;
    auto* monitor = monitors ? static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0)) : nullptr;
    if (!monitor)
        return;
    GdkRectangle area {};
    gdk_monitor_get_geometry(monitor, &area);
    g_object_unref(monitor);
    int spinner = 0;
    gtk_widget_measure(spinner_, GTK_ORIENTATION_VERTICAL, -1, nullptr, &spinner, nullptr, nullptr);
    // Room for a button of a large font, and the title bar a window manager adds.
    constexpr int kButtonAndTitleBar = 48 + 2 * kGap + 64;
    int fixed = kSpinnerTop + spinner + kGap + kButtonAndTitleBar + kButtonBottomMargin;
    int bound = static_cast<int>(area.height * kMonitorShare) - fixed;
    maxContentHeight_ = std::max(bound, 48);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller_), maxContentHeight_);
}

// A window that can't be resized takes the least height its content asks for, and a scroller
// asks for none: it is held at the height its content needs at the sheet's width, up to the bound.
void GtkSheet::fitContent()
{
    if (!content_)
        return;
    int natural = 0;
    gtk_widget_measure(content_, GTK_ORIENTATION_VERTICAL, kWidth - 2 * kSideMargin, nullptr, &natural, nullptr, nullptr);
    int height = maxContentHeight_ > 0 ? std::min(natural, maxContentHeight_) : natural;
    // The least height first: the maximum may not fall below it.
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller_), -1);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller_), height);
}

void GtkSheet::startSpinner()
{
    if (spinner_)
        gtk_spinner_start(GTK_SPINNER(spinner_));
}

void GtkSheet::stopSpinner()
{
    if (spinner_)
        gtk_spinner_stop(GTK_SPINNER(spinner_));
}

// Hidden but still in the layout, so the status line keeps its place under it.
void GtkSheet::hideSpinner()
{
    if (spinner_)
        gtk_widget_set_child_visible(spinner_, FALSE);
}

void GtkSheet::setStatusText(const std::string& text)
{
    statusText_ = text;
    if (!label_)
        return;
    gtk_label_set_text(GTK_LABEL(label_), text.c_str());
    fitContent();
}

void GtkSheet::setItemState(std::size_t item, ItemState state, const std::string& text)
{
    if (item >= rows_.size() || !root_)
        return;
    auto& row = rows_[item];
    gtk_label_set_text(GTK_LABEL(row.text), text.c_str());
    gtk_image_set_from_icon_name(GTK_IMAGE(row.state), stateIconName(state));
    fitContent();
    if (state == ItemState::sending) {
        sendingItem_ = item;
        return;
    }
    if (sendingItem_ == item) {
        gtk_widget_set_visible(row.progress, FALSE);
        sendingItem_.reset();
    }
}

// With one item, the bar under the status line; with several, the one in the row being sent.
GtkWidget* GtkSheet::progressBar() const
{
    if (list_)
        return sendingItem_ ? rows_[*sendingItem_].progress : nullptr;
    return progress_;
}

GtkWidget* GtkSheet::progressText() const
{
    if (list_)
        return sendingItem_ ? rows_[*sendingItem_].text : nullptr;
    return progressText_;
}

void GtkSheet::setUploadProgress(std::optional<double> fraction, const std::string& detail)
{
    // One item's bar, under the status line, is made when an upload first shows its progress:
    // a share that never does (a text, a short upload) doesn't pay for it before its first frame.
    if (fraction && root_ && !list_ && !progress_) {
        progress_ = gtk_progress_bar_new();
        progressText_ = wrappingLabel(0.5f);
        gtk_widget_add_css_class(progressText_, "dim-label");
        gtk_box_insert_child_after(GTK_BOX(content_), progress_, label_);
        gtk_box_insert_child_after(GTK_BOX(content_), progressText_, progress_);
    }
    GtkWidget* bar = root_ ? progressBar() : nullptr;
    GtkWidget* text = root_ ? progressText() : nullptr;
    if (!bar || !text)
        return;
    gtk_widget_set_visible(bar, fraction.has_value());
    if (fraction) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), std::clamp(*fraction, 0.0, 1.0));
        gtk_label_set_text(GTK_LABEL(text), detail.c_str());
    }
    // A row's words stay, to say how the item ended; one item's words go with its bar.
    if (!list_)
        gtk_widget_set_visible(text, fraction.has_value());
    fitContent();
}

void GtkSheet::setCancelButton(const std::string& title, std::function<void()> action)
{
    if (buttonIsOk_)
        return;
    if (!action) {
        if (button_ && root_) {
            gtk_box_remove(GTK_BOX(root_), button_);
            gtk_widget_set_margin_bottom(root_, kBottomMargin);
        }
        button_ = nullptr;
        buttonAction_ = nullptr;
        return;
    }
    showButton(title, std::move(action), false);
}

void GtkSheet::addButton(const std::string& title, std::function<void()> action)
{
    showButton(title, std::move(action), true);
}

void GtkSheet::showButton(const std::string& title, std::function<void()> action, bool isOk)
{
    buttonAction_ = std::move(action);
    buttonIsOk_ = isOk;
    if (!root_)
        return;
    if (button_)
        gtk_box_remove(GTK_BOX(root_), button_);
    button_ = gtk_button_new_with_label(title.c_str());
    gtk_widget_set_halign(button_, GTK_ALIGN_CENTER);
    g_signal_connect(button_, "clicked", G_CALLBACK(onClicked), this);
    gtk_box_append(GTK_BOX(root_), button_);
    gtk_widget_set_margin_bottom(root_, kButtonBottomMargin);
    if (!isOk)
        return;
    // Enter presses OK too; Escape presses it through the window's shortcut.
    auto* shortcuts = gtk_shortcut_controller_new();
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts), GTK_SHORTCUT_SCOPE_MANAGED);
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("Return|KP_Enter"), gtk_signal_action_new("clicked")));
    gtk_widget_add_controller(button_, shortcuts);
    gtk_window_set_default_widget(GTK_WINDOW(window_), button_);
    // The failure's words can be copied; OK keeps the focus.
    gtk_label_set_selectable(GTK_LABEL(label_), TRUE);
    gtk_widget_grab_focus(button_);
    // From now on the title bar's close button does what OK does.
    gtk_window_set_deletable(GTK_WINDOW(window_), TRUE);
}

int GtkSheet::onEscape(GtkWidget*, GVariant*, void* self)
{
    auto* sheet = static_cast<GtkSheet*>(self);
    if (!sheet->button_ || !sheet->buttonAction_)
        return FALSE;
    gtk_widget_activate(sheet->button_);
    return TRUE;
}

void GtkSheet::onClicked(GtkWidget*, void* self)
{
    // The action may take the button away, and itself with it.
    auto action = static_cast<GtkSheet*>(self)->buttonAction_;
    if (action)
        action();
}

int GtkSheet::onCloseRequest(GtkWidget*, void* self)
{
    // Only the end of the request closes the sheet; the window manager's close is a request
    // that the handler answers, if at all, by ending it.
    auto* sheet = static_cast<GtkSheet*>(self);
    if (sheet->closing_)
        return FALSE;
    if (sheet->closeRequested_)
        sheet->closeRequested_();
    return TRUE;
}

void GtkSheet::setCloseHandlers(std::function<void()> closeRequested, std::function<void()> destroyed)
{
    closeRequested_ = std::move(closeRequested);
    destroyed_ = std::move(destroyed);
}

void GtkSheet::onRealize(GtkWidget*, void* self)
{
    auto* sheet = static_cast<GtkSheet*>(self);
    sheet->watchForDestruction();
    if (!sheet->firstFrameDrawn_ && sheet->pendingIcons_.empty())
        return;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(sheet->window_);
    if (!clock)
        return;
    sheet->frameClock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
    sheet->afterPaintHandler_ = g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), sheet);
}

void GtkSheet::showItemIcons()
{
    for (auto& [image, mimeType] : std::exchange(pendingIcons_, {})) {
        if (!root_)
            return;
        GIcon* icon = iconForType(mimeType);
        gtk_image_set_from_gicon(GTK_IMAGE(image), icon);
        g_object_unref(icon);
    }
}

void GtkSheet::onFirstFrame(std::function<void()> drawn)
{
    firstFrameDrawn_ = std::move(drawn);
}

void GtkSheet::onAfterPaint(GdkFrameClock*, void* self)
{
    auto* sheet = static_cast<GtkSheet*>(self);
    g_signal_handler_disconnect(sheet->frameClock_, sheet->afterPaintHandler_);
    sheet->afterPaintHandler_ = 0;
    if (auto drawn = std::exchange(sheet->firstFrameDrawn_, nullptr))
        drawn();
    sheet->showItemIcons();
}

#ifdef GDK_WINDOWING_X11
namespace {
gboolean onXEvent(GdkX11Display*, const XEvent* event, gpointer self)
{
    auto* sheet = static_cast<GtkSheet*>(self);
    if (event->type != DestroyNotify || event->xdestroywindow.window != sheet->nativeWindow() || sheet->wasDestroyed())
        return FALSE;
    sheet->destroyedByAnotherProgram();
    // GDK would warn that the window vanished and go on using it; the sheet has let go of it.
    return TRUE;
}
}  // namespace
#endif

// On X11 another program can destroy the window outright (xdotool windowclose, xkill -id);
// a Wayland compositor can't take a window from its client.
//
// When that happens, requests GTK made for the window and its drawing buffers before it
// learnt of it fail on the server, and GDK ends the process on any X error it was not told
// to expect. The sheet is a spinner and a line of text: an X error can at worst spoil its
// picture, while ending the process would lose the outcome of a share under way. So from the
// moment the window is made, before GTK sends the first request for it (the window can be
// destroyed while GTK is still setting it up), X errors on its display are expected and
// dropped.
void GtkSheet::expectXErrors()
{
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gtk_widget_get_display(window_);
    if (GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_error_trap_push(display);
#endif
}

// Once the window exists on the server, its destruction by another program is noticed.
void GtkSheet::watchForDestruction()
{
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    if (!GDK_IS_X11_DISPLAY(display) || !surface || nativeWindow_)
        return;
    nativeWindow_ = gdk_x11_surface_get_xid(surface);
    eventHandler_ = g_signal_connect(display, "xevent", G_CALLBACK(onXEvent), this);
#endif
}

void GtkSheet::destroyedByAnotherProgram()
{
    destroyedExternally_ = true;
    // The views are unusable without their window: every later call leaves them alone.
    closing_ = true;
    forgetViews();
    if (destroyed_)
        destroyed_();
}

void GtkSheet::present()
{
    gtk_window_present(GTK_WINDOW(window_));
}

void GtkSheet::close()
{
    if (!window_ || closing_)
        return;
    closing_ = true;
    if (eventHandler_)
        g_signal_handler_disconnect(gtk_widget_get_display(window_), eventHandler_);
    eventHandler_ = 0;
    g_signal_handlers_disconnect_by_data(window_, this);
    if (button_)
        g_signal_handlers_disconnect_by_data(button_, this);
    gtk_window_destroy(GTK_WINDOW(window_));
    // The views went with the window; only the window object itself is still held.
    forgetViews();
}

void GtkSheet::forgetViews()
{
    root_ = spinner_ = itemName_ = scroller_ = content_ = label_ = progress_ = progressText_ = list_ = button_ = nullptr;
    rows_.clear();
    pendingIcons_.clear();
    sendingItem_.reset();
}

std::optional<GtkSheet::Bounds> GtkSheet::bounds(Part part) const
{
    GtkWidget* widget = nullptr;
    switch (part) {
    case Part::root:
        widget = root_;
        break;
    case Part::spinner:
        widget = spinner_;
        break;
    case Part::itemName:
        widget = itemName_;
        break;
    case Part::statusLine:
        widget = label_;
        break;
    case Part::progressBar:
        widget = progressBar();
        break;
    case Part::itemList:
        widget = list_ ? scroller_ : nullptr;
        break;
    case Part::button:
        widget = button_;
        break;
    }
    if (!widget || !root_ || !gtk_widget_get_mapped(widget))
        return std::nullopt;
    // The sheet is the window's content, margins and all.
    GtkWidget* sheet = gtk_window_get_child(GTK_WINDOW(window_));
    int marginStart = gtk_widget_get_margin_start(root_);
    int marginTop = gtk_widget_get_margin_top(root_);
    if (widget == root_)
        return Bounds {0, 0, static_cast<double>(gtk_widget_get_width(root_) + marginStart + gtk_widget_get_margin_end(root_)),
                       static_cast<double>(gtk_widget_get_height(root_) + marginTop + gtk_widget_get_margin_bottom(root_))};
    graphene_rect_t rect;
    if (!gtk_widget_compute_bounds(widget, sheet, &rect))
        return std::nullopt;
    Bounds bounds {rect.origin.x + marginStart, rect.origin.y + marginTop, rect.size.width, rect.size.height};
    if (widget != spinner_)
        return bounds;
    // The theme turns the spinner about its centre while it spins, which widens its
    // bounds; the place the layout gave it has the same centre and its own size.
    double width = gtk_widget_get_width(spinner_);
    double height = gtk_widget_get_height(spinner_);
    return Bounds {bounds.x + (bounds.width - width) / 2, bounds.y + (bounds.height - height) / 2, width, height};
}

bool GtkSheet::isSpinnerShown() const
{
    return spinner_ && gtk_widget_get_child_visible(spinner_) && gtk_widget_get_visible(spinner_);
}

bool GtkSheet::isSpinning() const
{
    gboolean spinning = FALSE;
    if (spinner_)
        g_object_get(spinner_, "spinning", &spinning, nullptr);
    return spinning;
}

std::string GtkSheet::statusText() const
{
    return statusText_;
}

bool GtkSheet::isStatusSelectable() const
{
    return label_ && gtk_label_get_selectable(GTK_LABEL(label_));
}

std::string GtkSheet::buttonTitle() const
{
    const char* title = button_ ? gtk_button_get_label(GTK_BUTTON(button_)) : nullptr;
    return title ? title : "";
}

std::string GtkSheet::itemText(std::size_t item) const
{
    return item < rows_.size() ? gtk_label_get_text(GTK_LABEL(rows_[item].text)) : "";
}

std::optional<double> GtkSheet::progressFraction() const
{
    GtkWidget* bar = root_ ? progressBar() : nullptr;
    if (!bar || !gtk_widget_get_visible(bar))
        return std::nullopt;
    return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar));
}

std::string GtkSheet::progressDetail() const
{
    GtkWidget* text = root_ ? progressText() : nullptr;
    return text && progressFraction() ? gtk_label_get_text(GTK_LABEL(text)) : "";
}

int GtkSheet::statusLineCount() const
{
    return label_ ? pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(label_))) : 0;
}

bool GtkSheet::isResizable() const
{
    return window_ && gtk_window_get_resizable(GTK_WINDOW(window_));
}

bool GtkSheet::isDeletable() const
{
    return window_ && gtk_window_get_deletable(GTK_WINDOW(window_));
}

}  // namespace vorn
