/*
 * Converts between bytes and text in UTF-8, UTF-16 of either byte order and the ANSI code page.
 * DecodeWithBom picks the decoder by the leading mark and reports which encoding it found. Encode
 * writes no mark, so a caller that wants one puts the result of Bom in front.
 */
#include "platform/TextEncoding.h"

#include "platform/AnsiCodePage.h"

#include <QtEndian>

namespace {

QString DecodeUtf16(const char* pData, qsizetype pSize, bool pBigEndian) {
  const qsizetype wUnits = pSize / 2;  // a dangling odd byte is dropped
  QString wText(wUnits, Qt::Uninitialized);
  char16_t* wOut = reinterpret_cast<char16_t*>(wText.data());
  const auto* wIn = reinterpret_cast<const unsigned char*>(pData);
  for (qsizetype i = 0; i < wUnits; ++i) {
    const unsigned char wFirst = wIn[2 * i];
    const unsigned char wSecond = wIn[2 * i + 1];
    // Units are put together from single bytes, so the machine's own byte order and the alignment
    // of pData do not matter. Little-endian 41 00 gives 0x0041, the letter A.
    wOut[i] = pBigEndian ? char16_t(wFirst << 8 | wSecond) : char16_t(wSecond << 8 | wFirst);
  }
  return wText;
}

QByteArray EncodeUtf16(QStringView pText, bool pBigEndian) {
  QByteArray wBytes(pText.size() * 2, Qt::Uninitialized);
  auto* wOut = reinterpret_cast<unsigned char*>(wBytes.data());
  for (qsizetype i = 0; i < pText.size(); ++i) {
    const char16_t wUnit = pText[i].unicode();
    const unsigned char wHigh = wUnit >> 8, wLow = wUnit & 0xFF;
    wOut[2 * i] = pBigEndian ? wHigh : wLow;
    wOut[2 * i + 1] = pBigEndian ? wLow : wHigh;
  }
  return wBytes;
}

bool StartsWith(const char* pData, qsizetype pSize, const char* pMark, qsizetype pMarkSize) {
  // The size is tested first, so memcmp does not read past the end of a short input.
  return pSize >= pMarkSize && memcmp(pData, pMark, pMarkSize) == 0;
}

}  // namespace

QString TTextCodec::DecodeUtf8(const char* pData, qsizetype pSize) {
  QString wMarks;
  // A loop, because QString::fromUtf8 would drop the next mark if only the first were taken off
  // here.
  while (StartsWith(pData, pSize, "\xEF\xBB\xBF", 3)) {
    wMarks += QChar(0xFEFF);
    pData += 3;
    pSize -= 3;
  }
  return wMarks + QString::fromUtf8(pData, pSize);
}

TDecodedText TTextCodec::DecodeWithBom(const char* pData, qsizetype pSize) {
  // Exactly one mark is removed; a second one directly behind it stays in the text as U+FEFF.
  if (StartsWith(pData, pSize, "\xEF\xBB\xBF", 3))
    return {DecodeUtf8(pData + 3, pSize - 3), TTextEncoding::Utf8};
  if (StartsWith(pData, pSize, "\xFF\xFE", 2))
    return {DecodeUtf16(pData + 2, pSize - 2, false), TTextEncoding::Utf16LE};
  if (StartsWith(pData, pSize, "\xFE\xFF", 2))
    return {DecodeUtf16(pData + 2, pSize - 2, true), TTextEncoding::Utf16BE};
  return {TAnsiCodePage::Decode(pData, pSize), TTextEncoding::Ansi};
}

TDecodedText TTextCodec::DecodeWithBom(const QByteArray& pBytes) {
  return DecodeWithBom(pBytes.constData(), pBytes.size());
}

QByteArray TTextCodec::Bom(TTextEncoding pEncoding) {
  switch (pEncoding) {
    case TTextEncoding::Utf8: return QByteArray("\xEF\xBB\xBF", 3);
    case TTextEncoding::Utf16LE: return QByteArray("\xFF\xFE", 2);
    case TTextEncoding::Utf16BE: return QByteArray("\xFE\xFF", 2);
    case TTextEncoding::Ansi: break;
  }
  return {};
}

QByteArray TTextCodec::Encode(QStringView pText, TTextEncoding pEncoding) {
  switch (pEncoding) {
    case TTextEncoding::Utf8: return pText.toUtf8();
    case TTextEncoding::Utf16LE: return EncodeUtf16(pText, false);
    case TTextEncoding::Utf16BE: return EncodeUtf16(pText, true);
    case TTextEncoding::Ansi: break;
  }
  return TAnsiCodePage::Encode(pText);
}

QStringList TTextCodec::SplitLines(QStringView pText) {
  QStringList wLines;
  qsizetype wStart = 0;
  const qsizetype wSize = pText.size();
  for (qsizetype i = 0; i < wSize; ++i) {
    const QChar wChar = pText[i];
    if (wChar != u'\r' && wChar != u'\n')
      continue;
    wLines.append(pText.mid(wStart, i - wStart).toString());
    // Steps over the LF of a CR LF pair, which would otherwise add an empty line. In "a\r\nb" the
    // break at 1 moves the next start to 3.
    if (wChar == u'\r' && i + 1 < wSize && pText[i + 1] == u'\n')
      ++i;
    wStart = i + 1;
  }
  // Only a remainder makes a last line: "a\n" gives one line, "a\n\nb" gives three with an empty
  // one in the middle, and empty text gives none.
  if (wStart < wSize)
    wLines.append(pText.mid(wStart).toString());
  return wLines;
}
