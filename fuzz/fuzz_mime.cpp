// Received mail in: the display headers, the body text and the attachments
// are taken out of arbitrary bytes. Attachments go to a scratch folder inside
// a private parent folder; a file appearing anywhere else in the parent, or a
// saved path outside the scratch folder, stops the run.
#include "mail/mimeparse.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Scratch {
    std::string parent;
    std::string box;

    Scratch()
    {
        char templ[] = "/tmp/norvik-fuzz-mime-XXXXXX";
        if (!mkdtemp(templ))
            std::abort();
        parent = templ;
        box = parent + "/box";
        if (mkdir(box.c_str(), 0700) != 0)
            std::abort();
    }
    ~Scratch()
    {
        empty(box);
        rmdir(box.c_str());
        rmdir(parent.c_str());
    }

    // Removes every entry of `dir`; returns how many there were. Anything
    // but a plain file is a finding.
    static int empty(const std::string &dir)
    {
        DIR *d = opendir(dir.c_str());
        if (!d)
            std::abort();
        int count = 0;
        while (dirent *entry = readdir(d)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            ++count;
            const std::string path = dir + '/' + entry->d_name;
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                std::fprintf(stderr, "not a plain file: %s\n", path.c_str());
                std::abort();
            }
            unlink(path.c_str());
        }
        closedir(d);
        return count;
    }

    void checkParentHoldsOnlyTheBox() const
    {
        DIR *d = opendir(parent.c_str());
        if (!d)
            std::abort();
        while (dirent *entry = readdir(d)) {
            if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..") &&
                std::strcmp(entry->d_name, "box")) {
                std::fprintf(stderr, "file written outside the folder: %s\n", entry->d_name);
                std::abort();
            }
        }
        closedir(d);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Scratch scratch;
    const QByteArrayView raw(reinterpret_cast<const char *>(data), qsizetype(size));

    const norvik::mail::ReceivedMessage message = norvik::mail::parseReceivedMessage(raw);
    (void)message;

    const QString box = QFile::decodeName(QByteArray(scratch.box.c_str()));
    const norvik::mail::Extraction extraction = norvik::mail::extractAttachments(raw, box);
    for (const norvik::mail::SavedAttachment &saved : extraction.saved) {
        if (saved.path != box + u'/' + saved.fileName || saved.fileName.contains(u'/') || saved.fileName.isEmpty()) {
            std::fprintf(stderr, "attachment path outside the folder: %s\n", qPrintable(saved.path));
            std::abort();
        }
    }
    scratch.checkParentHoldsOnlyTheBox();
    const int files = Scratch::empty(scratch.box);
    if (files != extraction.saved.size()) {
        std::fprintf(stderr, "%d files in the folder, %lld reported\n", files,
                     static_cast<long long>(extraction.saved.size()));
        std::abort();
    }
    return 0;
}
