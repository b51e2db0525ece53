#pragma once

#include "mail/retrieval.h"
#include "ui/form.h"

class QLineEdit;
class QPlainTextEdit;

namespace norvik::reader {

// Stand-in for the received-mail window until it is built: it shows the
// message the retrieval holds (after a check, the last one received) in
// Text7 (subject), Text8 (sender), Text9 (date) and the body box rtfEd.
// The body is laid out only while the window is on screen.
class ReceivedMailStandIn : public ui::Form {
    Q_OBJECT
public:
    explicit ReceivedMailStandIn(const mail::StagedMessage &current);

    // Shows the held message again (it has changed).
    void refresh();

    QLineEdit *subjectBox() const { return text7_; }
    QLineEdit *fromBox() const { return text8_; }
    QLineEdit *dateBox() const { return text9_; }
    QPlainTextEdit *bodyBox() const { return rtfEd_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showBody();

    const mail::StagedMessage &current_;
    QLineEdit *text7_;
    QLineEdit *text8_;
    QLineEdit *text9_;
    QPlainTextEdit *rtfEd_;
    bool bodyStale_ = true;
};

} // namespace norvik::reader
