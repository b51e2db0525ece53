/*
 * Builds the main window from controls placed in twips. There are two stacked phone panels, green
 * Picture2 and pink Picture3, each with the six keys of kKeys, a user-picture button and a lamp.
 * Below them is a status strip, with hidden holder boxes outside the client area. Key clicks call
 * the matching Links function, and MainStatus signals refresh the strip, the holders and both
 * lamps. Option changes go straight into the OptionStore values; only keep-on-server is saved at
 * once. A double-click on a panel switches the theme, and chooseUserPicture keeps both screen
 * pictures, the options path and Text3 in step.
 */
#include "app/mainform.h"

#include "app/mainstatus.h"
#include "core/dialogs.h"
#include "core/options.h"
#include "ui/artwork.h"
#include "ui/formkit.h"
#include "ui/picturewidgets.h"

namespace norvik {

using namespace ui;

namespace {

// Green panel backdrop, and the window background under theme 2; the pink colour is the pink
// panel's backdrop and the window background under theme 1.
const QColor kDesignBackground(192, 192, 255); // &HFFC0C0
const QColor kPinkBackground(255, 192, 255);   // &HFFC0FF

// One phone key: word, description, colour and action are shared by both panels, while the control
// name and position differ per panel.
struct KeySpec {
    const char16_t *green;            // control name on the green panel
    const char16_t *pink;             // and on the pink one
    int greenX, greenY, pinkX, pinkY; // twips
    const char16_t *word;
    const char16_t *description; // what the key does, for a screen reader
    QColor face;
    // A pointer to a Links member lets one table serve both panels; the function itself is looked
    // up in links_ when the key is clicked.
    std::function<void()> MainForm::Links::*action;
};

// Table order is also the Tab order after the screen picture: top row left to right, then the
// bottom row.
const KeySpec kKeys[] = {
    {u"Image2", u"Image1", 180, 2100, 140, 2100, u"書く", u"新しいメールを書く画面を開きます。", QColor(255, 160, 64),
     &MainForm::Links::write},
    {u"Image4", u"Image10", 840, 2130, 840, 2130, u"受信", u"サーバーからメールを受信します。", QColor(90, 160, 255),
     &MainForm::Links::receive},
    {u"Image5", u"Image11", 1560, 2100, 1560, 2100, u"見る", u"受信したメールの一覧（着信履歴）を開きます。",
     QColor(100, 210, 110), &MainForm::Links::read},
    {u"Image6", u"Image12", 180, 2580, 140, 2600, u"設定", u"アカウントとサーバーの設定画面を開きます。",
     QColor(190, 150, 255), &MainForm::Links::settings},
    {u"Image7", u"Image13", 840, 2580, 840, 2600, u"アドレス", u"アドレス帳を開きます。", QColor(255, 220, 80),
     &MainForm::Links::addresses},
    {u"Image8", u"Image14", 1560, 2580, 1560, 2600, u"作者", u"作者のホームページをウェブブラウザーで開きます。",
     QColor(255, 130, 170), &MainForm::Links::maker},
};

QLineEdit *makeBox(QWidget *parent, const QString &name, int x, int y, int w, int h)
{
    QLineEdit *box = textBox(parent, name, x, y, w, h);
    box->setStyleSheet(QStringLiteral("QLineEdit { padding: 0px; border: 1px solid #808080; background: white; }"));
    return box;
}

QLineEdit *makeHolder(QWidget *parent, const QString &name)
{
    // Outside the client area and hidden: the user never sees it.
    auto *box = new QLineEdit(parent);
    box->setObjectName(name);
    // Placed just below the fixed window height, so it lies outside the client area even if shown.
    box->setGeometry(0, MainForm::kHeight + 20, 60, 20);
    box->hide();
    return box;
}

// Writes only a changed value, because showStatus rewrites all four boxes on every MainStatus
// change.
void setTextIfChanged(QLineEdit *box, const QString &text)
{
    if (box->text() != text)
        box->setText(text);
}

} // namespace

QString explanationHelpText()
{
    return QStringLiteral(
        "チェックを入れると、各画面で、ボタン類にマウスカーソルを移動させた時に、対応した説明が表示されます。"
        "チェックを外すと、非表示になります。");
}

MainForm::MainForm(MainStatus &status, OptionStore &options, MessageBoxes &boxes, FileDialogs &files, Links links)
    : Form(QStringLiteral("MainForm"), QStringLiteral("ノルヴィク Ver 1.0"), kFixedWindowFlags)
    , status_(status)
    , options_(options)
    , boxes_(boxes)
    , files_(files)
    , links_(std::move(links))
{
    // The main window lives for the whole run; its close ends the program.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(kWidth, kHeight);
    setBackgroundColour(this, kDesignBackground);

    // Both panels are built now and lie at the same place; only one is visible at a time.
    picture2_ = makePanel(QStringLiteral("Picture2"), true);
    picture3_ = makePanel(QStringLiteral("Picture3"), false);
    picture3_->hide(); // design state: the green phone on top

    // The status strip.
    auto *strip = new QWidget(this);
    place(strip, QStringLiteral("Picture1"), 0, 5400, 2415, 735);
    setBackgroundColour(strip, QColor(0, 64, 0)); // &H004000
    label(strip, QStringLiteral("Label1"), QStringLiteral("説明表示"), 80, 40, Qt::white);
    check1_ = new QCheckBox(strip);
    place(check1_, QStringLiteral("Check1"), 360, 240, 255, 255);
    check1_->setToolTip(explanationHelpText());
    label(strip, QStringLiteral("Label2"), QStringLiteral("　累積数"), 840, 40, QColor(255, 255, 128));
    text4_ = makeBox(strip, QStringLiteral("Text4"), 1080, 240, 375, 270);
    label(strip, QStringLiteral("Label4"), QStringLiteral("新着数"), 1680, 40, QColor(0, 255, 0));
    text6_ = makeBox(strip, QStringLiteral("Text6"), 1680, 240, 375, 270);

    // Hidden holders.
    text1_ = makeHolder(this, QStringLiteral("Text1"));
    text9_ = makeHolder(this, QStringLiteral("Text9"));
    text3_ = makeHolder(this, QStringLiteral("Text3"));
    text5_ = makeHolder(this, QStringLiteral("Text5"));
    check3_ = new QCheckBox(this);
    check3_->setObjectName(QStringLiteral("Check3"));
    check3_->setGeometry(0, kHeight + 40, 20, 20);
    check3_->hide();

    // The options as they are, then their changes.
    check1_->setChecked(options_.values().explanation);
    check3_->setChecked(options_.values().keepOnServer);
    // Only the in-memory value changes here; Program::end saves it together with the interval,
    // theme and picture.
    connect(check1_, &QCheckBox::toggled, this, [this](bool on) { options_.values().explanation = on; });
    connect(check3_, &QCheckBox::toggled, this, [this](bool on) {
        options_.values().keepOnServer = on;
        // Keep-on-server is saved at once. If the save fails, a warning is shown but the box and
        // the in-memory value keep the new state.
        if (Status s = options_.save({Option::KeepOnServer}); !s.ok())
            boxes_.ask({s.message(), programTitle(), MessageIcon::Warning, MessageButtons::Ok});
    });

    // Must come after both panels and the strip exist, because it finds controls by object name.
    nameControls();
    // Shows values MainStatus already holds, since changed() only fires on later changes.
    showStatus();
    connect(&status_, &MainStatus::changed, this, &MainForm::showStatus);
    connect(&status_, &MainStatus::lampChanged, this, &MainForm::showLamp);
}

PicturePanel *MainForm::makePanel(const QString &name, bool green)
{
    const QColor panelColour = green ? kDesignBackground : kPinkBackground;
    auto *panel = new PicturePanel(this);
    panel->setObjectName(name);
    panel->setGeometry(0, 0, px(2385), px(5415));
    panel->setPixmap(phonePicture(green ? PhoneColour::Green : PhoneColour::Pink, panelColour));
    // A double-click on one phone shows the other.
    connect(panel, &PicturePanel::doubleClicked, this, [this, green] { applyTheme(green ? 2 : 1); });

    for (const KeySpec &k : kKeys) {
        auto *key = new PictureButton(panel);
        const QString word = QString::fromUtf16(k.word);
        key->setObjectName(QString::fromUtf16(green ? k.green : k.pink));
        key->setPixmap(keyPicture(word, k.face));
        key->setToolTip(word);
        key->setAccessibleName(word);
        key->setAccessibleDescription(QString::fromUtf16(k.description));
        key->setGeometry(px(green ? k.greenX : k.pinkX), px(green ? k.greenY : k.pinkY), px(675), px(450));
        // Captures the member pointer rather than the function; an empty Links function makes the
        // click do nothing.
        connect(key, &PictureButton::clicked, this, [this, action = k.action] {
            if (const auto &f = links_.*action)
                f();
        });
    }

    // The user picture on the phone's screen, stretched to the frame.
    auto *picture = new PictureButton(panel);
    picture->setObjectName(green ? QStringLiteral("Image9") : QStringLiteral("Image15"));
    picture->setGeometry(px(360), px(600), px(1560), px(1230));
    picture->setScaledContents(true);
    picture->setAccessibleName(QStringLiteral("ユーザー画像"));
    picture->setAccessibleDescription(QStringLiteral("押すと画面に表示する画像を選びます。"));
    connect(picture, &PictureButton::clicked, this, &MainForm::chooseUserPicture);

    // The lamp: green until automatic checking says otherwise.
    auto *lamp = new QLabel(panel);
    lamp->setObjectName(green ? QStringLiteral("Image3") : QStringLiteral("Image16"));
    lamp->setGeometry(px(1800), px(120), px(240), px(240));
    lamp->setPixmap(lampPicture(QColor(0, 200, 0)));
    lamp->setAccessibleName(QStringLiteral("自動受信ランプ"));
    return panel;
}

void MainForm::nameControls()
{
    // The labels of the strip name its boxes. Tab goes as the phone reads:
    // its screen, the keys (left to right, top row first), then the strip.
    findChild<QLabel *>(QStringLiteral("Label1"))->setBuddy(check1_);
    findChild<QLabel *>(QStringLiteral("Label2"))->setBuddy(text4_);
    findChild<QLabel *>(QStringLiteral("Label4"))->setBuddy(text6_);
    check1_->setAccessibleName(QStringLiteral("説明表示"));
    text4_->setAccessibleName(QStringLiteral("累積数"));
    text6_->setAccessibleName(QStringLiteral("新着数"));
    QWidget *previous = nullptr;
    // Both panels join one Tab chain, green first: screen picture, then the six keys, giving 14
    // controls before the strip. Tab passes over the controls of whichever panel is hidden.
    for (PicturePanel *panel : {picture2_, picture3_}) {
        const bool green = panel == picture2_;
        QStringList order{green ? QStringLiteral("Image9") : QStringLiteral("Image15")};
        for (const KeySpec &k : kKeys)
            order << QString::fromUtf16(green ? k.green : k.pink);
        for (const QString &name : order) {
            QWidget *w = panel->findChild<QWidget *>(name);
            if (previous)
                setTabOrder(previous, w);
            previous = w;
        }
    }
    // previous is now the pink panel's last key, which links the chain to the strip's check box.
    setTabOrder(previous, check1_);
    setTabOrder(check1_, text4_);
    setTabOrder(text4_, text6_);
}

void MainForm::setBackground(const QColor &colour)
{
    setBackgroundColour(this, colour);
}

void MainForm::showOptions()
{
    const Options &o = options_.values();
    applyTheme(o.theme);
    // An empty path keeps the drawn pictures. A path that no longer loads still goes into the
    // options and Text3, but no picture is set.
    if (!o.picture.isEmpty()) {
        const QPixmap picture(o.picture);
        if (!picture.isNull())
            setUserPicture(picture);
        setPicturePath(o.picture);
    }
}

void MainForm::applyTheme(int theme)
{
    // Any other theme number changes no panel and no background, yet is still stored in the
    // options and shown in Text5.
    if (theme == 1) {
        picture2_->show();
        picture3_->hide();
        setBackground(kPinkBackground);
    } else if (theme == 2) {
        picture3_->show();
        picture2_->hide();
        setBackground(kDesignBackground);
    }
    options_.values().theme = theme;
    text5_->setText(QString::number(theme));
}

void MainForm::showStatus()
{
    setTextIfChanged(text1_, status_.status());
    setTextIfChanged(text9_, status_.seconds());
    setTextIfChanged(text4_, status_.total());
    setTextIfChanged(text6_, status_.newMail());
}

void MainForm::showLamp(bool red)
{
    // The file is loaded again on each call, so a replaced lamp picture shows at the next lamp
    // change.
    const QPixmap picture(red ? links_.lampOnPicture : links_.lampOffPicture);
    // A lamp picture that cannot be loaded leaves the lamp as it is.
    if (picture.isNull())
        return;
    // Both panels' lamps are set, so a theme switch shows the same lamp state.
    for (const char16_t *name : {u"Image3", u"Image16"}) {
        if (auto *lamp = findChild<QLabel *>(QString::fromUtf16(name)))
            lamp->setPixmap(picture);
    }
}

void MainForm::setUserPicture(const QPixmap &picture)
{
    // Sets both panels' screen buttons, so the picture survives a theme switch.
    for (const char16_t *name : {u"Image9", u"Image15"}) {
        if (auto *button = findChild<PictureButton *>(QString::fromUtf16(name)))
            button->setPixmap(picture);
    }
}

QString MainForm::picturePath() const
{
    return options_.values().picture;
}

void MainForm::setPicturePath(const QString &path)
{
    options_.values().picture = path;
    text3_->setText(path);
}

void MainForm::chooseUserPicture()
{
    // The dialog opens on the name last chosen in this run; a cancel returns no value.
    const std::optional<QString> chosen =
        files_.choose({FileDialogKind::Open, QString(), QString(), pictureDialogName_});
    // Cancelling keeps the name the dialog had: the previous choice of this
    // run, or none.
    if (chosen)
        pictureDialogName_ = *chosen;
    const QString name = pictureDialogName_;
    // Cancelling the first dialog of a run gives an empty name, which clears the screen pictures
    // and the stored path, even one restored from the options.
    if (name.isEmpty()) {
        setUserPicture(QPixmap());
        setPicturePath(QString());
        return;
    }
    const QPixmap picture(name);
    // A cancel that only re-reads an earlier name that does not load stays silent; only a fresh
    // choice gets the warning.
    if (picture.isNull()) {
        // Keep the picture (and the path) shown so far.
        if (chosen)
            boxes_.ask({QStringLiteral("画像として読み込めないファイルです。\n%1").arg(name), programTitle(),
                        MessageIcon::Warning, MessageButtons::Ok});
        return;
    }
    setUserPicture(picture);
    setPicturePath(name);
}

// A false result keeps the window open. Program::end gives false while mail work is busy, or when
// a compose or reply window refuses to close.
bool MainForm::closing()
{
    // During a mail check the program ends as soon as the check has stopped.
    return links_.close();
}

} // namespace norvik
