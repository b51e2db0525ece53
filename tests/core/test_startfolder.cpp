/*
 * Checks chooseStartFolder and layOutProgramFolder. The inputs are, in order, a folder named on
 * the command line, the executable's folder, XDG_DATA_HOME and the home folder. A named folder is
 * used as given, or resolved against the current directory, and entered. A ★MailData folder beside
 * the executable, in any spelling, selects that folder, not entered. A template found from bin
 * selects XDG_DATA_HOME/Norvik, or ~/.local/share/Norvik when XDG_DATA_HOME is unset or relative,
 * and lays it out. With none of these, the executable's folder is used.
 */
#include "core/startfolder.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace norvik;
using norvik::testing::readAll;
using norvik::testing::TempDir;
using norvik::testing::writeAll;

namespace {

// An installed tree: <prefix>/bin and the template <prefix>/share/norvik/program.
struct Installed {
    // The prefix owns the whole fake install and removes it when the Installed object goes away.
    TempDir prefix;
    QString bin = prefix.file(QStringLiteral("bin"));
    QString templ = prefix.file(QStringLiteral("share/norvik/program"));

    // Fills the template with both folders, two lamp images and one emoticon list, so later checks
    // can tell copied bytes from template changes.
    Installed()
    {
        QDir().mkpath(bin);
        QDir().mkpath(templ + QStringLiteral("/★MailData"));
        QDir().mkpath(templ + QStringLiteral("/顔文字データ"));
        writeAll(templ + QStringLiteral("/★MailData/Red.gif"), "GIF89a red");
        writeAll(templ + QStringLiteral("/★MailData/Green.gif"), "GIF89a green");
        writeAll(templ + QStringLiteral("/顔文字データ/Kao1.txt"), "(^_^)\r\n");
    }
};

} // namespace

