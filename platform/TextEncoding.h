#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// How a text file or a reply body is turned into text: a leading byte-order
// mark chooses UTF-8 or UTF-16, anything else is read in the ANSI code page.
enum class TTextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

struct TDecodedText {
  QString Text;
  TTextEncoding Encoding = TTextEncoding::Ansi;
};

class TTextCodec {
public:
  // Detects and drops a byte-order mark; without one, every byte is a
  // character of the ANSI code page.
  static TDecodedText DecodeWithBom(const QByteArray& pBytes);
  static TDecodedText DecodeWithBom(const char* pData, qsizetype pSize);
  // UTF-8 bytes as text, a leading U+FEFF included (QString::fromUtf8 drops it).
  static QString DecodeUtf8(const char* pData, qsizetype pSize);
  // The mark of an encoding (empty for the ANSI code page).
  static QByteArray Bom(TTextEncoding pEncoding);
  // The text's bytes in the encoding, without a mark.
  static QByteArray Encode(QStringView pText, TTextEncoding pEncoding);
  // Lines split at CR LF, a lone CR or a lone LF; a break at the very end
  // does not start another line.
  static QStringList SplitLines(QStringView pText);
};
