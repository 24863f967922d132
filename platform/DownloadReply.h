#pragma once

#include <QByteArray>
#include <QString>

// The download reply read in one pass, without building a tree: a card of
// 10 MB arrives as some 36 MB of JSON numbers, and only `result.fileName`
// and the bytes of `result.file.data` are wanted from it. The elements of
// `data` go straight into the byte buffer as they are read.
//
// Whatever the reply holds, the outcome is the one that reading the whole
// reply as a JSON document (TJsonDocument) and then looking the members up
// gives: the same texts are decoded (byte-order mark, else the ANSI code
// page), the same texts parse, the first member of a name wins, members
// may come in any order, and every element is read by the member-text rule.
class TDownloadReply {
public:
  // Reads the reply body. Never raises; what is wrong with the reply comes
  // out of Take.
  static TDownloadReply Read(const QByteArray& pBody);

  // The document's file name (the member text of `result.fileName`) and
  // its bytes, each element's member text taken as a signed 32-bit integer
  // and cut to its lowest 8 bits. Raises TException with the text the
  // member look-up gives for the first thing wrong, in the order the
  // members are read: not JSON, `result`, `fileName`, `file`, `data`. Gives
  // false, raising nothing, when `data` is no array. Raises for the first
  // element that is not a whole number in the 32-bit range.
  bool Take(QString& pFileName, QByteArray& pBytes);

  // A signed 32-bit decimal integer, or "'<text>' is not a valid integer value".
  static int32_t StrToInt(const QString& pText);

  // What the reading found.
  enum class TKind : uint8_t { Absent, Null, False, True, Number, String, Array, Object };
  struct TFacts {
    bool Parsed = false;
    TKind Root = TKind::Absent;
    TKind Result = TKind::Absent;  // the first `result` of the root object
    TKind FileName = TKind::Absent;
    TKind File = TKind::Absent;
    TKind Data = TKind::Absent;
    QString FileNameText;
    bool BadElement = false;  // an element of `data` that is not a whole 32-bit number
    QString BadElementText;   // the member text of the first such element
  };
  const TFacts& Facts() const { return FFacts; }

private:
  friend class TDownloadReplyReader;
  TFacts FFacts;
  QByteArray FBytes;
};
