#pragma once

#include "ui/form.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <functional>

namespace norvik::ui {

// Places a top-level window in the middle of the screen, at the size it is
// shown at; its title bar stays on the screen.
inline void centre(QWidget *w)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    if (auto *form = qobject_cast<Form *>(w))
        form->fitScreen();
    const QRect area = screen->availableGeometry();
    const QPoint corner = area.center() - QPoint(w->width() / 2, w->height() / 2);
    w->move(std::max(corner.x(), area.left()), std::max(corner.y(), area.top()));
}

// Shows a window in front of the others.
inline void bringUp(QWidget *w)
{
    w->show();
    w->raise();
    w->activateWindow();
}

// The place of a window that exists at most once: the first access creates
// it (its load steps run then) centred on the screen; once it is closed the
// slot is empty again and the next access creates a new one. A window still
// there when the slot goes is deleted without its close steps.
template <typename F> class WindowSlot {
public:
    explicit WindowSlot(std::function<F *()> create)
        : create_(std::move(create))
    {
    }
    ~WindowSlot() { delete form_.data(); }
    WindowSlot(const WindowSlot &) = delete;
    WindowSlot &operator=(const WindowSlot &) = delete;

    // The window, created (hidden) when there is none.
    F *get()
    {
        if (!form_) {
            F *form = create_();
            form_ = form;
            QObject::connect(form, &Form::closed, form, [this, form] {
                if (form_ == form)
                    form_ = nullptr;
            });
            centre(form);
        }
        return form_.data();
    }
    // The window as it is now; null when there is none.
    F *existing() const { return form_.data(); }
    // The window, created when needed, shown in front.
    F *show()
    {
        F *form = get();
        bringUp(form);
        return form;
    }

private:
    std::function<F *()> create_;
    QPointer<F> form_;
};

} // namespace norvik::ui
