/*
 * Checks the table that converts between single bytes and UTF-16 characters, in both directions.
 * Decoding is compared byte by byte with the CP1250 table of the system's iconv, encoding by a
 * round trip over all 256 bytes and by Hungarian samples with known bytes. Characters without a
 * byte must turn into a question mark.
 */
#include "platform/AnsiCodePage.h"

#include <gtest/gtest.h>

#include <iconv.h>

namespace {

// glibc's own CP1250 table, as an independent reference. Unassigned bytes
// give nullopt.
std::optional<char32_t> IconvDecode(unsigned char pByte) {
  // Naming the byte order keeps iconv from writing a byte-order mark first, which would take up
  // the four bytes of wOut.
  iconv_t wConv = iconv_open("UTF-32LE", "CP1250");
  if (wConv == iconv_t(-1))
    return std::nullopt;
  char wIn[1] = {char(pByte)};
  char32_t wOut = 0;
  char* wInPtr = wIn;
  char* wOutPtr = reinterpret_cast<char*>(&wOut);
  size_t wInLeft = 1, wOutLeft = sizeof wOut;
  const size_t wResult = iconv(wConv, &wInPtr, &wInLeft, &wOutPtr, &wOutLeft);
  iconv_close(wConv);
  if (wResult == size_t(-1))
    return std::nullopt;
  return wOut;
}

}  // namespace

TEST(AnsiCodePage, EveryByteSurvivesDecodeAndEncode) {
  QByteArray wAll;
  for (int i = 0; i < 256; ++i)
    wAll.append(char(i));
  const QString wText = TAnsiCodePage::Decode(wAll);
  // One character per byte, so positions in the text and in the bytes stay the same.
  ASSERT_EQ(wText.size(), 256);
  EXPECT_EQ(TAnsiCodePage::Encode(wText), wAll);
}

TEST(AnsiCodePage, AgreesWithTheSystemTableAndMapsTheFiveGapsToC1) {
  int wGaps = 0;
  for (int i = 0; i < 256; ++i) {
    const auto wReference = IconvDecode(static_cast<unsigned char>(i));
    const char16_t wOurs = TAnsiCodePage::CharOf(static_cast<unsigned char>(i));
    if (wReference) {
      EXPECT_EQ(char32_t(wOurs), *wReference) << "byte " << i;
    } else {
      ++wGaps;
      EXPECT_EQ(int(wOurs), i) << "unassigned byte " << i << " must stand for the C1 control";
    }
  }
  EXPECT_EQ(wGaps, 5);
}

TEST(AnsiCodePage, HungarianLettersAndReplacement) {
  struct TCase {
    QString Text;
    QByteArray Bytes;
  };
  // The emoji is two UTF-16 units but one character, so "x", emoji, "y" gives the three bytes x?y.
  const TCase wCases[] = {
      {QStringLiteral("Figyelés"), QByteArray("Figyel\xE9s")},
      {QStringLiteral("őűŐŰáé"), QByteArray("\xF5\xFB\xD5\xDB\xE1\xE9")},
      {QStringLiteral("€„”"), QByteArray("\x80\x84\x94")},
      // outside the code page: one '?' per character, also for a surrogate pair
      {QStringLiteral("a\u4E2Db"), QByteArray("a?b")},
      {QString::fromUtf8("x\xF0\x9F\x98\x80y"), QByteArray("x?y")},
      {QStringLiteral("ñ"), QByteArray("?")},
  };
  for (const TCase& wCase : wCases)
    EXPECT_EQ(TAnsiCodePage::Encode(wCase.Text), wCase.Bytes) << wCase.Text.toStdString();
  EXPECT_EQ(TAnsiCodePage::RoundTrip(QStringLiteral("Ñandú ő")), QStringLiteral("?andú ő"));
}
