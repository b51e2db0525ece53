#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QPlainTextEdit;
class QWidget;

namespace norvik::ui {

// Hover help of a window: moving the mouse over a listed control shows its
// explanation (set again on every move), moving it over a neutral area
// hides the explanation. Nothing else hides it.
//
// Where the explanation goes is the window's business: a help box, or any
// other place given as the show and hide functions.
class HoverHelp : public QObject {
    Q_OBJECT
public:
    struct Sink {
        std::function<void(const QString &)> show;
        std::function<void(bool clear)> hide; // clear: also empty the text
    };

    HoverHelp(QObject *parent, Sink sink);

    // Hover help into a multi-line help box: shown, its whole text replaced;
    // hidden (and emptied when asked) over a neutral area. The box is never
    // shown empty: hidden until it has a text, and whenever its text is
    // emptied.
    static HoverHelp *intoBox(QPlainTextEdit *box);

    // `control` explains itself with `text`, which is also its accessible
    // description.
    void add(QWidget *control, const QString &text);
    // Over `area` the explanation is hidden (and emptied with `clear`).
    void addNeutral(QWidget *area, bool clear = false);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QWidget *w);

    Sink sink_;
    QHash<const QObject *, QString> texts_;
    QHash<const QObject *, bool> neutral_; // value: clear the text too
};

} // namespace norvik::ui
