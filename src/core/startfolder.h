#pragma once

#include "core/status.h"

#include <QString>

namespace norvik {

// Which program folder the program runs in, decided once at start:
//
// 1. the folder named on the command line (`--folder DIR`): a folder copied
//    from another installation, or a scratch folder;
// 2. the executable's own folder when it holds a data folder (the build
//    tree, a copied installation);
// 3. for an installed executable (no data folder beside it, the template
//    "../share/norvik/program" installed with it) a folder of the user's own,
//    "$XDG_DATA_HOME/Norvik", laid out from the template at the first start
//    and never overwritten afterwards;
// 4. otherwise the executable's folder (the program then reports the missing
//    data folder).
//
// In cases 1 and 3 the folder also becomes the current directory, where the
// server settings are read.
struct StartFolderInputs {
    QString requested;     // from the command line; empty: none
    QString executableDir; // the running executable's folder
    QString dataHome;      // $XDG_DATA_HOME; empty or relative: $HOME/.local/share
    QString home;          // $HOME
};

struct StartFolder {
    QString dir;
    bool enter = false; // make `dir` the current directory
    Status status;      // why the user's folder could not be laid out
};

StartFolder chooseStartFolder(const StartFolderInputs &inputs);

// The installed template beside an installed executable, or empty.
QString installedTemplate(const QString &executableDir);

// Lays out `target` from `templateDir` when it has no data folder yet. Files
// already there are never replaced. The data folder is copied under a scratch
// name and renamed into place last, so an interrupted lay-out is finished at
// the next start and a folder with a data folder is never touched again. A
// new folder is readable by its owner only.
Status layOutProgramFolder(const QString &templateDir, const QString &target);

} // namespace norvik
