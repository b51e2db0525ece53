/*
 * A window that shows one held message. Subject, sender and date go into Text7, Text8 and Text9 at
 * once, and the body goes into the read-only rtfEd. refresh() marks the body stale and, while the
 * window is visible, defers laying it out to the event loop; showEvent() lays out a stale body
 * when the window appears. current_ is a reference, so the message must outlive the window.
 */
#include "reader/receivedmailstandin.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

namespace norvik::reader {

ReceivedMailStandIn::ReceivedMailStandIn(const mail::StagedMessage &current)
    : Form(QStringLiteral("TyakuForm"), QStringLiteral("メールを見る"), Qt::Window)
    , current_(current)
    , text7_(new QLineEdit(this))
    , text8_(new QLineEdit(this))
    , text9_(new QLineEdit(this))
    , rtfEd_(new QPlainTextEdit(this))
{
    text7_->setObjectName(QStringLiteral("Text7"));
    text8_->setObjectName(QStringLiteral("Text8"));
    text9_->setObjectName(QStringLiteral("Text9"));
    rtfEd_->setObjectName(QStringLiteral("rtfEd"));
    rtfEd_->setFont(QFont(QStringLiteral("MS Gothic"), 11));
    rtfEd_->setReadOnly(true);

    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Subject"), this), 0, 0);
    grid->addWidget(text7_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("From"), this), 1, 0);
    grid->addWidget(text8_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Date"), this), 2, 0);
    grid->addWidget(text9_, 2, 1);
    grid->addWidget(rtfEd_, 3, 0, 1, 2);
    auto *note = new QLabel(
        QStringLiteral("受信メールの一覧は次の版で表示されます。最後に受信したメールを表示しています。"), this);
    note->setWordWrap(true);
    grid->addWidget(note, 4, 0, 1, 2);
    resize(625, 450);
    refresh();
}

void ReceivedMailStandIn::refresh()
{
    text7_->setText(current_.subject);
    text8_->setText(current_.from);
    text9_->setText(current_.date);
    // Three refreshes during one check queue three timers. The first showBody() clears bodyStale_
    // and the other two return early, so the body is laid out only once.
    bodyStale_ = true;
    // While a check runs the message changes many times: the body is laid
    // out once the events run again, for the message held then.
    if (isVisible())
        QTimer::singleShot(0, this, &ReceivedMailStandIn::showBody);
}

void ReceivedMailStandIn::showBody()
{
    if (!bodyStale_)
        return;
    rtfEd_->setPlainText(current_.body);
    bodyStale_ = false;
}

void ReceivedMailStandIn::showEvent(QShowEvent *event)
{
    showBody();
    Form::showEvent(event);
}

} // namespace norvik::reader
