/*
 * The POP3 ID and password dialog. The constructor places the controls in twips, fixes the tab
 * order and the Enter and Esc keys, and loads the account the AccountStore holds. Cancel and Esc
 * close the dialog and change nothing. accept() puts the typed account in force for the run and
 * then saves it (to the keyring only when the box is checked). Any warnings are shown before the
 * dialog closes.
 */
#include "settings/idpassform.h"

#include "core/dialogs.h"
#include "mail/account.h"
#include "ui/formkit.h"

namespace norvik {

using namespace ui;

IdPassForm::IdPassForm(mail::AccountStore &accounts, MessageBoxes &boxes, QString suggestedId)
    : Form(QStringLiteral("IdPassForm"), QStringLiteral("ID,PASS"), kDialogWindowFlags)
    , accounts_(accounts)
    , boxes_(boxes)
    , suggestedId_(std::move(suggestedId))
{
    // The whole dialog is 2880 by 1785 twips; the controls below are placed inside that size.
    setFixedTwips(2880, 1785);

    QLabel *idCaption = label(this, QStringLiteral("Label1"), QStringLiteral("ID"), 120, 180, 675, 255);
    idText_ = textBox(this, QStringLiteral("IdText"), 960, 120, 1632, 264);
    nameBy(idCaption, idText_);
    QLabel *passCaption = label(this, QStringLiteral("Label2"), QStringLiteral("Password"), 120, 600, 795, 255);
    passText_ = textBox(this, QStringLiteral("PassText"), 960, 600, 1632, 264);
    nameBy(passCaption, passText_);
    passText_->setEchoMode(QLineEdit::Password);
    // Input methods are off in the password box, so no composition step comes between the keys
    // pressed and the stored text.
    passText_->setAttribute(Qt::WA_InputMethodEnabled, false);
    passText_->setStyleSheet(QStringLiteral("QLineEdit { padding: 0px 1px; lineedit-password-character: 42; }"));
    check1_ = new QCheckBox(this);
    place(check1_, QStringLiteral("Check1"), 420, 1020, 255, 255);
    QLabel *saveCaption = label(this, QStringLiteral("Label3"), QStringLiteral("IDパスワードを保存する"), 780, 1020,
                                1875, 255, QColor(0, 0, 255));
    nameBy(saveCaption, check1_);
    okCommand_ = button(this, QStringLiteral("OKCommand"), QStringLiteral("OK"), 900, 1380, 852, 312);
    cancelCommand_ = button(this, QStringLiteral("CancelCommand"), QStringLiteral("Cancel"), 1860, 1380, 852, 312);

    // Tab in reading order.
    setTabOrder(idText_, passText_);
    setTabOrder(passText_, check1_);
    setTabOrder(check1_, okCommand_);
    setTabOrder(okCommand_, cancelCommand_);

    // Enter answers OK, Esc Cancel, from anywhere in the dialog.
    pressOnEnter(okCommand_);
    closeOnEscape(cancelCommand_);
    connect(okCommand_, &QPushButton::clicked, this, &IdPassForm::accept);
    connect(cancelCommand_, &QPushButton::clicked, this, &QWidget::close);

    // Load: the saved account; the save box starts unchecked.
    const mail::Account account = accounts_.account();
    setBoxes(account.id, account.password);
    // Reading the account may have run into a keyring problem. Its message is shown as a warning,
    // with a request to type the password.
    if (const QString problem = accounts_.takeKeyringProblem(); !problem.isEmpty())
        boxes_.ask({problem + QStringLiteral("\nパスワードを入力してください。"), programTitle(), MessageIcon::Warning,
                    MessageButtons::Ok});
}

void IdPassForm::setBoxes(const QString &id, const QString &password)
{
    // A saved ID always wins; the suggested ID only fills a box that would otherwise start empty.
    idText_->setText(id.isEmpty() ? suggestedId_ : id);
    passText_->setText(password);
}

QString IdPassForm::idText() const
{
    return idText_->text();
}

QString IdPassForm::passwordText() const
{
    return passText_->text();
}

void IdPassForm::accept()
{
    const QString id = idText_->text();
    const QString password = passText_->text();
    const bool save = check1_->isChecked();
    // The account is in force for this run before it is saved, so it is still used when saving is
    // off or fails.
    accounts_.setCurrent({id, password});
    // Before the keyring is first used: the desktop may ask for the
    // keyring's password, or to make a keyring, in a window of its own.
    if (save && accounts_.usesKeyring() && !accounts_.keyringExplained()) {
        boxes_.ask({QStringLiteral("パスワードはデスクトップのキーリングに保存します（ファイルには書きません）。\n"
                                   "このあと、キーリングのロックを解除するパスワードや、新しいキーリングの"
                                   "パスワードを尋ねる画面が出ることがあります。"
                                   "ふだんデスクトップにログインするときのパスワードを入力してください。\n"
                                   "取り消した場合、パスワードはこのプログラムを終了するまでの間だけ記憶します。"),
                    programTitle(), MessageIcon::Information, MessageButtons::Ok});
        accounts_.noteKeyringExplained();
    }
    // If the save fails, the warning is shown and the dialog stays open; the account set above
    // remains current.
    if (Status s = accounts_.save(id, password, save); !s.ok()) {
        boxes_.ask({s.message(), programTitle(), MessageIcon::Warning, MessageButtons::Ok});
        return;
    }
    // A keyring problem from the save is shown in place of the memory-only notice. That notice
    // needs the save box checked, no lasting storage, and firstPasswordNotice() to return true.
    if (const QString problem = accounts_.takeKeyringProblem(); !problem.isEmpty())
        boxes_.ask({problem, programTitle(), MessageIcon::Warning, MessageButtons::Ok});
    else if (save && !accounts_.keepsPasswordsAcrossRuns() && accounts_.firstPasswordNotice())
        boxes_.ask({QStringLiteral("パスワードを安全に保管できるキーリングがこのコンピュータにないため、"
                                   "パスワードはこのプログラムを終了するまでの間だけ記憶されます。\n"
                                   "次回の起動後にメールを受信するときは、もう一度入力してください。"),
                    programTitle(), MessageIcon::Information, MessageButtons::Ok});
    // The dialog closes only after the save succeeded; the warnings before this are informational.
    close();
}

} // namespace norvik
