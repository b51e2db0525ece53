#pragma once

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;

namespace norvik::ui {

// Stand-in for the received-mail window (TyakuForm) until it is built: it
// holds the staging boxes of the mail check, Text7 (subject), Text8
// (sender), Text9 (date) and the body box rtfEd, and shows them when asked.
class ReceivedMailStandIn : public QWidget {
    Q_OBJECT
public:
    explicit ReceivedMailStandIn(QWidget *parent = nullptr);

    QLineEdit *subjectBox() const { return text7_; }
    QLineEdit *fromBox() const { return text8_; }
    QLineEdit *dateBox() const { return text9_; }
    QPlainTextEdit *bodyBox() const { return body_; }
    // The body exactly as staged (line ends included).
    void setBody(const QString &text);
    const QString &body() const { return bodyText_; }

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLineEdit *text7_;
    QLineEdit *text8_;
    QLineEdit *text9_;
    QPlainTextEdit *body_;
    QString bodyText_;
};

// A small window for a function that is not there yet.
class PlaceholderForm : public QWidget {
    Q_OBJECT
public:
    PlaceholderForm(const QString &objectName, const QString &caption, QWidget *parent = nullptr);

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace norvik::ui
