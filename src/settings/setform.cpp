#include "settings/setform.h"

#include "app/autocheck.h"
#include "app/program.h"
#include "core/cp932.h"
#include "settings/formstyle.h"

#include <QCloseEvent>
#include <QFrame>

namespace norvik {

using namespace settings;

SetForm::SetForm(Program &program)
    : QWidget(nullptr, ui::kFixedWindowFlags)
    , program_(program)
{
    setObjectName(QStringLiteral("SetForm"));
    setWindowTitle(QStringLiteral("設定"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(ui::px(3150), ui::px(3900));
    setBackgroundColour(this, QColor(192, 192, 192));

    command1_ = button(this, QStringLiteral("Command1"), QStringLiteral("ID/PASS"), 120, 120, 1455, 375);
    command1_->setStyleSheet(QStringLiteral("QPushButton { background-color: rgb(255, 128, 0); border: 2px outset rgb(255, 170, 90); }"
                                            "QPushButton:pressed { border-style: inset; }"));
    command2_ = button(this, QStringLiteral("Command2"), QStringLiteral("POPサーバー"), 1560, 120, 1455, 375);
    command2_->setStyleSheet(QStringLiteral("QPushButton { background-color: rgb(128, 128, 255); border: 2px outset rgb(180, 180, 255); }"
                                            "QPushButton:pressed { border-style: inset; }"));

    QLabel *heading = label(this, QStringLiteral("Label5"), QStringLiteral("インターバルメールチェック"), 120, 720, 2775,
                            375, QColor(255, 0, 0));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    QLabel *explanation = label(this, QStringLiteral("Label3"),
                                QStringLiteral("０以上の数字を入力すると、その間隔で自動的にメールチェックを行います。"
                                               "チェックの都度手動で行う場合は０にしておいて下さい。（単位は分です。）"),
                                120, 1080, 2895, 855, QColor(0, 0, 255));
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text2_ = textBox(this, QStringLiteral("Text2"), 2040, 1920, 375, 270);
    label(this, QStringLiteral("Label2"), QStringLiteral("分"), 2520, 1965, 495, 255, QColor(255, 0, 0));

    auto *panel = new QFrame(this);
    place(panel, QStringLiteral("Picture6"), 120, 3120, 2895, 630);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    setBackgroundColour(panel, QColor(192, 192, 192));
    QLabel *caption = label(panel, QStringLiteral("Label1"), QStringLiteral("新着メール有りで、メールを見るを自動表示"),
                            120, 120, 2175, 375, QColor(0, 0, 255));
    caption->setWordWrap(true);
    check2_ = new QCheckBox(panel);
    place(check2_, QStringLiteral("Check2"), 2400, 120, 210, 210);
    check2_->resize(check2_->sizeHint().boundedTo(QSize(ui::px(300), ui::px(300))));

    setTabOrder(command2_, command1_);
    setTabOrder(command1_, text2_);
    setTabOrder(text2_, check2_);

    connect(command1_, &QPushButton::clicked, this, [this] { program_.showIdPassForm(); });
    connect(command2_, &QPushButton::clicked, this, [this] { program_.optionForm(); });
    connect(text2_, &QLineEdit::textChanged, this, &SetForm::intervalChanged);

    // Load.
    const ProfileFile settings = program_.settingsFile();
    text2_->setText(QString::number(settings.readInt(kSettingsSection, u"NUMBER4")));
    check2_->setChecked(settings.readInt(kSettingsSection, u"NUMBER2") == 1);
}

QString SetForm::intervalText() const
{
    return text2_->text();
}

void SetForm::intervalChanged()
{
    const double v = numericValue(text2_->text());
    if (v > 0)
        program_.setLamps(true);
    else if (v == 0)
        program_.setLamps(false);
}

void SetForm::closeEvent(QCloseEvent *event)
{
    program_.writeSetting(u"NUMBER4", trimSpaces(text2_->text()));
    program_.writeSetting(u"NUMBER2", check2_->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    event->accept();
    Q_EMIT closed();
}

} // namespace norvik
