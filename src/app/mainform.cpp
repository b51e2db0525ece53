#include "app/mainform.h"

#include "app/program.h"
#include "ui/artwork.h"
#include "ui/fonts.h"
#include "ui/picturewidgets.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>

namespace norvik {

using ui::px;

namespace {

const QColor kDesignBackground(192, 192, 255); // &HFFC0C0
const QColor kPinkBackground(255, 192, 255);   // &HFFC0FF

struct KeySpec {
    const char16_t *green; // control name on the green panel
    const char16_t *pink;  // and on the pink one
    int greenX, greenY, pinkX, pinkY; // twips
    const char16_t *word;
    QColor face;
};

const KeySpec kKeys[] = {
    {u"Image2", u"Image1", 180, 2100, 140, 2100, u"書く", QColor(255, 160, 64)},
    {u"Image4", u"Image10", 840, 2130, 840, 2130, u"受信", QColor(90, 160, 255)},
    {u"Image5", u"Image11", 1560, 2100, 1560, 2100, u"見る", QColor(100, 210, 110)},
    {u"Image6", u"Image12", 180, 2580, 140, 2600, u"設定", QColor(190, 150, 255)},
    {u"Image7", u"Image13", 840, 2580, 840, 2600, u"アドレス", QColor(255, 220, 80)},
    {u"Image8", u"Image14", 1560, 2580, 1560, 2600, u"作者", QColor(255, 130, 170)},
};

QLabel *makeLabel(QWidget *parent, const QString &name, const QString &text, const QColor &colour, int x, int y)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    label->adjustSize();
    label->move(px(x), px(y));
    return label;
}

QLineEdit *makeBox(QWidget *parent, const QString &name, int x, int y, int w, int h)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setGeometry(px(x), px(y), px(w), px(h));
    box->setTextMargins(0, 0, 0, 0);
    box->setStyleSheet(QStringLiteral("QLineEdit { padding: 0px; border: 1px solid #808080; background: white; }"));
    return box;
}

QLineEdit *makeHolder(QWidget *parent, const QString &name, const QString &text)
{
    // Outside the client area and hidden: the user never sees it.
    auto *box = new QLineEdit(text, parent);
    box->setObjectName(name);
    box->setGeometry(0, MainForm::kHeight + 20, 60, 20);
    box->hide();
    return box;
}

} // namespace

QString explanationHelpText()
{
    return QStringLiteral("チェックを入れると、各画面で、ボタン類にマウスカーソルを移動させた時に、対応した説明が表示されます。"
                          "チェックを外すと、非表示になります。");
}

MainForm::MainForm(Program &program)
    : QWidget(nullptr, ui::kFixedWindowFlags)
    , program_(program)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("ノルヴィク Ver 1.0"));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    setBackground(kDesignBackground);

    picture2_ = makePanel(QStringLiteral("Picture2"), true);
    picture3_ = makePanel(QStringLiteral("Picture3"), false);
    picture3_->hide(); // design state: the green phone on top

    // The status strip.
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("Picture1"));
    strip->setGeometry(0, px(5400), px(2415), px(735));
    strip->setAutoFillBackground(true);
    QPalette pal = strip->palette();
    pal.setColor(QPalette::Window, QColor(0, 64, 0)); // &H004000
    strip->setPalette(pal);
    makeLabel(strip, QStringLiteral("Label1"), QStringLiteral("説明表示"), Qt::white, 80, 40);
    check1_ = new QCheckBox(strip);
    check1_->setObjectName(QStringLiteral("Check1"));
    check1_->setGeometry(px(360), px(240), px(255), px(255));
    check1_->setToolTip(explanationHelpText());
    check1_->installEventFilter(this);
    makeLabel(strip, QStringLiteral("Label2"), QStringLiteral("　累積数"), QColor(255, 255, 128), 840, 40);
    text4_ = makeBox(strip, QStringLiteral("Text4"), 1080, 240, 375, 270);
    makeLabel(strip, QStringLiteral("Label4"), QStringLiteral("新着数"), QColor(0, 255, 0), 1680, 40);
    text6_ = makeBox(strip, QStringLiteral("Text6"), 1680, 240, 375, 270);

    // Hidden holders.
    text1_ = makeHolder(this, QStringLiteral("Text1"), QString());
    text9_ = makeHolder(this, QStringLiteral("Text9"), QString());
    text3_ = makeHolder(this, QStringLiteral("Text3"), QString());
    text5_ = makeHolder(this, QStringLiteral("Text5"), QString());
    check3_ = new QCheckBox(this);
    check3_->setObjectName(QStringLiteral("Check3"));
    check3_->setGeometry(0, kHeight + 40, 20, 20);
    check3_->hide();
    connect(check3_, &QCheckBox::toggled, this, [this](bool on) {
        program_.writeSetting(u"NUMBER3", on ? QStringLiteral("1") : QStringLiteral("0"));
    });
}

