// Qt's own dialogs behind the MessageBoxes and FileDialogs interfaces
// (offscreen).
#include "mail/truststore.h"
#include "support/dovecot.h"
#include "ui/qtdialogs.h"
#include "ui/qttranslations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>

using namespace norvik;

// Qt's own dialogs in the user's language: under a Japanese locale the
// standard buttons are Japanese; a box may name its buttons itself.
TEST(QtDialogs, StandardButtonsSpeakJapaneseUnderAJapaneseLocale)
{
    QTranslator *translator = ui::installQtTranslations(QLocale(QLocale::Japanese, QLocale::Japan));
    ASSERT_NE(translator, nullptr) << "Qt's translations (qt6-translations-l10n) are not installed";
    EXPECT_TRUE(translator->language().startsWith(u"ja")) << qPrintable(translator->language());

    ui::QtMessageBoxes boxes;
    QStringList seen;
    auto answerWith = [&](QMessageBox::StandardButton which) {
        QTimer::singleShot(0, [&seen, which] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen.clear();
            for (QAbstractButton *b : box->buttons())
                seen << b->text();
            box->button(which)->click();
        });
    };
    answerWith(QMessageBox::No);
    EXPECT_EQ(boxes.ask({QStringLiteral("削除しますか"), QStringLiteral("確認"), MessageIcon::Question,
                         MessageButtons::YesNoCancel}),
              MessageAnswer::No);
    ASSERT_EQ(seen.size(), 3);
    for (const QString &word : {QStringLiteral("はい"), QStringLiteral("いいえ"), QStringLiteral("キャンセル")})
        EXPECT_EQ(seen.filter(word).size(), 1) << qPrintable(word) << " " << qPrintable(seen.join(u'|'));

    answerWith(QMessageBox::Cancel);
    EXPECT_EQ(boxes.ask({QStringLiteral("閉じますか"),
                         QStringLiteral("確認"),
                         MessageIcon::Question,
                         MessageButtons::YesNoCancel,
                         {QStringLiteral("保留"), QStringLiteral("破棄"), QStringLiteral("戻る")}}),
              MessageAnswer::Cancel);
    seen.sort();
    EXPECT_EQ(seen, QStringList({QStringLiteral("保留"), QStringLiteral("戻る"), QStringLiteral("破棄")}));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

// The file dialogs start in the home folder, then in the folder of the file
// last chosen; a request with a full path starts there.
TEST(QtDialogs, FileDialogsStartAtHomeThenInTheLastFolder)
{
    ui::QtFileDialogs files;
    EXPECT_EQ(files.startPath(QString()), QDir::homePath());
    EXPECT_EQ(files.startPath(QStringLiteral("新規作成.TXT")), QDir::homePath() + QStringLiteral("/新規作成.TXT"));
    files.remember(QStringLiteral("/srv/写真/海.jpg"));
    EXPECT_EQ(files.startPath(QString()), QStringLiteral("/srv/写真"));
    EXPECT_EQ(files.startPath(QStringLiteral("/tmp/a.txt")), QStringLiteral("/tmp/a.txt"));
}

namespace {

// The program's boxes, recording each answer.
class RecordedBoxes : public MessageBoxes {
public:
    MessageAnswer ask(const MessageRequest &request) override
    {
        asked << request;
        answers << boxes.ask(request);
        return answers.last();
    }
    ui::QtMessageBoxes boxes;
    QList<MessageRequest> asked;
    QList<MessageAnswer> answers;
};

} // namespace

