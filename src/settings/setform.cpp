/*
 * Builds the settings window from fixed positions and sizes, loads the current options into its
 * boxes, and then writes each edit straight into the shared OptionStore values as it happens.
 * Buttons hand their work to the functions in Links, so the window itself opens no dialogs and
 * runs no backups. The interval box also drives the lamps through Links::setLamps on every change.
 * Closing trims the two text options, saves five options to the settings file, warns through
 * MessageBoxes when that fails, and replaces the interval with what the store would read back.
 */
#include "settings/setform.h"

#include "core/cp932.h"
#include "core/dialogs.h"
#include "core/options.h"
#include "ui/formkit.h"

#include <QFrame>

#include <algorithm>

namespace norvik {

using namespace ui;

namespace {

// A size typed in MB: its leading whole number (0 for none).
int megabytesOf(const QString &typed)
{
    // The typed size is clamped to 0..1048576 (1024 * 1024) before the cast, so whatever
    // leadingNumber yields, the option always fits an int and is never negative; a figure above
    // the top, such as 2000000, is stored as 1048576.
    return int(std::clamp<long long>(leadingNumber(trimSpaces(typed)), 0, 1024 * 1024));
}

} // namespace

SetForm::SetForm(OptionStore &options, MessageBoxes &boxes, Links links)
    : Form(QStringLiteral("SetForm"), QStringLiteral("設定"), kFixedWindowFlags)
    , options_(options)
    , boxes_(boxes)
    , links_(std::move(links))
{
    setFixedTwips(3150, 6495);
    setBackgroundColour(this, QColor(192, 192, 192));

    command1_ = button(this, QStringLiteral("Command1"), QStringLiteral("ID/PASS"), 120, 120, 1455, 375);
    setButtonFace(command1_, QColor(255, 128, 0), QColor(255, 170, 90));
    command2_ = button(this, QStringLiteral("Command2"), QStringLiteral("POPサーバー"), 1560, 120, 1455, 375);
    setButtonFace(command2_, QColor(128, 128, 255), QColor(180, 180, 255));

    QLabel *heading = label(this, QStringLiteral("Label5"), QStringLiteral("インターバルメールチェック"), 120, 720,
                            2775, 375, QColor(255, 0, 0));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    QLabel *explanation =
        label(this, QStringLiteral("Label3"),
              QStringLiteral("０以上の数字を入力すると、その間隔で自動的にメールチェックを行います。"
                             "チェックの都度手動で行う場合は０にしておいて下さい。（単位は分です。）"),
              120, 1080, 2895, 855, QColor(0, 0, 255));
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text2_ = textBox(this, QStringLiteral("Text2"), 2040, 1920, 375, 270);
    label(this, QStringLiteral("Label2"), QStringLiteral("分"), 2520, 1965, 495, 255, QColor(255, 0, 0));
    // The heading names the box, with its unit; the text above it explains it.
    heading->setBuddy(text2_);
    text2_->setAccessibleName(QStringLiteral("インターバルメールチェック（分）"));
    text2_->setAccessibleDescription(explanation->text());

    auto *panel = new QFrame(this);
    place(panel, QStringLiteral("Picture6"), 120, 3120, 2895, 630);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    setBackgroundColour(panel, QColor(192, 192, 192));
    QLabel *caption = label(panel, QStringLiteral("Label1"), QStringLiteral("新着メール有りで、メールを見るを自動表示"),
                            120, 120, 2175, 375, QColor(0, 0, 255));
    caption->setWordWrap(true);
    check2_ = new QCheckBox(panel);
    check2_->setToolTip(QStringLiteral(
        "チェックを入れると、メールを受信し、新着メールがあった場合のみ、「メールを見る」画面を自動表示します。"));
    place(check2_, QStringLiteral("Check2"), 2400, 120, 210, 210);
    nameBy(caption, check2_);
    // The check box keeps its natural size but never grows past ui::px(300) in either direction.
    check2_->resize(check2_->sizeHint().boundedTo(QSize(ui::px(300), ui::px(300))));

    // The mailbox on the server: a heading, three boxes with their units,
    // each explained when the mouse is over it, and the button.
    QLabel *boxHeading = label(this, QStringLiteral("Label6"), QStringLiteral("サーバーのメールボックス"), 120, 3900,
                               2895, 300, QColor(255, 0, 0));
    boxHeading->setFont(bold);
    // Each row derives its three object names from one index: Label<index>, Text<index - 4> and
    // Label<index + 3>, so row 7 gives Label7, Text3 and Label10.
    const auto row = [this](const QString &text, int index, int top, const QString &unit, const QString &help) {
        QLabel *name = label(this, QStringLiteral("Label%1").arg(index), text, 120, top, 1815, 435, QColor(0, 0, 255));
        name->setWordWrap(true);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QLineEdit *box = textBox(this, QStringLiteral("Text%1").arg(index - 4), 1995, top, 525, 270);
        label(this, QStringLiteral("Label%1").arg(index + 3), unit, 2580, top + 45, 435, 255, QColor(255, 0, 0));
        nameBy(name, box);
        box->setToolTip(help);
        box->setAccessibleDescription(help);
        return box;
    };
    text3_ = row(QStringLiteral("サーバーに残す日数(&D)"), 7, 4260, QStringLiteral("日"),
                 QStringLiteral("「サーバーに残す」がオンのとき、受信したメールをサーバーに残す日数です。"
                                "過ぎたメールは、メールチェックのときにサーバーから削除します。\n"
                                "空欄: いつまでも残します。0: 受信したらすぐに削除します。"));
    text4_ = row(QStringLiteral("これより大きいメールは尋ねる(&L)"), 8, 4740, QStringLiteral("MB"),
                 QStringLiteral("この大きさを超えるメールは受信せず、差出人・件名・大きさを知らせて、"
                                "受信するか、サーバーから削除するか、サーバーに残すかを尋ねます。\n"
                                "0: 大きさで分けず、すべて受信します。"));
    text5_ = row(QStringLiteral("メールボックスの上限(&U)"), 9, 5220, QStringLiteral("MB"),
                 QStringLiteral("サーバーのメールボックスがこの大きさを超えると、メールチェックのときに知らせます"
                                "（いっぱいになると、新しいメールが届かなくなります）。\n0: 知らせません。"));
    command3_ = button(this, QStringLiteral("Command3"), QStringLiteral("大きいメールを確認"), 120, 5580, 2895, 330);
    command3_->setToolTip(QStringLiteral("サーバーに残すことにした大きいメールについて、もう一度尋ねます"
                                         "（すぐにメールチェックを行います）。"));
    command3_->setAccessibleDescription(command3_->toolTip());

    // The whole program folder into one file, and back.
    backupCommand_ = button(this, QStringLiteral("cmdBackup"), QStringLiteral("バックアップ..."), 120, 5985, 1455, 375);
    restoreCommand_ = button(this, QStringLiteral("cmdRestore"), QStringLiteral("復元..."), 1560, 5985, 1455, 375);
    backupCommand_->setToolTip(
        QStringLiteral("受信メール・添付ファイル・アドレス帳・設定などを一つのファイルに保存します"
                       "（パスワードは含みません）。"));
    restoreCommand_->setToolTip(QStringLiteral("バックアップのファイルから、メールのデータを元に戻します。"));
    // Each button is enabled only when its Links function is set; the click handlers below call
    // backUp and restore without a check, so they are reached only in that case.
    backupCommand_->setEnabled(bool(links_.backUp));
    restoreCommand_->setEnabled(bool(links_.restore));

    // Tab in reading order; Esc closes the window as the dialogs do.
    Form::setTabOrder(
        {command1_, command2_, text2_, check2_, text3_, text4_, text5_, command3_, backupCommand_, restoreCommand_});
    closeOnEscape();

    // Load: the options as they are now.
    text2_->setText(options_.values().interval);
    check2_->setChecked(options_.values().autoShow);
    text3_->setText(options_.values().keepDays);
    // A stored size of zero or less is shown as "0": -1 shows 0, while 25 shows 25.
    const auto megabytes = [](int mb) { return mb > 0 ? QString::number(mb) : QStringLiteral("0"); };
    text4_->setText(megabytes(options_.values().largeMail));
    text5_->setText(megabytes(options_.values().boxLimit));

    connect(command1_, &QPushButton::clicked, this, [this] { links_.showAccountDialog(); });
    connect(command2_, &QPushButton::clicked, this, [this] { links_.showServerDialog(); });
    connect(backupCommand_, &QPushButton::clicked, this, [this] { links_.backUp(); });
    connect(restoreCommand_, &QPushButton::clicked, this, [this] { links_.restore(); });
    connect(text2_, &QLineEdit::textChanged, this, &SetForm::intervalChanged);
    connect(check2_, &QCheckBox::toggled, this, [this](bool on) { options_.values().autoShow = on; });
    // Like the interval, these are in force as they are typed.
    connect(text3_, &QLineEdit::textChanged, this, [this](const QString &t) { options_.values().keepDays = t; });
    connect(text4_, &QLineEdit::textChanged, this,
            [this](const QString &t) { options_.values().largeMail = megabytesOf(t); });
    connect(text5_, &QLineEdit::textChanged, this,
            [this](const QString &t) { options_.values().boxLimit = megabytesOf(t); });
    // Unlike backup and restore, this button is always enabled, so the link is tested at each
    // click.
    connect(command3_, &QPushButton::clicked, this, [this] {
        if (links_.reviewLargeMail)
            links_.reviewLargeMail();
    });
    // This is called once by hand because the connections were made after the box was filled; it
    // sets the lamps from the loaded interval.
    intervalChanged();
}

QString SetForm::intervalText() const
{
    // This is the live, untrimmed text; the trimmed form only reaches the options at close.
    return text2_->text();
}

void SetForm::intervalChanged()
{
    // The interval is live: automatic checking follows every edit.
    options_.values().interval = text2_->text();
    // numericValue decides the lamps: above 0, as with "5", passes true; exactly 0 passes false; a
    // negative result leaves the lamps as they were.
    const double v = numericValue(text2_->text());
    if (v > 0)
        links_.setLamps(true);
    else if (v == 0)
        links_.setLamps(false);
}

bool SetForm::closing()
{
    Options &o = options_.values();
    // The live handlers stored these two texts as typed; only here are the spaces at both ends
    // removed before the save.
    o.interval = trimSpaces(text2_->text());
    o.keepDays = trimSpaces(text3_->text());
    // The two sizes are already ints from megabytesOf and the check box is a bool, so they go out
    // as they are; a failed save is reported with one OK warning, yet closing() still returns true
    // and the window closes.
    if (Status s =
            options_.save({Option::Interval, Option::AutoShow, Option::KeepDays, Option::LargeMail, Option::BoxLimit});
        !s.ok())
        boxes_.ask({s.message(), programTitle(), MessageIcon::Warning, MessageButtons::Ok});
    // From now on the interval is what the settings file gives back.
    o.interval = Options::storedInterval(o.interval);
    return true;
}

} // namespace norvik
