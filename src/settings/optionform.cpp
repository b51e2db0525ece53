/*
 * The server-settings dialog. The constructor loads the current SMTP, POP3, address and APOP
 * values and the sign-in option, and adds a consent check box when the TrustStore holds clear-text
 * consent for a loaded server. Each edit of the address goes through addressEdited: a known
 * provider is filled at once. Otherwise a 600 ms single-shot timer starts lookUp, and its
 * asynchronous answer reaches fill only if it is still current. fill updates the server boxes that
 * the user has not typed in, the sign-in method, the note and the dialog height. accept applies
 * the settings, saves a changed sign-in option, takes back consent, writes the file and then
 * closes; any failure stops at that step.
 */
#include "settings/optionform.h"

#include "core/dialogs.h"
#include "core/options.h"
#include "core/serversettings.h"
#include "mail/providers.h"
#include "mail/serveraddress.h"
#include "mail/serverlookup.h"
#include "mail/truststore.h"
#include "ui/formkit.h"

#include <QComboBox>
#include <QTimer>

namespace norvik {

using namespace ui;

namespace {

// An unparseable setting counts as no consent.
bool hasConsent(const mail::TrustStore &trust, const QString &setting, mail::Protocol protocol)
{
    const auto address = mail::parseServerAddress(setting, protocol);
    return address && trust.entry(*address).clearTextConsent;
}

// An unparseable setting is skipped. Failures are collected rather than returned, so both
// protocols are tried before anything is reported.
void revokeConsent(mail::TrustStore &trust, const QString &setting, mail::Protocol protocol, QStringList &errors)
{
    const auto address = mail::parseServerAddress(setting, protocol);
    if (!address)
        return;
    if (Status s = trust.setClearTextConsent(*address, false); !s.ok())
        errors << s.message();
}

// The rows below the buttons (twips): the sign-in method and its サインイン
// button, the note of what was found (when there is one), the consent (when
// there is one).
constexpr int kSignInTop = 3000;
// kNoteTop equals kBaseHeight: the note takes the place where the consent box sits. When the note
// is shown, the consent box moves down by kNoteHeight. Example: with both a note and consent, the
// height is 4080 + 2040 + 360 = 6480 twips.
constexpr int kNoteTop = 4080;
constexpr int kNoteHeight = 2040;
constexpr int kBaseHeight = 4080;

QString signInName(mail::SignIn signIn)
{
    switch (signIn) {
    case mail::SignIn::Password:
        return QStringLiteral("パスワード");
    case mail::SignIn::AppPassword:
        return QStringLiteral("アプリ パスワード");
    case mail::SignIn::Microsoft:
        return QStringLiteral("Microsoft のサインイン");
    }
    // Reached only for a value outside the three enumerators; the combo then gets an empty
    // caption.
    return {};
}

} // namespace

OptionForm::OptionForm(const ServerSettings &current, QString settingsFile, OptionStore &options, MessageBoxes &boxes,
                       mail::TrustStore &trust, mail::SrvResolver *resolver,
                       std::function<void(const ServerSettings &)> apply, std::function<Status(const QString &)> signIn)
    : Form(QStringLiteral("OptionForm"), QStringLiteral("サーバー設定"), kDialogWindowFlags | Qt::WindowStaysOnTopHint)
    , settingsFile_(std::move(settingsFile))
    , boxes_(boxes)
    , trust_(trust)
    , apply_(std::move(apply))
    , options_(options)
    , resolver_(resolver)
    , signIn_(std::move(signIn))
{
    // The consent to send the password unencrypted, when there is one: a
    // row below the buttons.
    if (hasConsent(trust_, current.pop3, mail::Protocol::Pop3))
        consentPop3_ = current.pop3;
    if (hasConsent(trust_, current.smtp, mail::Protocol::Smtp))
        consentSmtp_ = current.smtp;
    // Consent for either server adds a 360-twip row, so the dialog is 4440 twips high instead of
    // 4080.
    const bool consent = !consentPop3_.isEmpty() || !consentSmtp_.isEmpty();
    setFixedTwips(2895, kBaseHeight + (consent ? 360 : 0));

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
    QLabel *signInLabel =
        label(this, QStringLiteral("Label4"), QStringLiteral("サインイン方法(&I)"), 120, kSignInTop, 2652, 195, blue);
    signInCombo_ = new QComboBox(this);
    place(signInCombo_, QStringLiteral("SignInCombo"), 120, kSignInTop + 240, 2652, 300);
    signInCommand_ =
        button(this, QStringLiteral("SignInCommand"), QStringLiteral("サインイン"), 1560, kSignInTop + 630, 1212, 372);
    signInCommand_->setToolTip(QStringLiteral("ブラウザーで Microsoft にサインインします。"
                                              "メールの受信や送信のときにも、必要ならサインインを求めます。"));

    // Each item carries the enum's int value, so findData and currentData translate between the
    // stored option and the row.
    for (const mail::SignIn way : {mail::SignIn::Password, mail::SignIn::AppPassword, mail::SignIn::Microsoft})
        signInCombo_->addItem(signInName(way), int(way));
    nameBy(signInLabel, signInCombo_);
    signInCombo_->setToolTip(QStringLiteral("このアカウントのログイン方法です。メールアドレスを入れると、"
                                            "わかっているプロバイダーでは自動で選ばれます。"));
    foundLabel_ =
        label(this, QStringLiteral("FoundLabel"), QString(), 120, kNoteTop, 2652, kNoteHeight, QColor(0, 0, 0));
    foundLabel_->setWordWrap(true);
    foundLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    foundLabel_->hide();
    plainCheck_ = new QCheckBox(QStringLiteral("パスワードを暗号化せずに送る(&W)"), this);
    place(plainCheck_, QStringLiteral("PlainCheck"), 120, kBaseHeight, 2652, 252);
    setTextColour(plainCheck_, QColor(255, 0, 0));
    // The box starts checked and shown only when consent exists; clearing it is what asks accept
    // to revoke.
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
    // Tab goes on from 中止 into the sign-in row and then the consent box, following their places
    // below the buttons.
    setTabOrder(cancelCommand_, signInCombo_);
    setTabOrder(signInCombo_, signInCommand_);
    setTabOrder(signInCommand_, plainCheck_);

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
    // If the stored option matches none of the three items, findData gives -1 and the combo starts
    // with nothing selected.
    signInCombo_->setCurrentIndex(signInCombo_->findData(options_.values().signIn));

    // Filling from the address: the table at once, DNS once typing pauses.
    lookUpTimer_ = new QTimer(this);
    lookUpTimer_->setSingleShot(true);
    // addressEdited stops the timer on every edit, so DNS is asked only 600 ms after the last
    // keystroke.
    lookUpTimer_->setInterval(600);
    connect(lookUpTimer_, &QTimer::timeout, this, &OptionForm::lookUp);
    connect(mailText_, &QLineEdit::textEdited, this, &OptionForm::addressEdited);
    // activated fires only for a choice the user makes, not for setCurrentIndex, so fill's own
    // changes never set signInChosen_.
    connect(signInCombo_, &QComboBox::activated, this, [this] { signInChosen_ = true; });
    // サインイン is there for the Microsoft sign-in method only.
    const auto showSignIn = [this] {
        // Re-evaluated on every index change, including the ones fill makes, so the button follows
        // the method whoever picks it.
        signInCommand_->setVisible(signIn_ && signInCombo_->currentData().toInt() == int(mail::SignIn::Microsoft));
    };
    connect(signInCombo_, &QComboBox::currentIndexChanged, this, showSignIn);
    showSignIn();
    connect(signInCommand_, &QPushButton::clicked, this, &OptionForm::signInNow);
}

void OptionForm::addressEdited()
{
    lookUpTimer_->stop();
    // Dropping the token expires the weak token of any lookup still pending, so its late answer is
    // ignored.
    lookUpToken_.reset();
    const QString address = mailText_->text();
    // A provider from the table needs no DNS and is filled before the timer could run.
    if (const auto known = mail::knownProvider(address)) {
        fill(address, known);
        return;
    }
    // With no domain or no resolver, fill gets no result; this clears values it had filled earlier
    // and hides the note.
    if (mail::mailDomain(address).isEmpty() || !resolver_) {
        fill(address, std::nullopt);
        return;
    }
    lookUpTimer_->start();
}

void OptionForm::lookUp()
{
    // The answer counts only while this lookup is the last one and the
    // dialog is still there (the token dies with either).
    lookUpToken_ = std::make_shared<int>(0);
    const std::weak_ptr<int> token = lookUpToken_;
    const QString address = mailText_->text();
    mail::lookUpServers(address, resolver_, [this, token, address](const std::optional<mail::MailServers> &found) {
        // The text comparison also discards an answer for an address that has been edited since
        // the lookup began.
        if (!token.expired() && mailText_->text() == address)
            fill(address, found);
    });
}

void OptionForm::fill(const QString &address, const std::optional<mail::MailServers> &found)
{
    // A box is the dialog's to fill while it is empty or still holds what
    // was filled in last; what the user typed stays.
    const auto fillBox = [](QLineEdit *box, QString &filled, const QString &value) {
        // A box the user changed is left alone. Example: the dialog filled "pop.a", the user typed
        // "pop.b", and a later result does not overwrite it.
        if (!box->text().isEmpty() && box->text() != filled)
            return;
        // Nothing was filled before and nothing is to be filled, so the box keeps whatever it had.
        if (value.isEmpty() && filled.isEmpty())
            return;
        // An empty value clears a box that still holds only what the dialog filled.
        box->setText(value);
        filled = value;
    };
    fillBox(pop3Text_, filledPop3_, found ? found->pop3 : QString());
    fillBox(smtpText_, filledSmtp_, found ? found->smtp : QString());
    // Without a result the method falls back to Password. Once the user has picked a method in the
    // combo, it is never changed here.
    if (!signInChosen_)
        signInCombo_->setCurrentIndex(signInCombo_->findData(int(found ? found->signIn : mail::SignIn::Password)));

    QString note;
    if (found) {
        // An empty provider name marks servers that came from the domain's DNS records, not from
        // the table.
        note = found->provider.isEmpty()
                   ? QStringLiteral("%1 が DNS で知らせているサーバーです。").arg(mail::mailDomain(address))
                   : QStringLiteral("%1 のアドレスです。").arg(found->provider);
        note += u'\n' + QStringLiteral("ユーザー名（ID）: %1").arg(mail::userNameOf(address, found->userName));
        if (!found->advice.isEmpty())
            note += u'\n' + found->advice;
    }
    foundLabel_->setText(note);
    foundLabel_->setVisible(!note.isEmpty());
    const int noteRoom = note.isEmpty() ? 0 : kNoteHeight;
    plainCheck_->move(plainCheck_->x(), px(kBaseHeight + noteRoom));
    // isVisibleTo is used because isVisible stays false while the dialog itself is not shown yet.
    // Example: a note and no consent give 4080 + 2040 = 6120 twips.
    setFixedTwips(2895, kBaseHeight + noteRoom + (plainCheck_->isVisibleTo(this) ? 360 : 0));
}

void OptionForm::signInNow()
{
    const QString address = mailText_->text().trimmed();
    // A trimmed address with no domain part is refused before the browser sign-in starts.
    if (mail::mailDomain(address).isEmpty()) {
        tell(boxes_, QStringLiteral("サインインする前に、メールアドレスを入れてください。"), MessageIcon::Warning);
        return;
    }
    // This is reached only through the サインイン button, which is visible only when signIn_ is set.
    if (Status st = signIn_(address); !st.ok()) {
        tell(boxes_, st.message(), MessageIcon::Warning);
        return;
    }
    tell(boxes_, QStringLiteral("%1 で Microsoft にサインインしました。").arg(address), MessageIcon::Information);
}

void OptionForm::accept()
{
    ServerSettings s;
    s.smtp = smtpText_->text();
    s.pop3 = pop3Text_->text();
    s.mail = mailText_->text();
    s.apop = apopCheck_->isChecked() ? 1 : 0;
    // The settings take effect first, so they stay in force for the run even if a later step fails
    // and the dialog stays open.
    apply_(s);
    const int signIn = signInCombo_->currentData().toInt();
    // The option is saved only when it changed; a failed save stops before consent and the
    // settings file are touched.
    if (signIn != options_.values().signIn) {
        options_.values().signIn = signIn;
        if (Status st = options_.save({Option::SignIn}); !st.ok()) {
            boxes_.ask({st.message(), programTitle(), MessageIcon::Warning, MessageButtons::Ok});
            return;
        }
    }
    // Both consents loaded at startup are revoked together. Hiding the box afterwards keeps a
    // second press from revoking again.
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
    // The dialog closes only when every step above succeeded.
    close();
}

} // namespace norvik
