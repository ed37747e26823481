#pragma once

#include "share/session/Sheet.h"

#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkConstraint GtkConstraint;

namespace vorn {

// The share sheet as a GTK 4 window: 320 wide, a spinner above a wrapping status line,
// and under a failure an OK button, placed by a constraint layout. The window can be
// neither resized nor closed by the user; the request's end closes it.
class GtkSheet final : public Sheet {
public:
    static constexpr int kWidth = 320;
    static constexpr int kMinimumHeight = 140;

    GtkSheet() = default;
    ~GtkSheet() override;
    GtkSheet(const GtkSheet&) = delete;
    GtkSheet& operator=(const GtkSheet&) = delete;

    // Makes the window, inside the running GTK application if there is one.
    void build() override;
    void startSpinner() override;
    void stopSpinner() override;
    void hideSpinner() override;
    void setStatusText(const std::string& text) override;
    void addButton(const std::string& title, std::function<void()> action) override;

    void present();
    void close();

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

    GtkWidget* window_ = nullptr;
    GtkWidget* root_ = nullptr;
    GtkWidget* spinner_ = nullptr;
    GtkWidget* label_ = nullptr;
    GtkWidget* button_ = nullptr;
    GtkConstraint* labelHeight_ = nullptr;
    std::function<void()> buttonAction_;
    bool closing_ = false;
};

}  // namespace vorn
