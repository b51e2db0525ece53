/*
 * Builds two plain top-level windows that delete themselves on close and emit closed() as they go.
 * ReceivedMailStandIn lays out three line edits for subject, sender and date over a read-only body
 * box, and keeps the staged body text apart from the widget. PlaceholderForm shows one wrapping
 * label that names its caption.
 */
#include "ui/standins.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace norvik::ui {

ReceivedMailStandIn::ReceivedMailStandIn(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , text7_(new QLineEdit(this))
    , text8_(new QLineEdit(this))
    , text9_(new QLineEdit(this))
    , body_(new QPlainTextEdit(this))
{
    // The fixed object names let other code find this window and its boxes with findChild().
    setObjectName(QStringLiteral("TyakuForm"));
    setWindowTitle(QStringLiteral("メールを見る"));
    // A closed window is deleted, so callers must drop their pointer when closed() arrives.
    setAttribute(Qt::WA_DeleteOnClose);
    text7_->setObjectName(QStringLiteral("Text7"));
    text8_->setObjectName(QStringLiteral("Text8"));
    text9_->setObjectName(QStringLiteral("Text9"));
    body_->setObjectName(QStringLiteral("rtfEd"));
    body_->setFont(QFont(QStringLiteral("MS Gothic"), 11));
    body_->setReadOnly(true);

    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Subject"), this), 0, 0);
    grid->addWidget(text7_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("From"), this), 1, 0);
    grid->addWidget(text8_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Date"), this), 2, 0);
    grid->addWidget(text9_, 2, 1);
    grid->addWidget(body_, 3, 0, 1, 2);
    auto *note = new QLabel(QStringLiteral("受信メールの一覧は次の版で表示されます。最後に受信したメールを表示しています。"), this);
    note->setWordWrap(true);
    grid->addWidget(note, 4, 0, 1, 2);
    resize(625, 450);
}

void ReceivedMailStandIn::setBody(const QString &text)
{
    // The string is kept as passed. body() returns it unchanged, whatever the edit box does to
    // line ends when it shows the text.
    bodyText_ = text;
    body_->setPlainText(text);
}

void ReceivedMailStandIn::closeEvent(QCloseEvent *event)
{
    // The close is always accepted; closed() is emitted before Qt deletes the window.
    event->accept();
    Q_EMIT closed();
}

PlaceholderForm::PlaceholderForm(const QString &objectName, const QString &caption, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(objectName);
    setWindowTitle(caption);
    // Also deletes itself on close, like the window above.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("「%1」は次の版で使えるようになります。").arg(caption), this);
    label->setWordWrap(true);
    layout->addWidget(label);
    resize(260, 80);
}

void PlaceholderForm::closeEvent(QCloseEvent *event)
{
    event->accept();
    Q_EMIT closed();
}

} // namespace norvik::ui
