#include "app/program.h"

#include "addressbook/friendform.h"
#include "app/mainform.h"
#include "compose/writeform.h"
#include "core/backup.h"
#include "core/cp932.h"
#include "emoticons/kaoform.h"
#include "mail/mailimport.h"
#include "mail/providers.h"
#include "reader/receivedsearch.h"
#include "reader/tyakuform.h"
#include "reply/backform.h"
#include "settings/idpassform.h"
#include "settings/optionform.h"
#include "settings/setform.h"
#include "ui/fonts.h"
#include "ui/qtdialogs.h"
#include "ui/qtprintdialogs.h"
#include "ui/warmup.h"

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimer>

namespace norvik {

namespace {

QString programDirOf(const ProgramOptions &options)
{
    return options.programDir.isEmpty() ? ProgramFolder::executableDir() : options.programDir;
}

std::unique_ptr<mail::PasswordStore> keyringOf(ProgramOptions &options)
{
    if (options.runPassword)
        return nullptr;
    if (options.keyring)
        return std::move(options.keyring);
    if (options.systemKeyring)
        return std::make_unique<mail::KeyringPasswordStore>();
    return nullptr;
}

mail::MailLibraryOptions libraryOptions(const ProgramOptions &options, mail::TrustStore &trust)
{
    mail::MailLibraryOptions o;
    o.timeoutMs = options.mailTimeoutMs;
    o.trust = &trust;
    // While the server is waited for, the windows repaint; input waits
    // until the mail work is over.
    o.idle = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    return o;
}

// After start: the main window has been drawn, and no user clicks this soon.
constexpr int kWarmUpDelayMs = 200;
constexpr int kPrepareReceivedDelayMs = 400;

template <typename T> std::unique_ptr<T> ownUnless(const void *given)
{
    return given ? nullptr : std::make_unique<T>();
}

} // namespace

Program::Program(ProgramOptions options)
    : options_(std::move(options))
    , folder_(programDirOf(options_), options_.currentDir)
    , ownBoxes_(ownUnless<ui::QtMessageBoxes>(options_.messageBoxes))
    , ownFiles_(ownUnless<ui::QtFileDialogs>(options_.fileDialogs))
    , ownDesktop_(ownUnless<ui::QtDesktopOpener>(options_.desktop))
    , ownTimers_(ownUnless<QtTimerSource>(options_.timers))
    , ownPrintDialogs_(ownUnless<ui::QtPrintDialogs>(options_.printDialogs))
    , ownResolver_(options_.resolver || !options_.systemDns ? nullptr : std::make_unique<mail::DnsSrvResolver>())
    , boxes_(options_.messageBoxes ? *options_.messageBoxes : *ownBoxes_)
    , files_(options_.fileDialogs ? *options_.fileDialogs : *ownFiles_)
    , desktop_(options_.desktop ? *options_.desktop : *ownDesktop_)
    , timers_(options_.timers ? *options_.timers : *ownTimers_)
    , printDialogs_(options_.printDialogs ? *options_.printDialogs : *ownPrintDialogs_)
    , optionStore_(folder_.settingsFile())
    , accounts_(folder_, keyringOf(options_))
    , inbox_(mail::Inbox::filesOf(folder_), work_)
    , addresses_(folder_.addressFile(), folder_.addressTemp())
    , held_(folder_.heldMailFile(), folder_.heldMailTemp())
    , trust_(folder_.serverTrustFile())
    , library_(libraryOptions(options_, trust_))
    , signIn_(accounts_, {.settings = [this] { return mail::OAuthSettings::read(optionStore_.file()); },
                          .openBrowser = [this](const QUrl &url) { return openUrl(url); },
                          .caCertificates = options_.signInCaCertificates,
                          .awaitBrowser = [this](const std::function<void()> &cancel) { return awaitSignIn(cancel); }})
    , outbox_(library_, servers_, accounts_, work_)
    , mailExport_(inbox_)
    , setForm_([this] {
        return new SetForm(optionStore_, boxes_,
                           {[this] { idPassForm_.show(); }, [this] { optionForm_.show(); },
                            [this](bool red) { status_.setLamp(red); },
                            [this] {
                                retrieval_.askAboutLargeMailAgain();
                                CheckMail();
                            },
                            [this] { backUp(); }, [this] { restore(); }});
    })
    , optionForm_([this] {
        return new OptionForm(
            servers_, folder_.serverSettingsFile(), optionStore_, boxes_, trust_,
            options_.resolver ? options_.resolver : ownResolver_.get(),
            [this](const ServerSettings &s) { applyServerSettings(s); },
            [this](const QString &address) { return signIn_.signIn(address); });
    })
    , idPassForm_([this] {
        const auto provider = mail::knownProvider(servers_.mail);
        return new IdPassForm(accounts_, boxes_,
                              provider ? mail::userNameOf(servers_.mail, provider->userName) : QString());
    })
    , receivedForm_([this] {
        return new reader::TyakuForm(
            inbox_, optionStore_.values(), retrieval_.staged(),
            {boxes_, files_, printDialogs_, editor_, folder_.quickSaveFolder(), desktop_, folder_.attachmentFolder(),
             mailExport_, &receivedSearch(),
             [this] { return std::make_unique<mail::MailImport>(folder_, inbox_, work_); }},
            {[this] { status_.setStatus(QStringLiteral("0")); },
             [this](const QString &address) { addressForm_.get()->showSenderAddress(address); },
             [this](const QString &to, const QString &subject, const QString &body) {
                 replyForm_.get()->fill(to, subject, body);
                 replyForm_.show();
             },
             [this] { showStoredCount(); }});
    })
    , replyForm_([this] { return new BackForm(outbox_, inbox_, held_, work_, boxes_, files_); })
    , addressForm_([this] { return new FriendForm(addresses_, optionStore_.values(), work_, boxes_); })
    , composeForm_([this] {
        return new WriteForm(outbox_, addresses_, held_, optionStore_.values(),
                             {boxes_, files_, printDialogs_, editor_, work_}, {attachmentListClicks_, heldPanelClicks_},
                             {[this] { emoticonForm_.show(); }});
    })
    , emoticonForm_([this] {
        // An insert goes into the body of the compose or reply window, when
        // that window is open.
        auto into = [](auto &slot) {
            return [&slot](const QString &text) {
                auto *window = slot.existing();
                if (window)
                    window->replaceBodySelection(text);
                return window != nullptr;
            };
        };
        return new KaoForm(folder_.emoticonFile(), boxes_, {into(composeForm_), into(replyForm_)});
    })
    , checkWindows_(
          {boxes_, status_, optionStore_, accounts_, idPassForm_, receivedForm_, [this] { fillReceivedList(); }})
    , retrieval_(folder_, library_, inbox_, checkWindows_, accounts_)
    , autoCheckWindows_(optionStore_, status_, work_, [this] { CheckMail(true); })
    , autoCheck_(autoCheckWindows_, timers_)
{
    ui::installJapaneseFonts();
    trust_.setQuestions(&boxes_);
    outbox_.setSignIn([this] { return signInInUse(); });
    if (options_.runPassword) {
        accounts_.usePasswordForThisRun(*options_.runPassword);
        options_.runPassword.reset();
    }
}

Program::~Program()
{
    autoCheck_.stop();
    // The windows go without their close steps (their slots delete them).
}

MainForm *Program::mainForm()
{
    if (!mainForm_) {
        MainForm::Links keys;
        keys.write = [this] { composeForm_.show(); };
        keys.receive = [this] { CheckMail(); };
        keys.read = [this] { fillReceivedList(); };
        keys.settings = [this] { setForm_.show(); };
        keys.addresses = [this] { addressForm_.show(); };
        keys.maker = [this] { openMakerPage(); };
        keys.close = [this] { return end(); };
        keys.lampOnPicture = folder_.lampOnPicture();
        keys.lampOffPicture = folder_.lampOffPicture();
        mainForm_ = std::make_unique<MainForm>(status_, optionStore_, boxes_, files_, std::move(keys));
        ui::centre(mainForm_.get());
    }
    return mainForm_.get();
}

ui::Form *Program::window(QStringView objectName, Load load)
{
    const bool make = load == Load::Hidden;
    auto in = [make](auto &slot) -> ui::Form * { return make ? slot.get() : slot.existing(); };
    if (objectName == u"MainForm")
        return make ? mainForm() : mainForm_.get();
    if (objectName == u"SetForm")
        return in(setForm_);
    if (objectName == u"OptionForm")
        return in(optionForm_);
    if (objectName == u"IdPassForm")
        return in(idPassForm_);
    if (objectName == u"TyakuForm")
        return in(receivedForm_);
    if (objectName == u"BackForm")
        return in(replyForm_);
    if (objectName == u"FriendForm")
        return in(addressForm_);
    if (objectName == u"WriteForm")
        return in(composeForm_);
    if (objectName == u"KaoForm")
        return in(emoticonForm_);
    return nullptr;
}

int Program::start()
{
    // A restore cut short is finished before anything is read: it may have
    // had the data folder aside.
    if (Status s = Backup::finishCutRestore(folder_.dir()); !s.ok())
        tell(boxes_, s.message(), MessageIcon::Warning);
    if (!folder_.hasDataFolder()) {
        tell(boxes_,
             QStringLiteral("データフォルダ「★MailData」が見つからないため、起動できません。\n"
                            "プログラムを正しくインストールし直してください。\n\n%1")
                 .arg(folder_.dataFolder()),
             MessageIcon::Critical);
        return 1;
    }
    if (Status s = folder_.ensureOutputFolders(); !s.ok())
        tell(boxes_, s.message(), MessageIcon::Warning);

    // 1-3. The options (hover help, auto-show, theme; the settings window
    // is loaded hidden).
    optionStore_.load();
    MainForm *main = mainForm();
    setForm_.get();
    // 4, 5. The received-mail file and its count.
    if (Status s = inbox_.create(); !s.ok()) {
        tell(boxes_, s.message() + QStringLiteral("\n\n受信メールのファイルを作成できないため、起動できません。"),
             MessageIcon::Critical);
        return 1;
    }
    showStoredCount();
    // A deletion cut short (a crash, a power loss) leaves its temporary file.
    for (const store::RecordFileBase *file : {static_cast<const store::RecordFileBase *>(&held_),
                                              static_cast<const store::RecordFileBase *>(&addresses_)}) {
        if (Status s = file->discardStaleTemp(); !s.ok())
            tell(boxes_, s.message(), MessageIcon::Warning);
    }
    // The received mail's too, and the originals a check or a delete cut
    // short left without their records.
    if (Status s = inbox_.tidy(); !s.ok())
        tell(boxes_, s.message(), MessageIcon::Warning);
    // An import of mail cut short: what waits of it is settled.
    if (Status s = mail::MailImport(folder_, inbox_, work_).settleCutShort(); !s.ok())
        tell(boxes_, s.message(), MessageIcon::Warning);
    // 6. The server settings.
    applyServerSettings(ServerSettings::read(folder_.serverSettingsFile()));
    // 7. The mail library.
    library_.NMailInitializeWinSock();
    library_.NMailSetOption(1, 8192);
    // 8, 9. The server dialog when there is no POP3 server, the account
    // dialog when the account is known to be incomplete: no ID saved, or no
    // password but in a keyring there is none of. The keyring is not asked
    // here: a locked one would put its unlock prompt before any window of
    // the program; a check or a send reads the password when it needs it.
    const bool serversMissing = servers_.pop3.isEmpty();
    const bool accountMissing = accounts_.knownIncomplete();
    // 10, 11. Keep-on-server (shown by the main window) and the user picture.
    main->showOptions();

    main->show();
    // One dialog at a time, the one in front has the keyboard: the account
    // dialog follows when the server dialog (which stays on top) closes.
    if (serversMissing) {
        OptionForm *servers = optionForm_.show();
        if (accountMissing)
            QObject::connect(servers, &ui::Form::closed, main, [this] {
                if (!ended_)
                    idPassForm_.show();
            });
    } else if (accountMissing) {
        idPassForm_.show();
    }
    autoCheck_.start();
    // Once the main window is on screen and the user has not yet had time
    // to click, the fonts and the controls the other windows use are set up
    // off screen, so that the first window opens as fast as the next ones.
    QTimer::singleShot(kWarmUpDelayMs, main, [] { ui::warmUpControls(); });
    prepareReceivedForm();
    return 0;
}

bool Program::end()
{
    if (ended_)
        return true;
    if (work_.busy()) {
        // Mail work is broken off (nothing not stored is deleted, a send is
        // not delivered); the program ends once it has stopped.
        endRequested_ = true;
        checkWindows_.silence();
        outbox_.abort();
        library_.NMailAbortAll();
        if (!retrieval_.isChecking())
            QTimer::singleShot(50, mainForm(), [this] { mainForm()->close(); });
        return false;
    }
    // Typed mail in an open compose or reply window goes through that
    // window's close question; "戻る" in one keeps the program running.
    for (ui::Form *form :
         {static_cast<ui::Form *>(composeForm_.existing()), static_cast<ui::Form *>(replyForm_.existing())}) {
        if (form && !form->close()) {
            endRequested_ = false;
            return false;
        }
    }
    autoCheck_.stop();
    if (Status s = optionStore_.save({Option::Explanation, Option::Interval, Option::Theme, Option::Picture}); !s.ok())
        tell(boxes_, s.message(), MessageIcon::Warning);
    library_.NMailEndWinSock();
    ended_ = true;
    if (options_.exit)
        options_.exit(0);
    else
        QCoreApplication::exit(0);
    return true;
}

void Program::CheckMail(bool automatic)
{
    if (work_.busy() || ended_)
        return;
    bool stored = false;
    {
        const WorkLock::Hold hold(work_);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        trust_.setQuestions(automatic ? nullptr : static_cast<MessageBoxes *>(&checkWindows_));
        retrieval_.setAskingAboutLargeMail(!automatic);
        // A keyring that failed before is asked again by a check the user
        // started; an automatic check does not bring its prompt up again.
        if (!automatic)
            accounts_.retryKeyring();
        const int before = inbox_.count();
        // An automatic check never opens the browser: it says a sign-in is
        // needed.
        retrieval_.setSignIn(signInInUse(),
                             automatic ? mail::OAuthSignIn::Mode::Quiet : mail::OAuthSignIn::Mode::MayUseBrowser);
        retrieval_.CheckMail();
        trust_.setQuestions(&boxes_);
        QApplication::restoreOverrideCursor();
        stored = inbox_.count() != before;
    }
    showStoredCount();
    // The mail stored goes into the search index in the background, after
    // the check (a thousand mails take a few seconds).
    if (stored)
        receivedSearch().refresh();
    // The received-mail window holds the last message received.
    if (reader::TyakuForm *received = receivedForm_.existing())
        received->showStagedBody();
    if (endRequested_)
        mainForm()->close();
}

void Program::openMakerPage()
{
    const QUrl url(kMakerPageUrl.toString());
    if (!openUrl(url))
        tell(boxes_, QStringLiteral("ウェブブラウザーを起動できませんでした。\n%1").arg(url.toString()),
             MessageIcon::Warning);
}

void Program::prepareReceivedForm()
{
    // Made in idle time, hidden, and made again after it is closed: 見る
    // only fills and shows it. Nothing once the program ends.
    if (ended_ || !mainForm_)
        return;
    QTimer::singleShot(kPrepareReceivedDelayMs, mainForm_.get(), [this] {
        if (ended_ || receivedForm_.existing())
            return;
        QObject::connect(receivedForm_.get(), &ui::Form::closed, mainForm_.get(), [this] { prepareReceivedForm(); });
    });
}

std::function<void()> Program::awaitSignIn(const std::function<void()> &cancel)
{
    // While the user signs in in the browser: a notice in front of the
    // program's windows, its cancel key ends the wait.
    auto *notice = new QProgressDialog(QStringLiteral("ブラウザーで Microsoft にサインインしてください。\n"
                                                      "サインインが終わると、この表示は閉じます。"),
                                       QStringLiteral("キャンセル"), 0, 0, mainForm_.get());
    notice->setObjectName(QStringLiteral("SignInWait"));
    notice->setWindowTitle(programTitle());
    notice->setWindowModality(Qt::ApplicationModal);
    notice->setMinimumDuration(0);
    notice->setAutoClose(false);
    notice->setAutoReset(false);
    QObject::connect(notice, &QProgressDialog::canceled, notice, cancel);
    notice->show();
    return [notice] {
        notice->hide();
        notice->deleteLater();
    };
}

bool Program::openUrl(const QUrl &url)
{
    return options_.openUrl ? options_.openUrl(url) : QDesktopServices::openUrl(url);
}

void Program::fillReceivedList()
{
    receivedForm_.get()->FillReceivedList();
}

namespace {

// A progress box for work done on this thread in pieces: shows bytes done,
// keeps the windows live (at most every 50 ms) and says whether to go on.
class WorkProgress {
public:
    WorkProgress(const QString &title, const QString &text)
        : text_(text)
    {
        box_.setObjectName(QStringLiteral("BackupProgress"));
        box_.setWindowTitle(title);
        box_.setCancelButtonText(QStringLiteral("キャンセル"));
        box_.setRange(0, 1000);
        box_.setMinimumDuration(0);
        box_.setAutoClose(false);
        box_.setAutoReset(false);
        box_.setLabelText(text);
        shown_.start();
    }
    bool operator()(qint64 done, qint64 total)
    {
        if (shown_.elapsed() < 50 && done < total)
            return true;
        shown_.restart();
        box_.setValue(total > 0 ? int(done * 1000 / total) : 0);
        box_.setLabelText(text_ + QStringLiteral("\n%1 / %2 MB").arg(done >> 20).arg(total >> 20));
        QCoreApplication::processEvents();
        return !box_.wasCanceled();
    }

private:
    QString text_;
    QProgressDialog box_;
    QElapsedTimer shown_;
};

} // namespace

void Program::backUp()
{
    if (refuseWhileBusy(work_, boxes_))
        return;
    const std::optional<QString> chosen = files_.choose(
        {FileDialogKind::Save, QStringLiteral("バックアップの保存先"), QStringLiteral("バックアップ (*.tar)"),
         QStringLiteral("メールのバックアップ %1.tar").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")))});
    if (!chosen)
        return;
    QString path = *chosen;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".tar");
    if (QFileInfo(path).absoluteFilePath().startsWith(QFileInfo(folder_.dir()).absoluteFilePath() + u'/')) {
        tell(boxes_, QStringLiteral("バックアップは、このプログラムのフォルダーの外に保存してください。"),
             MessageIcon::Warning);
        return;
    }
    // The settings as they are now go into the backup.
    (void)optionStore_.save({Option::Explanation, Option::Interval, Option::Theme, Option::Picture});
    const WorkLock::Hold hold(work_);
    WorkProgress progress(QStringLiteral("バックアップ"), QStringLiteral("バックアップを作成しています…"));
    const Status s = Backup::write(folder_.dir(), path, std::ref(progress));
    if (!s.ok()) {
        tell(boxes_, s.message(), MessageIcon::Warning);
        return;
    }
    tell(boxes_,
         QStringLiteral("バックアップを作成しました。\n%1\n\nパスワードは含まれていません。復元したあとで、"
                        "もう一度入力してください（この PC ではキーリングに残っています）。")
             .arg(QDir::toNativeSeparators(path)),
         MessageIcon::Information);
}

void Program::restore()
{
    if (refuseWhileBusy(work_, boxes_))
        return;
    const std::optional<QString> chosen =
        files_.choose({FileDialogKind::Open, QStringLiteral("復元するバックアップを選択"),
                       QStringLiteral("バックアップ (*.tar);;すべてのファイル (*)"), QString()});
    if (!chosen)
        return;
    const bool replace = Backup::hasData(folder_.dir());
    if (replace) {
        MessageRequest question{
            QStringLiteral("今のメールのデータ（受信メール・添付ファイル・アドレス帳・設定など）を、"
                           "バックアップの内容で置き換えます。\n"
                           "今のデータは、復元が終わるまで「復元前のデータ」フォルダーに残し、"
                           "終わったら削除します。\n\n"
                           "復元したあと、プログラムを終了します。復元しますか？"),
            QStringLiteral("復元"), MessageIcon::Question, MessageButtons::YesNo};
        question.defaultAnswer = MessageAnswer::No;
        if (boxes_.ask(question) != MessageAnswer::Yes)
            return;
    }
    if (search_)
        search_->cancel();
    Status s;
    {
        const WorkLock::Hold hold(work_);
        WorkProgress progress(QStringLiteral("復元"), QStringLiteral("バックアップから復元しています…"));
        s = Backup::restore(*chosen, folder_.dir(), replace, std::ref(progress));
    }
    if (!s.ok()) {
        tell(boxes_, s.message() + QStringLiteral("\n\n今のデータはそのままです。"), MessageIcon::Warning);
        if (search_)
            search_->refresh();
        return;
    }
    tell(boxes_,
         QStringLiteral("復元しました。プログラムを終了します。もう一度起動してください。\n"
                        "パスワードを聞かれたら、入力してください。"),
         MessageIcon::Information);
    // Nothing of this run is written back over what was restored.
    autoCheck_.stop();
    library_.NMailEndWinSock();
    ended_ = true;
    if (options_.exit)
        options_.exit(0);
    else
        QCoreApplication::exit(0);
}

reader::ReceivedSearch &Program::receivedSearch()
{
    if (!search_)
        search_ =
            std::make_unique<reader::ReceivedSearch>(inbox_, mail::Inbox::filesOf(folder_), folder_.searchIndexFile());
    return *search_;
}

void Program::showStoredCount()
{
    status_.setTotal(QString::number(inbox_.count()));
}

mail::OAuthSignIn *Program::signInInUse()
{
    return optionStore_.values().signIn == int(mail::SignIn::Microsoft) ? &signIn_ : nullptr;
}

void Program::applyServerSettings(const ServerSettings &settings)
{
    servers_ = settings;
    retrieval_.setServerSettings(settings);
}

} // namespace norvik