// The questions whose yes lets the password, a mail or a certificate go
// through: a key pressed where the box puts the focus. Enter and Escape
// answer with what sends nothing (the button that has the focus, so Space
// too); yes takes its key letter (or the mouse, or Tab to it).
TEST(QtDialogs, TrustQuestionsTakeEnterAndEscapeAsNo)
{
    QTemporaryDir dir;
    const std::optional<norvik::testing::TestCertificate> certificate = norvik::testing::makeSelfSignedCertificate(
        dir.path(), QStringLiteral("server"), QStringLiteral("IP:192.0.2.1"));
    ASSERT_TRUE(certificate.has_value());
    const mail::ServerAddress server{QStringLiteral("192.0.2.1"), 995, true};
    // Each question, asked by the trust store; true when it let the work go on.
    struct Question {
        const char *name;
        MessageAnswer safe;
        QMessageBox::StandardButton safeButton;
        bool pins; // yes trusts the certificate
        std::function<bool(mail::TrustStore &)> ask;
    };
    const Question questions[] = {
        {"certificate", MessageAnswer::Cancel, QMessageBox::Cancel, true,
         [&](mail::TrustStore &t) {
             return t.askCertificate(server, QStringLiteral("POP3"), certificate->certificate, false,
                                     mail::TrustStore::certificateProblem(QSslError::SelfSignedCertificate));
         }},
        {"changed certificate", MessageAnswer::Cancel, QMessageBox::Cancel, true,
         [&](mail::TrustStore &t) {
             return t.askCertificate(server, QStringLiteral("SMTP"), certificate->certificate, true, QString());
         }},
        {"no longer encrypted", MessageAnswer::No, QMessageBox::No, false,
         [&](mail::TrustStore &t) {
             t.tlsEstablished(server);
             return t.plainConnection(server, QStringLiteral("POP3")).ok();
         }},
        {"password in clear", MessageAnswer::No, QMessageBox::No, false,
         [&](mail::TrustStore &t) { return t.clearTextPassword(server, QStringLiteral("SMTP")).ok(); }},
    };
    struct Key {
        const char *name;
        Qt::Key key;
        bool yes;
    };
    const Key keys[] = {
        {"Return", Qt::Key_Return, false},
        {"Enter", Qt::Key_Enter, false},
        {"Escape", Qt::Key_Escape, false},
        {"Y", Qt::Key_Y, true},
    };
    int round = 0;
    for (const Question &q : questions) {
        for (const Key &k : keys) {
            SCOPED_TRACE(std::string(q.name) + ", " + k.name);
            mail::TrustStore trust(dir.filePath(QStringLiteral("trust%1.ini").arg(++round)));
            trust.isLoopback = [](const QString &) { return false; };
            RecordedBoxes boxes;
            trust.setQuestions(&boxes);
            QMessageBox::StandardButton focused = QMessageBox::NoButton;
            QTimer::singleShot(0, [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                ASSERT_NE(box, nullptr);
                // Without a focused button the box itself takes the key.
                QWidget *focus = box->focusWidget();
                if (auto *button = qobject_cast<QAbstractButton *>(focus))
                    focused = box->standardButton(button);
                QTest::keyClick(focus ? focus : box, k.key);
            });
            const bool goesOn = q.ask(trust);
            ASSERT_EQ(boxes.answers.size(), 1);
            EXPECT_EQ(boxes.asked[0].defaultAnswer, q.safe);
            EXPECT_EQ(boxes.answers[0], k.yes ? MessageAnswer::Yes : q.safe);
            EXPECT_EQ(goesOn, k.yes);
            EXPECT_EQ(focused, q.safeButton);
            EXPECT_EQ(!trust.pinFor(server).isEmpty(), k.yes && q.pins);
        }
    }
}

// Without xdg-open (xdg-utils) nothing on a plain desktop opens a file or a
// folder: the opener says so and what to install, with the path, and does
// not try.
TEST(QtDialogs, OpenerWithoutXdgOpenSaysWhatToInstall)
{
    QStringList looked;
    ui::QtDesktopOpener opener([&looked](const QString &name) {
        looked << name;
        return QString();
    });
    const QString path = QStringLiteral("/tmp/添付ファイル/見積書.pdf");
    const Status opened = opener.open(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.message(), QStringLiteral("ファイルを開くプログラムが見つかりません（xdg-open）。"
                                               "xdg-utils パッケージをインストールしてください。\n") +
                                    path);
    EXPECT_EQ(looked, QStringList{QStringLiteral("xdg-open")});
}
