#include "app/program.h"

#include "app/mainform.h"
#include "core/cp932.h"
#include "settings/idpassform.h"
#include "settings/optionform.h"
#include "settings/setform.h"
#include "ui/fonts.h"
#include "ui/qtdialogs.h"
#include "ui/standins.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>

namespace norvik {

namespace {

QString programDirOf(const ProgramOptions &options)
{
    return options.programDir.isEmpty() ? ProgramFolder::executableDir() : options.programDir;
}

std::unique_ptr<PasswordStore> keyringOf(ProgramOptions &options)
{
    if (options.keyring)
        return std::move(options.keyring);
    if (options.systemKeyring)
        return std::make_unique<KeyringPasswordStore>();
    return nullptr;
}

mail::MailLibraryOptions libraryOptions(const ProgramOptions &options)
{
    mail::MailLibraryOptions o;
    o.timeoutMs = options.mailTimeoutMs;
    // While the server is waited for, the windows repaint; input waits
    // until the check is over.
    o.idle = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    return o;
}

// Places a top-level window in the middle of the screen.
void centre(QWidget *w)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

} // namespace

Program::Program(ProgramOptions options)
    : options_(std::move(options))
    , folder_(programDirOf(options_), options_.currentDir)
    , ownBoxes_(options_.messageBoxes ? nullptr : std::make_unique<ui::QtMessageBoxes>())
    , ownFiles_(options_.fileDialogs ? nullptr : std::make_unique<ui::QtFileDialogs>())
    , ownTimers_(options_.timers ? nullptr : std::make_unique<QtTimerSource>())
    , boxes_(options_.messageBoxes ? options_.messageBoxes : ownBoxes_.get())
    , files_(options_.fileDialogs ? options_.fileDialogs : ownFiles_.get())
    , timers_(options_.timers ? options_.timers : ownTimers_.get())
    , accounts_(std::make_unique<AccountStore>(folder_, keyringOf(options_)))
    , received_(folder_.receivedMailFile(), folder_.receivedMailTemp())
    , library_(libraryOptions(options_))
    , retrieval_(folder_, library_, received_, *this, *accounts_)
    , autoCheck_(*this, *timers_)
{
    ui::installJapaneseFonts();
}

Program::~Program()
{
    autoCheck_.stop();
    // Windows go without their close steps.
    // Windows go without their close steps. (A closed window whose deletion
    // is still pending is deleted by Qt's own clean-up.)
    delete composeForm_;
    delete addressForm_;
    delete receivedForm_;
    delete optionForm_;
    delete idPassForm_;
    delete setForm_;
    delete mainForm_;
}

int Program::start()
{
    if (!folder_.hasDataFolder()) {
        boxes_->ask({QStringLiteral("データフォルダ「★MailData」が見つからないため、起動できません。\n"
                                    "プログラムを正しくインストールし直してください。\n\n%1")
                         .arg(folder_.dataFolder()),
                     programTitle(), MessageIcon::Critical, MessageButtons::Ok});
        return 1;
    }
    if (Status s = folder_.ensureOutputFolders(); !s.ok())
        boxes_->ask({s.message(), programTitle(), MessageIcon::Warning, MessageButtons::Ok});

    const ProfileFile settings = settingsFile();
    MainForm *main = mainForm();

    // 1. The explanation option.
    if (const int v = settings.readInt(kSettingsSection, u"NUMBER"); v == 0 || v == 1)
        main->explanationBox()->setChecked(v == 1);
    // 2. The auto-show option (loading the settings window, hidden: its own
    // load reads the interval and sets the lamps).
    if (const int v = settings.readInt(kSettingsSection, u"NUMBER2"); v == 0 || v == 1)
        setForm()->autoShowBox()->setChecked(v == 1);
    // 3. The theme.
    main->applyTheme(settings.readInt(kSettingsSection, u"NUMBER6"));
    // 4, 5. The received-mail file and its count.
    if (Status s = received_.create(); !s.ok()) {
        boxes_->ask({s.message() + QStringLiteral("\n\n受信メールのファイルを作成できないため、起動できません。"),
                     programTitle(), MessageIcon::Critical, MessageButtons::Ok});
        return 1;
    }
    main->totalBox()->setText(QString::number(received_.count()));
    // 6. The server settings.
    setServerSettings(ServerSettings::read(folder_.serverSettingsFile()));
    // 7. The mail library.
    library_.NMailInitializeWinSock();
    library_.NMailSetOption(1, 8192);
    // 8. No POP3 server: the server dialog (its load shows it).
    if (servers_.pop3.isEmpty())
        optionForm();
    // 9. The account dialog, shown when the account is incomplete.
    IdPassForm *account = idPassForm();
    const bool accountMissing = account->idText().isEmpty() || account->passwordText().isEmpty();
    // 10. The keep-on-server option (its change writes NUMBER3).
    if (const int v = settings.readInt(kSettingsSection, u"NUMBER3"); v == 0 || v == 1)
        main->keepOnServerBox()->setChecked(v == 1);
    // 11. The user picture.
    const QString name = settings.readText(kSettingsSection, u"NAME", QStringLiteral("GetPPSErr"));
    if (!name.isEmpty()) {
        const QPixmap picture(name);
        if (!picture.isNull())
            main->setUserPicture(picture);
        main->setPicturePath(name);
    }

    centre(main);
    main->show();
    if (accountMissing)
        bringUp(account);
    if (optionForm_)
        bringUp(optionForm_);
    autoCheck_.start();
    return 0;
}

bool Program::end()
{
    if (ended_)
        return true;
    if (retrieval_.isChecking()) {
        endRequested_ = true;
        library_.NMailAbortAll();
        return false;
    }
    autoCheck_.stop();
    MainForm *main = mainForm();
    writeSetting(u"NUMBER", main->explanationBox()->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    writeSetting(u"NUMBER4", setForm()->intervalText());
    writeSetting(u"NUMBER6", main->themeNumber());
    writeSetting(u"NAME", trimSpaces(main->picturePath()));
    library_.NMailEndWinSock();
    ended_ = true;
    if (options_.exit)
        options_.exit(0);
    else
        QCoreApplication::exit(0);
    return true;
}

template <typename Form>
void Program::track(Form *form, Form *&slot)
{
    slot = form;
    QObject::connect(form, &Form::closed, form, [&slot] { slot = nullptr; });
    QObject::connect(form, &QObject::destroyed, [form, &slot] {
        if (slot == form)
            slot = nullptr;
    });
}

template <typename Form>
void Program::bringUp(Form *form)
{
    form->show();
    form->raise();
    form->activateWindow();
}

MainForm *Program::mainForm()
{
    if (!mainForm_) {
        mainForm_ = new MainForm(*this);
        QObject::connect(mainForm_, &QObject::destroyed, [this] { mainForm_ = nullptr; });
    }
    return mainForm_;
}

SetForm *Program::setForm()
{
    if (!setForm_) {
        auto *form = new SetForm(*this);
        track(form, setForm_);
        centre(form);
        return form;
    }
    return setForm_;
}

OptionForm *Program::optionForm()
{
    if (!optionForm_) {
        auto *form = new OptionForm(*this);
        track(form, optionForm_);
        centre(form);
        // Its load shows it.
        bringUp(form);
        return form;
    }
    return optionForm_;
}

IdPassForm *Program::idPassForm()
{
    if (!idPassForm_) {
        auto *form = new IdPassForm(*this);
        track(form, idPassForm_);
        centre(form);
        return form;
    }
    return idPassForm_;
}

ui::ReceivedMailStandIn *Program::receivedForm()
{
    if (!receivedForm_) {
        auto *form = new ui::ReceivedMailStandIn;
        track(form, receivedForm_);
        centre(form);
        return form;
    }
    return receivedForm_;
}

void Program::checkMail()
{
    if (retrieval_.isChecking() || ended_)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    retrieval_.CheckMail();
    QApplication::restoreOverrideCursor();
    if (endRequested_)
        mainForm()->close();
}

void Program::showCompose()
{
    if (!composeForm_) {
        auto *form = new ui::PlaceholderForm(QStringLiteral("WriteForm"), QStringLiteral("メールを書く"));
        track(form, composeForm_);
        centre(form);
    }
    bringUp(composeForm_);
}

void Program::showAddressBook()
{
    if (!addressForm_) {
        auto *form = new ui::PlaceholderForm(QStringLiteral("FriendForm"), QStringLiteral("アドレス帳"));
        track(form, addressForm_);
        centre(form);
    }
    bringUp(addressForm_);
}

void Program::fillReceivedList()
{
    bringUp(receivedForm());
}

void Program::showSetForm()
{
    bringUp(setForm());
}

void Program::showIdPassForm()
{
    bringUp(idPassForm());
}

void Program::openMakerPage()
{
    const QUrl url(kMakerPageUrl.toString());
    const bool opened = options_.openUrl ? options_.openUrl(url) : QDesktopServices::openUrl(url);
    if (!opened)
        boxes_->ask({QStringLiteral("ウェブブラウザーを起動できませんでした。\n%1").arg(url.toString()), programTitle(),
                     MessageIcon::Warning, MessageButtons::Ok});
}

void Program::chooseUserPicture()
{
    MainForm *main = mainForm();
    const std::optional<QString> chosen =
        files_->choose({FileDialogKind::Open, QString(), QString(), pictureDialogName_});
    // Cancelling keeps the name the dialog had: the previous choice of this
    // run, or none.
    if (chosen)
        pictureDialogName_ = *chosen;
    const QString name = pictureDialogName_;
    if (name.isEmpty()) {
        main->setUserPicture(QPixmap());
        main->setPicturePath(QString());
        return;
    }
    const QPixmap picture(name);
    if (picture.isNull()) {
        // Keep the picture (and the path) shown so far.
        if (chosen)
            boxes_->ask({QStringLiteral("画像として読み込めないファイルです。\n%1").arg(name), programTitle(),
                         MessageIcon::Warning, MessageButtons::Ok});
        return;
    }
    main->setUserPicture(picture);
    main->setPicturePath(name);
}

void Program::setServerSettings(const ServerSettings &settings)
{
    servers_ = settings;
    retrieval_.setServerSettings(settings);
}

bool Program::firstPasswordNotice()
{
    if (passwordNoticeShown_)
        return false;
    passwordNoticeShown_ = true;
    return true;
}

void Program::writeSetting(QStringView key, const QString &value)
{
    if (Status s = settingsFile().writeText(kSettingsSection, key, value); !s.ok())
        boxes_->ask({s.message(), programTitle(), MessageIcon::Warning, MessageButtons::Ok});
}

MessageAnswer Program::ask(const MessageRequest &request)
{
    // The user has closed the program: the broken-off check says nothing.
    if (endRequested_)
        return MessageAnswer::Ok;
    return boxes_->ask(request);
}

void Program::setStatusText(const QString &text)
{
    mainForm()->statusBox()->setText(text);
}

QString Program::statusText() const
{
    return mainForm_ ? mainForm_->statusBox()->text() : QString();
}

void Program::setNewMailCount(const QString &text)
{
    mainForm()->newMailBox()->setText(text);
}

void Program::showProgress(int n, int c)
{
    QLineEdit *box = mainForm()->newMailBox();
    box->setText(QStringLiteral("%1/%2").arg(n).arg(c));
    box->repaint();
}

void Program::setAccountBoxes(const QString &id, const QString &password)
{
    idPassForm()->setBoxes(id, password);
    currentAccount_ = {id, password};
}

void Program::showAccountDialog()
{
    showIdPassForm();
}

void Program::stageMessage(const mail::StagedMessage &message)
{
    ui::ReceivedMailStandIn *form = receivedForm();
    form->subjectBox()->setText(message.subject);
    form->fromBox()->setText(message.from);
    form->dateBox()->setText(message.date);
    form->setBody(message.body);
}

mail::StagedMessage Program::stagedMessage() const
{
    if (!receivedForm_)
        return {};
    const ui::ReceivedMailStandIn *form = receivedForm_;
    return {form->subjectBox()->text(), form->fromBox()->text(), form->dateBox()->text(),
            form->body()};
}

bool Program::keepOnServer() const
{
    return mainForm_ && mainForm_->keepOnServerBox()->isChecked();
}

bool Program::autoShow() const
{
    // Reading the box loads the settings window when it was closed.
    return const_cast<Program *>(this)->setForm()->autoShowBox()->isChecked();
}

void Program::showReceivedList()
{
    fillReceivedList();
}

QString Program::intervalText()
{
    return setForm()->intervalText();
}

QString Program::secondsText() const
{
    return mainForm_ ? mainForm_->secondsBox()->text() : QString();
}

void Program::setSecondsText(const QString &text)
{
    // The poll writes "0" every 20 ms while checking is off: leave an
    // unchanged box alone.
    QLineEdit *box = mainForm()->secondsBox();
    if (box->text() != text)
        box->setText(text);
}

void Program::setLamps(bool red)
{
    const QPixmap picture(red ? folder_.lampOnPicture() : folder_.lampOffPicture());
    // A lamp picture that cannot be loaded leaves the lamp as it is.
    if (!picture.isNull())
        mainForm()->setLamps(picture);
}

} // namespace norvik
