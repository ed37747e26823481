#include "platform/ui/GtkSheet.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <utility>

namespace vorn {

namespace {

// The root view: a plain widget whose children a constraint layout places.
struct VornSheetRoot {
    GtkWidget parent;
};
struct VornSheetRootClass {
    GtkWidgetClass parentClass;
};

G_DEFINE_TYPE(VornSheetRoot, vorn_sheet_root, GTK_TYPE_WIDGET)

void vorn_sheet_root_dispose(GObject* object)
{
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object)))
        gtk_widget_unparent(child);
    G_OBJECT_CLASS(vorn_sheet_root_parent_class)->dispose(object);
}

void vorn_sheet_root_class_init(VornSheetRootClass* rootClass)
{
    G_OBJECT_CLASS(rootClass)->dispose = vorn_sheet_root_dispose;
    gtk_widget_class_set_layout_manager_type(GTK_WIDGET_CLASS(rootClass), GTK_TYPE_CONSTRAINT_LAYOUT);
}

void vorn_sheet_root_init(VornSheetRoot*)
{
}

constexpr double kSpinnerTop = 32;
constexpr double kSideMargin = 20;
constexpr double kGap = 16;
constexpr double kBottomMargin = 20;
constexpr double kButtonBottomMargin = 16;

// `target.attribute relation source.attribute + constant`; a null widget is the root.
GtkConstraint* constraint(GtkWidget* target, GtkConstraintAttribute targetAttribute, GtkConstraintRelation relation,
                          GtkWidget* source, GtkConstraintAttribute sourceAttribute, double constant)
{
    return gtk_constraint_new(target, targetAttribute, relation, source, sourceAttribute, 1.0, constant,
                              GTK_CONSTRAINT_STRENGTH_REQUIRED);
}

GtkConstraint* constant(GtkWidget* target, GtkConstraintAttribute attribute, GtkConstraintRelation relation, double value)
{
    return gtk_constraint_new_constant(target, attribute, relation, value, GTK_CONSTRAINT_STRENGTH_REQUIRED);
}

GtkConstraintLayout* layoutOf(GtkWidget* root)
{
    return GTK_CONSTRAINT_LAYOUT(gtk_widget_get_layout_manager(root));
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

void GtkSheet::build()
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

    root_ = GTK_WIDGET(g_object_new(vorn_sheet_root_get_type(), nullptr));
    gtk_window_set_child(GTK_WINDOW(window_), root_);

    spinner_ = gtk_spinner_new();
    label_ = gtk_label_new("");
    gtk_label_set_justify(GTK_LABEL(label_), GTK_JUSTIFY_CENTER);
    gtk_label_set_wrap(GTK_LABEL(label_), TRUE);
    // Words wrap; a word longer than the line breaks between characters.
    gtk_label_set_wrap_mode(GTK_LABEL(label_), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(label_), 0.5f);
    gtk_widget_set_parent(spinner_, root_);
    gtk_widget_set_parent(label_, root_);

    auto* layout = layoutOf(root_);
    GtkConstraint* constraints[] = {
        constant(nullptr, GTK_CONSTRAINT_ATTRIBUTE_WIDTH, GTK_CONSTRAINT_RELATION_EQ, kWidth),
        constant(nullptr, GTK_CONSTRAINT_ATTRIBUTE_HEIGHT, GTK_CONSTRAINT_RELATION_GE, kMinimumHeight),
        constraint(spinner_, GTK_CONSTRAINT_ATTRIBUTE_CENTER_X, GTK_CONSTRAINT_RELATION_EQ, nullptr,
                   GTK_CONSTRAINT_ATTRIBUTE_CENTER_X, 0),
        constraint(spinner_, GTK_CONSTRAINT_ATTRIBUTE_TOP, GTK_CONSTRAINT_RELATION_EQ, nullptr, GTK_CONSTRAINT_ATTRIBUTE_TOP,
                   kSpinnerTop),
        constraint(label_, GTK_CONSTRAINT_ATTRIBUTE_START, GTK_CONSTRAINT_RELATION_EQ, nullptr, GTK_CONSTRAINT_ATTRIBUTE_START,
                   kSideMargin),
        constraint(label_, GTK_CONSTRAINT_ATTRIBUTE_END, GTK_CONSTRAINT_RELATION_EQ, nullptr, GTK_CONSTRAINT_ATTRIBUTE_END,
                   -kSideMargin),
        constraint(label_, GTK_CONSTRAINT_ATTRIBUTE_TOP, GTK_CONSTRAINT_RELATION_EQ, spinner_, GTK_CONSTRAINT_ATTRIBUTE_BOTTOM,
                   kGap),
        constraint(label_, GTK_CONSTRAINT_ATTRIBUTE_BOTTOM, GTK_CONSTRAINT_RELATION_LE, nullptr, GTK_CONSTRAINT_ATTRIBUTE_BOTTOM,
                   -kBottomMargin),
    };
    for (auto* each : constraints)
        gtk_constraint_layout_add_constraint(layout, each);
    pinStatusLineHeight();
}

