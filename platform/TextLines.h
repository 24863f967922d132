#pragma once

#include "platform/FileSystem.h"
#include "platform/TextEncoding.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// An ordered list of text lines that is loaded from and saved to a text
// file whole, or kept up to date in its file line by line. It writes in
// the encoding of the last file it read (with that file's byte-order mark)
// and in the ANSI code page without a mark until a file with a mark has
// been read. Lines are written with CR LF, the last one included.
//
// The encoded bytes of the lines are kept alongside, so that saving after
// each added line costs the write and not a re-encoding of the whole list.
class TTextLines {
public:
  // Raise what TFileSystem::ReadAll and WriteAll raise.
  void LoadFromFile(const QString& pPath);
  void SaveToFile(const QString& pPath) const;
  // Leaves the file with the bytes SaveToFile would write, but writes the
  // whole list only when it must: when the file is the one this list last
  // wrote there, as long as it left it, only the lines added since are
  // appended and synced, so that the cost of a line does not grow with the
  // file and a crash can cut only the last line. Otherwise (the first
  // write after a load or a clear, another path, a file missing, cut,
  // grown or replaced by someone else since) the file is replaced whole as
  // SaveToFile does. Raises what TFileSystem::WriteAll and
  // AppendIfUnchanged raise; after a failure the next call writes whole.
  void AppendToFile(const QString& pPath);

  void Add(const QString& pLine);
  void Clear();

  qsizetype Count() const { return FLines.size(); }
  const QString& operator[](qsizetype pIndex) const { return FLines[pIndex]; }
  const QStringList& Lines() const { return FLines; }
  TTextEncoding Encoding() const { return FEncoding; }

private:
  QStringList FLines;
  TTextEncoding FEncoding = TTextEncoding::Ansi;
  QByteArray FBytes;  // the lines in FEncoding, each followed by CR LF
  // The file as AppendToFile last left it: its mark and the first
  // FWritten.Size - mark bytes of FBytes. An empty path: none.
  QString FWrittenPath;
  TFileStamp FWritten;
};