TEST(StartFolder, ChoosesTheFolderByHowTheProgramIsInstalled)
{
    Installed installed;
    TempDir home;
    TempDir portable; // an executable with its data folder beside it, spelt as on Windows
    QDir().mkpath(portable.file(QStringLiteral("★MAILDATA")));
    TempDir bare; // neither a data folder nor a template

    struct Case {
        const char *what;
        StartFolderInputs in;
        QString dir;
        bool enter;
    };
    const QString xdg = home.file(QStringLiteral("xdg"));
    const Case cases[] = {
        {"named on the command line",
         {QStringLiteral("/srv/mail/Norvik"), installed.bin, xdg, home.path()},
         QStringLiteral("/srv/mail/Norvik"),
         true},
        {"named relative to the current directory",
         {QStringLiteral("copied"), installed.bin, xdg, home.path()},
         QDir::current().absoluteFilePath(QStringLiteral("copied")),
         true},
        {"the build tree or a copied folder", {{}, portable.path(), xdg, home.path()}, portable.path(), false},
        {"installed, XDG_DATA_HOME set", {{}, installed.bin, xdg, home.path()}, xdg + QStringLiteral("/Norvik"), true},
        {"installed, XDG_DATA_HOME unset",
         {{}, installed.bin, {}, home.path()},
         home.file(QStringLiteral(".local/share/Norvik")),
         true},
        {"installed, XDG_DATA_HOME relative (ignored)",
         {{}, installed.bin, QStringLiteral("rel"), home.path()},
         home.file(QStringLiteral(".local/share/Norvik")),
         true},
        {"neither", {{}, bare.path(), xdg, home.path()}, bare.path(), false},
    };
    // Each case reports its `what` text so a failing row can be told apart.
    for (const Case &c : cases) {
        const StartFolder chosen = chooseStartFolder(c.in);
        EXPECT_EQ(chosen.dir, c.dir) << c.what;
        EXPECT_EQ(chosen.enter, c.enter) << c.what;
        EXPECT_TRUE(chosen.status.ok()) << c.what << ": " << chosen.status.message().toStdString();
    }
    // The user's folders were laid out; nothing was written anywhere else.
    EXPECT_TRUE(QFileInfo(xdg + QStringLiteral("/Norvik/★MailData/Red.gif")).isFile());
    EXPECT_TRUE(QFileInfo(home.file(QStringLiteral(".local/share/Norvik/顔文字データ/Kao1.txt"))).isFile());
    // The named folder is only chosen, never created.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/srv/mail/Norvik")));
    // With neither a data folder nor a template, nothing is written into the executable's folder.
    EXPECT_EQ(QDir(bare.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST(StartFolder, UserFolderIsLaidOutOnceAndNeverOverwritten)
{
    Installed installed;
    TempDir home;
    const QString user = home.file(QStringLiteral("Norvik"));

    ASSERT_TRUE(layOutProgramFolder(installed.templ, user).ok());
    EXPECT_EQ(readAll(user + QStringLiteral("/★MailData/Red.gif")), "GIF89a red");
    EXPECT_EQ(readAll(user + QStringLiteral("/顔文字データ/Kao1.txt")), "(^_^)\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(user).constData(), &st), 0);
    // The mode bits checked are 0700 on the user folder itself.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the user's mail is readable by the user only";
    // The data folder is built under the scratch name ".★MailData.new", and none of it may remain
    // after a layout finishes.
    EXPECT_FALSE(QFileInfo::exists(user + QStringLiteral("/.★MailData.new")));

    // The user edits the emoticons and receives mail; a newer template
    // (an upgrade) changes everything.
    writeAll(user + QStringLiteral("/顔文字データ/Kao1.txt"), "(*_*)\r\n");
    writeAll(user + QStringLiteral("/★MailData/zpxdata2.data"), "records");
    QFile::remove(user + QStringLiteral("/★MailData/Green.gif"));
    writeAll(installed.templ + QStringLiteral("/顔文字データ/Kao1.txt"), "new list\r\n");
    writeAll(installed.templ + QStringLiteral("/★MailData/Red.gif"), "GIF89a new red");

    ASSERT_TRUE(layOutProgramFolder(installed.templ, user).ok());
    EXPECT_EQ(readAll(user + QStringLiteral("/顔文字データ/Kao1.txt")), "(*_*)\r\n");
    EXPECT_EQ(readAll(user + QStringLiteral("/★MailData/Red.gif")), "GIF89a red");
    EXPECT_EQ(readAll(user + QStringLiteral("/★MailData/zpxdata2.data")), "records");
    // Once ★MailData exists, layOutProgramFolder copies nothing. The edited list, the old Red.gif
    // and the new records stay, and the deleted Green.gif is not restored.
    EXPECT_FALSE(QFileInfo::exists(user + QStringLiteral("/★MailData/Green.gif")))
        << "a folder with a data folder is not touched again";
}

TEST(StartFolder, InterruptedLayOutIsFinishedAndCopiedFoldersAreLeftAlone)
{
    Installed installed;
    TempDir home;

    // Cut short: the emoticons copied, the data folder half copied under its
    // scratch name.
    const QString cut = home.file(QStringLiteral("cut"));
    QDir().mkpath(cut + QStringLiteral("/.★MailData.new"));
    QDir().mkpath(cut + QStringLiteral("/顔文字データ"));
    writeAll(cut + QStringLiteral("/.★MailData.new/Red.gif"), "GIF8");
    writeAll(cut + QStringLiteral("/顔文字データ/Kao1.txt"), "(^_^)\r\n");
    // The scratch copy holds a truncated Red.gif ("GIF8"). The finished layout must replace it
    // with the template's full data folder.
    ASSERT_TRUE(layOutProgramFolder(installed.templ, cut).ok());
    EXPECT_EQ(readAll(cut + QStringLiteral("/★MailData/Red.gif")), "GIF89a red");
    EXPECT_EQ(readAll(cut + QStringLiteral("/★MailData/Green.gif")), "GIF89a green");
    EXPECT_FALSE(QFileInfo::exists(cut + QStringLiteral("/.★MailData.new")));

    // A folder copied from Windows into place (other spelling, no lamps,
    // no emoticon folder) stays exactly as it was.
    const QString copied = home.file(QStringLiteral("copied"));
    QDir().mkpath(copied + QStringLiteral("/★MAILDATA"));
    writeAll(copied + QStringLiteral("/★MAILDATA/ZPXDATA2.DATA"), "records");
    // ★MAILDATA counts as the data folder despite its spelling, so neither ★MailData nor 顔文字データ is
    // added.
    ASSERT_TRUE(layOutProgramFolder(installed.templ, copied).ok());
    EXPECT_EQ(QDir(copied).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("★MAILDATA")});
    EXPECT_EQ(QDir(copied + QStringLiteral("/★MAILDATA")).entryList(QDir::Files),
              QStringList{QStringLiteral("ZPXDATA2.DATA")});
}

TEST(StartFolder, FolderThatCanNotBeMadeIsReportedWithItsPath)
{
    Installed installed;
    TempDir home;
    // A plain file named "share" is passed as XDG_DATA_HOME, so share/Norvik cannot be made under
    // it.
    writeAll(home.file(QStringLiteral("share")), "a file where a folder should be");
    const StartFolder chosen = chooseStartFolder({{}, installed.bin, home.file(QStringLiteral("share")), home.path()});
    ASSERT_FALSE(chosen.status.ok());
    // The error message has to name the folder that could not be made.
    EXPECT_TRUE(chosen.status.message().contains(home.file(QStringLiteral("share/Norvik"))))
        << chosen.status.message().toStdString();
}