// A wrapping label tells the layout only its height for an unlimited width, which would
// leave it floating in a taller window; hold it at its height for the width it gets.
void GtkSheet::pinStatusLineHeight()
{
    auto* layout = layoutOf(root_);
    if (labelHeight_)
        gtk_constraint_layout_remove_constraint(layout, labelHeight_);
    int minimum = 0;
    int natural = 0;
    gtk_widget_measure(label_, GTK_ORIENTATION_VERTICAL, kWidth - 2 * static_cast<int>(kSideMargin), &minimum, &natural, nullptr,
                       nullptr);
    labelHeight_ = constant(label_, GTK_CONSTRAINT_ATTRIBUTE_HEIGHT, GTK_CONSTRAINT_RELATION_EQ, natural);
    gtk_constraint_layout_add_constraint(layout, labelHeight_);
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
    pinStatusLineHeight();
}

void GtkSheet::addButton(const std::string& title, std::function<void()> action)
{
    buttonAction_ = std::move(action);
    if (!root_)
        return;
    button_ = gtk_button_new_with_label(title.c_str());
    g_signal_connect(button_, "clicked", G_CALLBACK(onClicked), this);
    gtk_widget_set_parent(button_, root_);

    auto* layout = layoutOf(root_);
    GtkConstraint* constraints[] = {
        constraint(button_, GTK_CONSTRAINT_ATTRIBUTE_CENTER_X, GTK_CONSTRAINT_RELATION_EQ, nullptr,
                   GTK_CONSTRAINT_ATTRIBUTE_CENTER_X, 0),
        constraint(button_, GTK_CONSTRAINT_ATTRIBUTE_TOP, GTK_CONSTRAINT_RELATION_EQ, label_, GTK_CONSTRAINT_ATTRIBUTE_BOTTOM,
                   kGap),
        constraint(button_, GTK_CONSTRAINT_ATTRIBUTE_BOTTOM, GTK_CONSTRAINT_RELATION_EQ, nullptr, GTK_CONSTRAINT_ATTRIBUTE_BOTTOM,
                   -kButtonBottomMargin),
    };
    for (auto* each : constraints)
        gtk_constraint_layout_add_constraint(layout, each);

    // Enter and Escape both press OK: it is the only way out of a failure.
    auto* shortcuts = gtk_shortcut_controller_new();
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts), GTK_SHORTCUT_SCOPE_MANAGED);
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("Return|KP_Enter|Escape"), gtk_signal_action_new("clicked")));
    gtk_widget_add_controller(button_, shortcuts);
    gtk_window_set_default_widget(GTK_WINDOW(window_), button_);
    gtk_widget_grab_focus(button_);
    // From now on the title bar's close button does what OK does.
    gtk_window_set_deletable(GTK_WINDOW(window_), TRUE);
}

void GtkSheet::onClicked(GtkWidget*, void* self)
{
    auto* sheet = static_cast<GtkSheet*>(self);
    if (sheet->buttonAction_)
        sheet->buttonAction_();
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
    if (!sheet->firstFrameDrawn_)
        return;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(sheet->window_);
    if (!clock)
        return;
    sheet->frameClock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
    sheet->afterPaintHandler_ = g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), sheet);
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
    root_ = spinner_ = label_ = button_ = nullptr;
    labelHeight_ = nullptr;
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
    root_ = spinner_ = label_ = button_ = nullptr;
    labelHeight_ = nullptr;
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
    case Part::statusLine:
        widget = label_;
        break;
    case Part::button:
        widget = button_;
        break;
    }
    if (!widget || !root_)
        return std::nullopt;
    if (widget == root_)
        return Bounds {0, 0, static_cast<double>(gtk_widget_get_width(root_)), static_cast<double>(gtk_widget_get_height(root_))};
    graphene_rect_t rect;
    if (!gtk_widget_compute_bounds(widget, root_, &rect))
        return std::nullopt;
    Bounds bounds {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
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
