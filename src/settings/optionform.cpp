#include "settings/optionform.h"

#include "app/program.h"
#include "settings/formstyle.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace norvik {

using namespace settings;

OptionForm::OptionForm(Program &program)
    : QWidget(nullptr, ui::kDialogWindowFlags | Qt::WindowStaysOnTopHint)
    , program_(program)
{
    setObjectName(QStringLiteral("OptionForm"));
    setWindowTitle(QStringLiteral("サーバー設定"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(ui::px(2895), ui::px(3015));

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
    const ServerSettings &s = program_.serverSettings();
    smtpText_->setText(s.smtp);
    pop3Text_->setText(s.pop3);
    mailText_->setText(s.mail);
    apopCheck_->setChecked(s.apop == 1);
}

void OptionForm::accept()
{
    ServerSettings s;
    s.smtp = smtpText_->text();
    s.pop3 = pop3Text_->text();
    s.mail = mailText_->text();
    s.apop = apopCheck_->isChecked() ? 1 : 0;
    program_.setServerSettings(s);
    if (Status st = s.write(program_.folder().serverSettingsFile()); !st.ok()) {
        // The settings are in force for this run; the dialog stays so that
        // the user sees they were not saved.
        program_.messageBoxes().ask({st.message() + QStringLiteral("\n\nサーバー設定はこのプログラムの実行中だけ有効です。"),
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

void OptionForm::closeEvent(QCloseEvent *event)
{
    event->accept();
    Q_EMIT closed();
}

} // namespace norvik
