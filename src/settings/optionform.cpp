#include "settings/optionform.h"

#include "core/dialogs.h"
#include "core/serversettings.h"
#include "ui/formkit.h"

#include <QKeyEvent>

namespace norvik {

using namespace ui;

OptionForm::OptionForm(const ServerSettings &current, QString settingsFile, MessageBoxes &boxes,
                       std::function<void(const ServerSettings &)> apply)
    : Form(QStringLiteral("OptionForm"), QStringLiteral("サーバー設定"), kDialogWindowFlags | Qt::WindowStaysOnTopHint)
    , settingsFile_(std::move(settingsFile))
    , boxes_(boxes)
    , apply_(std::move(apply))
{
    setFixedTwips(2895, 3015);

    const QColor blue(0, 0, 255);
    label(this, QStringLiteral("Label1"), QStringLiteral("SMTPサーバー名(&S)"), 120, 120, 1575, 195, blue);
    smtpText_ = textBox(this, QStringLiteral("SmtpText"), 120, 360, 2652, 264);
    label(this, QStringLiteral("Label2"), QStringLiteral("POP3サーバー名(&P)"), 120, 720, 1635, 195, blue);
    pop3Text_ = textBox(this, QStringLiteral("Pop3Text"), 120, 960, 2652, 264);
    label(this, QStringLiteral("Label3"), QStringLiteral("メールアドレス(&M)"), 120, 1320, 1635, 195, blue);
    mailText_ = textBox(this, QStringLiteral("MailText"), 120, 1560, 2652, 264);
    apopCheck_ = new QCheckBox(QStringLiteral("APOP を使用する(&A)"), this);
    place(apopCheck_, QStringLiteral("ApopCheck"), 480, 2040, 2172, 252);
    setTextColour(apopCheck_, blue);
    okCommand_ = button(this, QStringLiteral("OKCommand"), QStringLiteral("設定"), 660, 2520, 972, 372);
    cancelCommand_ = button(this, QStringLiteral("CancelCommand"), QStringLiteral("中止"), 1860, 2520, 912, 372);

    // The access keys of the labels lead to their boxes.
    findChild<QLabel *>(QStringLiteral("Label1"))->setBuddy(smtpText_);
    findChild<QLabel *>(QStringLiteral("Label2"))->setBuddy(pop3Text_);
    findChild<QLabel *>(QStringLiteral("Label3"))->setBuddy(mailText_);

    setTabOrder(smtpText_, pop3Text_);
    setTabOrder(pop3Text_, apopCheck_);
    setTabOrder(apopCheck_, okCommand_);
    setTabOrder(okCommand_, cancelCommand_);
    setTabOrder(cancelCommand_, mailText_);

    connect(okCommand_, &QPushButton::clicked, this, &OptionForm::accept);
    connect(cancelCommand_, &QPushButton::clicked, this, &QWidget::close);

    // Load.
    smtpText_->setText(current.smtp);
    pop3Text_->setText(current.pop3);
    mailText_->setText(current.mail);
    apopCheck_->setChecked(current.apop == 1);
}

void OptionForm::accept()
{
    ServerSettings s;
    s.smtp = smtpText_->text();
    s.pop3 = pop3Text_->text();
    s.mail = mailText_->text();
    s.apop = apopCheck_->isChecked() ? 1 : 0;
    apply_(s);
    if (Status st = s.write(settingsFile_); !st.ok()) {
        // The settings are in force for this run; the dialog stays so that
        // the user sees they were not saved.
        boxes_.ask({st.message() + QStringLiteral("\n\nサーバー設定はこのプログラムの実行中だけ有効です。"),
                    programTitle(), MessageIcon::Warning, MessageButtons::Ok});
        return;
    }
    close();
}

void OptionForm::keyPressEvent(QKeyEvent *event)
{
    // Esc answers 中止.
    if (event->key() == Qt::Key_Escape)
        cancelCommand_->click();
    else
        QWidget::keyPressEvent(event);
}

} // namespace norvik
