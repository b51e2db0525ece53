/*
 * Checks that files in the program folder are found whatever their letter case, keeping the
 * spelling already on disk, and that a missing data folder is reported but never created. Each
 * test builds a fresh temporary folder, fills it as needed and asks ProgramFolder and
 * resolveCaseInsensitive for paths.
 */
#include "core/paths.h"
#include "core/programfolder.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace norvik;
using norvik::testing::TempDir;
using norvik::testing::writeAll;

TEST(Paths, NamesResolveWithoutRegardToLetterCase)
{
    TempDir dir;
    // A data folder copied from Windows with yet another spelling.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("★MAILDATA")));
    writeAll(dir.file(QStringLiteral("★MAILDATA/Zpxdata10.data")), "x");
    writeAll(dir.file(QStringLiteral("★MAILDATA/INI.INI")), "[EXEINI]\r\n");

    const ProgramFolder folder(dir.path());
    EXPECT_TRUE(folder.hasDataFolder());
    EXPECT_EQ(folder.heldMailFile(), dir.file(QStringLiteral("★MAILDATA/Zpxdata10.data")));
    EXPECT_EQ(folder.settingsFile(), dir.file(QStringLiteral("★MAILDATA/INI.INI")));
    // Backslash separators and mixed case in the lookup still resolve to the spelling on disk.
    EXPECT_EQ(resolveCaseInsensitive(dir.path(), u"★Maildata\\ini.ini"), folder.settingsFile());
    // A file that does not exist yet gets the canonical spelling, in the
    // folder that does exist.
    EXPECT_EQ(folder.receivedMailFile(), dir.file(QStringLiteral("★MAILDATA/zpxdata2.data")));
    EXPECT_EQ(folder.receivedMailTemp(), dir.file(QStringLiteral("★MAILDATA/ZPXDATA2.TMP")));
}

TEST(Paths, MissingDataFolderIsReportedAndNeverCreated)
{
    TempDir dir;
    const ProgramFolder folder(dir.path(), dir.path());
    EXPECT_FALSE(folder.hasDataFolder());
    // Creating the output folders must make the attachment and quick-save folders but not the data
    // folder.
    ASSERT_TRUE(folder.ensureOutputFolders().ok());
    EXPECT_TRUE(QFileInfo(folder.attachmentFolder()).isDir());
    EXPECT_TRUE(QFileInfo(folder.quickSaveFolder()).isDir());
    EXPECT_FALSE(folder.hasDataFolder());
    // The server settings file sits directly in the folder, not in the data folder.
    EXPECT_EQ(folder.serverSettingsFile(), dir.file(QStringLiteral("zorpex.ini")));
}
