#pragma once

#include "platform/TextEncoding.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// An ordered list of text lines that is loaded from and saved to a text
// file whole. It writes in the encoding of the last file it read (with that
// file's byte-order mark) and in the ANSI code page without a mark until a
// file with a mark has been read. Lines are written with CR LF, the last
// one included.
//
// The encoded bytes of the lines are kept alongside, so that saving after
// each added line costs the write and not a re-encoding of the whole list.
class TTextLines {
public:
  void LoadFromFile(const QString& pPath);
  void SaveToFile(const QString& pPath) const;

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
};
