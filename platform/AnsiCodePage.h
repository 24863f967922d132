#pragma once

#include <QByteArray>
#include <QString>

// The station's single-byte code page: Windows-1250 (Central European).
// The five bytes that Windows-1250 leaves unassigned (81, 83, 88, 90, 98)
// stand for the C1 controls of the same value, so any byte string survives
// Decode followed by Encode unchanged.
class TAnsiCodePage {
public:
  static QString Decode(const QByteArray& pBytes);
  static QString Decode(const char* pData, qsizetype pSize);
  // A character the code page lacks becomes '?', one per code point.
  static QByteArray Encode(QStringView pText);
  static char16_t CharOf(unsigned char pByte);
  // The text as the code page keeps it: Decode(Encode(pText)).
  static QString RoundTrip(QStringView pText);
};
