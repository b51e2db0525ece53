#include "settings/optionform.h"

#include "core/dialogs.h"
#include "core/serversettings.h"
#include "mail/serveraddress.h"
#include "mail/truststore.h"
#include "ui/formkit.h"

namespace norvik {

using namespace ui;

namespace {

bool hasConsent(const mail::TrustStore &trust, const QString &setting, mail::Protocol protocol)
{
    const auto address = mail::parseServerAddress(setting, protocol);
    return address && trust.entry(*address).clearTextConsent;
}

void revokeConsent(mail::TrustStore &trust, const QString &setting, mail::Protocol protocol, QStringList &errors)
{
    const auto address = mail::parseServerAddress(setting, protocol);
    if (!address)
        return;
    if (Status s = trust.setClearTextConsent(*address, false); !s.ok())
        errors << s.message();
}

} // namespace

OptionForm::OptionForm(const ServerSettings &current, QString settingsFile, MessageBoxes &boxes,
                       mail::TrustStore &trust, std::function<void(const ServerSettings &)> apply)
    : Form(QStringLiteral("OptionForm"), QStringLiteral("サーバー設定"), kDialogWindowFlags | Qt::WindowStaysOnTopHint)
    , settingsFile_(std::move(settingsFile))
    , boxes_(boxes)
    , trust_(trust)
    , apply_(std::move(apply))
{
    // The consent to send the password unencrypted, when there is one: a
    // row below the buttons.
    if (hasConsent(trust_, current.pop3, mail::Protocol::Pop3))
        consentPop3_ = current.pop3;
    if (hasConsent(trust_, current.smtp, mail::Protocol::Smtp))
        consentSmtp_ = current.smtp;
    const bool consent = !consentPop3_.isEmpty() || !consentSmtp_.isEmpty();
    setFixedTwips(2895, consent ? 3375 : 3015);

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
    plainCheck_ = new QCheckBox(QStringLiteral("パスワードを暗号化せずに送る(&W)"), this);
    place(plainCheck_, QStringLiteral("PlainCheck"), 120, 3000, 2652, 252);
    setTextColour(plainCheck_, QColor(255, 0, 0));
    plainCheck_->setChecked(consent);
    plainCheck_->setVisible(consent);
    plainCheck_->setToolTip(QStringLiteral("このサーバーにはパスワードが暗号化されずに送られます。"
                                           "チェックを外して「設定」を押すと、この許可を取り消します。"));

    // How a server is written (mail::parseServerAddress): hover help and
    // what a screen reader says about the box.
    const QString smtpHint =
        QStringLiteral("例: smtps://smtp.example.jp:465 （SSL/TLS） または smtp.example.jp:587 （STARTTLS）\n"
                       "ポートを書かないときは 25 番、smtps:// のときは 465 番です。");
    const QString pop3Hint =
        QStringLiteral("例: pop.example.jp:995 または pop3s://pop.example.jp （995: SSL/TLS、110: STARTTLS）\n"
                       "ポートを書かないときは 110 番、pop3s:// のときは 995 番です。");
    for (const auto &[box, hint] : {std::pair{smtpText_, smtpHint}, std::pair{pop3Text_, pop3Hint}}) {
        box->setToolTip(hint);
        box->setAccessibleDescription(hint);
    }

    // The access keys of the labels lead to their boxes.
    findChild<QLabel *>(QStringLiteral("Label1"))->setBuddy(smtpText_);
    findChild<QLabel *>(QStringLiteral("Label2"))->setBuddy(pop3Text_);
    findChild<QLabel *>(QStringLiteral("Label3"))->setBuddy(mailText_);

    // Tab in reading order.
    setTabOrder(smtpText_, pop3Text_);
    setTabOrder(pop3Text_, mailText_);
    setTabOrder(mailText_, apopCheck_);
    setTabOrder(apopCheck_, okCommand_);
    setTabOrder(okCommand_, cancelCommand_);
    setTabOrder(cancelCommand_, plainCheck_);

    // Enter answers 設定, Esc 中止, from anywhere in the dialog.
    pressOnEnter(okCommand_);
    closeOnEscape(cancelCommand_);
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
    if (plainCheck_->isVisible() && !plainCheck_->isChecked()) {
        QStringList errors;
        revokeConsent(trust_, consentPop3_, mail::Protocol::Pop3, errors);
        revokeConsent(trust_, consentSmtp_, mail::Protocol::Smtp, errors);
        if (!errors.isEmpty()) {
            boxes_.ask({errors.join(u'\n'), programTitle(), MessageIcon::Warning, MessageButtons::Ok});
            return;
        }
        plainCheck_->hide();
    }
    if (Status st = s.write(settingsFile_); !st.ok()) {
        // The settings are in force for this run; the dialog stays so that
        // the user sees they were not saved.
        boxes_.ask({st.message() + QStringLiteral("\n\nサーバー設定はこのプログラムの実行中だけ有効です。"),
                    programTitle(), MessageIcon::Warning, MessageButtons::Ok});
        return;
    }
    close();
}

} // namespace norvik