ui::PicturePanel *MainForm::makePanel(const QString &name, bool green)
{
    const QColor panelColour = green ? kDesignBackground : kPinkBackground;
    auto *panel = new ui::PicturePanel(this);
    panel->setObjectName(name);
    panel->setGeometry(0, 0, px(2385), px(5415));
    panel->setPixmap(ui::phonePicture(green ? ui::PhoneColour::Green : ui::PhoneColour::Pink, panelColour));
    connect(panel, &ui::PicturePanel::doubleClicked, this, green ? &MainForm::switchFromGreen : &MainForm::switchFromPink);

    for (const KeySpec &k : kKeys) {
        auto *key = new ui::PictureButton(panel);
        const QString word = QString::fromUtf16(k.word);
        key->setObjectName(QString::fromUtf16(green ? k.green : k.pink));
        key->setPixmap(ui::keyPicture(word, k.face));
        key->setToolTip(word);
        key->setGeometry(px(green ? k.greenX : k.pinkX), px(green ? k.greenY : k.pinkY), px(675), px(450));
        Program *p = &program_;
        if (word == u"書く")
            connect(key, &ui::PictureButton::clicked, this, [p] { p->showCompose(); });
        else if (word == u"受信")
            connect(key, &ui::PictureButton::clicked, this, [p] { p->checkMail(); });
        else if (word == u"見る")
            connect(key, &ui::PictureButton::clicked, this, [p] { p->fillReceivedList(); });
        else if (word == u"設定")
            connect(key, &ui::PictureButton::clicked, this, [p] { p->showSetForm(); });
        else if (word == u"アドレス")
            connect(key, &ui::PictureButton::clicked, this, [p] { p->showAddressBook(); });
        else
            connect(key, &ui::PictureButton::clicked, this, [p] { p->openMakerPage(); });
    }

    // The user picture on the phone's screen, stretched to the frame.
    auto *picture = new ui::PictureButton(panel);
    picture->setObjectName(green ? QStringLiteral("Image9") : QStringLiteral("Image15"));
    picture->setGeometry(px(360), px(600), px(1560), px(1230));
    picture->setScaledContents(true);
    connect(picture, &ui::PictureButton::clicked, this, [this] { program_.chooseUserPicture(); });

    // The lamp: green until automatic checking says otherwise.
    auto *lamp = new QLabel(panel);
    lamp->setObjectName(green ? QStringLiteral("Image3") : QStringLiteral("Image16"));
    lamp->setGeometry(px(1800), px(120), px(240), px(240));
    lamp->setPixmap(ui::lampPicture(QColor(0, 200, 0)));
    return panel;
}

void MainForm::setBackground(const QColor &colour)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colour);
    setPalette(pal);
}

void MainForm::applyTheme(int theme)
{
    if (theme == 1) {
        picture2_->show();
        picture3_->hide();
        setBackground(kPinkBackground);
    } else if (theme == 2) {
        picture3_->show();
        picture2_->hide();
        setBackground(kDesignBackground);
    }
    text5_->setText(QString::number(theme));
}

void MainForm::switchFromGreen()
{
    picture3_->show();
    picture2_->hide();
    setBackground(kDesignBackground);
    text5_->setText(QStringLiteral("2"));
}

void MainForm::switchFromPink()
{
    picture2_->show();
    picture3_->hide();
    setBackground(kPinkBackground);
    text5_->setText(QStringLiteral("1"));
}

QString MainForm::themeNumber() const
{
    return text5_->text();
}

void MainForm::setLamps(const QPixmap &picture)
{
    for (const char16_t *name : {u"Image3", u"Image16"}) {
        if (auto *lamp = findChild<QLabel *>(QString::fromUtf16(name)))
            lamp->setPixmap(picture);
    }
}

void MainForm::setUserPicture(const QPixmap &picture)
{
    for (const char16_t *name : {u"Image9", u"Image15"}) {
        if (auto *label = findChild<QLabel *>(QString::fromUtf16(name))) {
            if (picture.isNull())
                label->clear();
            else
                label->setPixmap(picture);
        }
    }
}

QString MainForm::picturePath() const
{
    return text3_->text();
}

void MainForm::setPicturePath(const QString &path)
{
    text3_->setText(path);
}

void MainForm::closeEvent(QCloseEvent *event)
{
    // During a mail check the program ends as soon as the check has stopped.
    event->setAccepted(program_.end());
}

bool MainForm::eventFilter(QObject *watched, QEvent *event)
{
    // Hover help of the option box: its explanation goes into the status
    // box (restarting the minute count of automatic checking) and shows as
    // a tool tip.
    if (watched == check1_ && (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove))
        program_.setStatusText(explanationHelpText());
    return QWidget::eventFilter(watched, event);
}

} // namespace norvik
