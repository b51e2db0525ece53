#pragma once

#include "core/fileio.h"
#include "core/status.h"
#include "records.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace norvik::store {

// Record numbers run from 1 to this (signed 16-bit).
inline constexpr int kMaxRecordNumber = 32767;

enum class ReadResult { Ok, EndOfFile, Failed };

// Whether a write reaches the disk before it returns, or later with flush().
enum class Sync { Now, Later };

// Subject, Date and From of one mail record, as a list shows them: decoded,
// with the spaces around them removed.
struct MailHeader {
    QString subject;
    QString date;
    QString from;
};

// A file of fixed-length records: no header, no index; record n lies at
// (n - 1) * length. Every operation opens the file, does its work and closes
// it again. Writes reach the disk before they return, unless the caller asks
// for Sync::Later and calls flush() itself.
//
// A trailing partial record (a damaged file) is never read as a record. It
// is not thrown away either: before anything overwrites or drops those bytes
// they are appended to "<file>.partial" beside the file.
class RecordFileBase {
public:
    RecordFileBase(QString path, QString tempPath, const Layout &layout);

    const QString &path() const noexcept { return path_; }
    const QString &tempPath() const noexcept { return tempPath_; }

    // Creates the file empty when it is missing.
    Status create() const;

    // File length ÷ record length, rounded to a whole number, halves to even
    // (a damaged 2.5-record file counts 2, a 2.6-record file 3). 0 when the
    // file is missing or cannot be read.
    int count() const;
    // Whole records in the file.
    qint64 completeRecords() const;

    // Sets the live flag of the whole records first..last (0 deleted, 1
    // live), flushed to disk before it returns; numbers past the last whole
    // record are left alone.
    Status setLiveFlags(int first, int last, qint16 flag) const;

    // Deletes the records first..last (numbers past the last whole record
    // are ignored), together with any record whose live flag is already 0.
    // The new file is built in the temporary file, flushed and renamed over
    // the old one; the old file is never written to, so a crash or a
    // failure at any moment leaves either the complete old file (nothing
    // deleted, no record marked) or the complete new one.
    Status removeRecords(int first, int last) const;

    // Drops the records whose live flag is 0 (left by another program or an
    // older version) in the same way: the file rewritten with the live
    // records only, in their order, numbered again from 1.
    Status compact() const;

    // Removes a temporary file that an interrupted rewrite left behind,
    // while the record file it belonged to is there. A rewrite replaces it
    // anyway; this keeps it from taking up space until then.
    Status discardStaleTemp() const;

    // Calls `visit` with the number and the bytes of every whole record, in
    // order, reading the file in large pieces (one open for the whole file,
    // not one per record); stops early when `visit` returns false. Leaves
    // the buffer alone. A missing file has no records.
    Status scan(const std::function<bool(int n, QByteArrayView record)> &visit) const;

    // Makes every earlier write of this file durable.
    Status flush() const;

    // From here on the file stays open after a write, for the writes that
    // follow (a mail check writes one record per message), until release().
    // Only while nothing but this object changes the file: a rewrite through
    // it releases the file first.
    void keepOpen() const;
    void release() const;

    // Test hook: called before each step of compact(); returning false makes
    // that step fail as a system call would.
    enum class CompactStep { OpenSource, CreateTemp, Copy, Flush, Replace };
    static inline std::function<bool(CompactStep)> compactFaultHook;

protected:
    // Rewrites the file without the records first..last and without the
    // dead ones (first > last: only the dead ones).
    Status rewriteWithout(int first, int last) const;

    ReadResult readRaw(int n, char *into, Status *error) const;
    Status writeRaw(int n, const char *from, Sync sync = Sync::Now) const;
    // Appends after the last whole record.
    Status appendRaw(const char *from, int *recordNumber) const;

    Status rangeError(int n) const;

    QString path_;
    QString tempPath_;
    const Layout *layout_;

private:
    struct Kept {
        bool wanted = false;
        fileio::Fd fd;
    };
    // Shared by copies, which name the same file.
    std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

// A record file together with its record buffer: every read fills the
// buffer, every write stores it, as the windows that share a file expect.
template <typename RecordT> class RecordFile : public RecordFileBase {
public:
    RecordFile(QString path, QString tempPath)
        : RecordFileBase(std::move(path), std::move(tempPath), RecordT::kLayout)
    {
    }

    RecordT &buffer() noexcept { return buffer_; }
    const RecordT &buffer() const noexcept { return buffer_; }

    // Reads record n into the buffer. EndOfFile for a number past the last
    // whole record (the buffer is left as it was); Failed, with `error` set,
    // for a number outside 1..32767 or a read error.
    ReadResult read(int n, Status *error = nullptr) { return readRaw(n, buffer_.data(), error); }

    // Stores the buffer as record n (1 .. whole records + 1).
    Status write(int n, Sync sync = Sync::Now) const { return writeRaw(n, buffer_.data(), sync); }
    // Stores `record` as record n, the buffer left alone.
    Status write(int n, const RecordT &record, Sync sync = Sync::Now) const { return writeRaw(n, record.data(), sync); }

    // Sets the buffer's line end and live flag and stores it after the last
    // whole record. `recordNumber` (optional) receives its number.
    Status append(int *recordNumber = nullptr)
    {
        buffer_.setLineEnd();
        buffer_.setLiveFlag(1);
        return appendRaw(buffer_.data(), recordNumber);
    }

private:
    RecordT buffer_;
};

class MailFile : public RecordFile<MailRecord> {
public:
    using RecordFile::RecordFile;

    // Subject, Date and From of every whole record, read without the bodies
    // (280 bytes of each 32284). Leaves the buffer alone.
    Status readHeaders(std::vector<MailHeader> &out) const;
    // The same for the records first .. first + count - 1 (from 1), as many
    // of them as the file holds whole.
    Status readHeaders(int first, int count, std::vector<MailHeader> &out) const;

    // The whole records a list shows: the file's whole records, at most the
    // highest record number.
    int listedRecords() const;
};

using AddressFile = RecordFile<AddressRecord>;

// The recipients of a group send: the address field of every record of the
// address file, in file order, as stored (`shown`) and without its trailing
// spaces (`recipients`).
Status groupRecipients(const AddressFile &addresses, QStringList &shown, QStringList &recipients);

} // namespace norvik::store
