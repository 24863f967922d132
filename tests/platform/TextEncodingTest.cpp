/*
 * Checks how text files are turned into strings and back: the byte order mark picks the encoding,
 * and without one the bytes are read in a single-byte code page. TTextCodec does the separate
 * steps of decoding, encoding and splitting into lines. TTextLines joins them and remembers the
 * encoding of the file it last loaded, so that a save writes the same one.
 */
#include "platform/TextEncoding.h"
#include "platform/TextLines.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(TextCodec, ByteOrderMarkChoosesTheDecoding) {
  struct TCase {
    QByteArray Bytes;
    QString Text;
    TTextEncoding Encoding;
  };
  // Bytes that contain a zero are given with their length, as QByteArray would otherwise stop at
  // the first zero. Some literals are split after the mark because a letter such as F or A would
  // be taken as part of the hex escape. Two of the three UTF-8 mark bytes are no mark and come out
  // as two letters.
  const TCase wCases[] = {
      {QByteArray("\xEF\xBB\xBF"
                  "Figyel\xC3\xA9s"),
       QStringLiteral("Figyelés"), TTextEncoding::Utf8},
      {QByteArray("\xFF\xFE"
                  "A\0\x51\x01",
                  6),
       QStringLiteral("Aő"), TTextEncoding::Utf16LE},
      {QByteArray("\xFE\xFF"
                  "\0A\x01\x51",
                  6),
       QStringLiteral("Aő"), TTextEncoding::Utf16BE},
      {QByteArray("Figyel\xE9s"), QStringLiteral("Figyelés"), TTextEncoding::Ansi},
      // UTF-8 without a mark is read byte by byte in the code page
      {QByteArray("\xC3\xA9"), QStringLiteral("Ă©"), TTextEncoding::Ansi},
      {QByteArray(), QString(), TTextEncoding::Ansi},
      {QByteArray("\xEF\xBB"), QStringLiteral("ď»"), TTextEncoding::Ansi},
      // only the first mark is the file's; a second one is text
      {QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                  "x"),
       QStringLiteral("\uFEFFx"), TTextEncoding::Utf8},
  };
  for (const TCase& wCase : wCases) {
    const TDecodedText wDecoded = TTextCodec::DecodeWithBom(wCase.Bytes);
    EXPECT_EQ(wDecoded.Text, wCase.Text) << wCase.Bytes.toHex().toStdString();
    EXPECT_EQ(wDecoded.Encoding, wCase.Encoding) << wCase.Bytes.toHex().toStdString();
  }
}

TEST(TextCodec, EncodingWritesItsMarkAndBytes) {
  const QString wText = QStringLiteral("ő");
  // Encode leaves the mark out; whoever writes a file has to put Bom in front, once.
  EXPECT_EQ(TTextCodec::Bom(TTextEncoding::Utf8) + TTextCodec::Encode(wText, TTextEncoding::Utf8),
            QByteArray("\xEF\xBB\xBF\xC5\x91"));
  EXPECT_EQ(TTextCodec::Bom(TTextEncoding::Utf16LE) + TTextCodec::Encode(wText, TTextEncoding::Utf16LE),
            QByteArray("\xFF\xFE\x51\x01", 4));
  EXPECT_EQ(TTextCodec::Bom(TTextEncoding::Utf16BE) + TTextCodec::Encode(wText, TTextEncoding::Utf16BE),
            QByteArray("\xFE\xFF\x01\x51", 4));
  // The code page has no mark, so the letter's one byte is all there is.
  EXPECT_EQ(TTextCodec::Bom(TTextEncoding::Ansi) + TTextCodec::Encode(wText, TTextEncoding::Ansi), QByteArray("\xF5"));
}

TEST(TextCodec, LinesSplitAtEveryKindOfBreak) {
  struct TCase {
    QString Text;
    QStringList Lines;
  };
  // A break ends a line and does not start another, so a closing break adds no empty line. CR LF
  // counts as one break, but LF CR is two and gives two empty lines.
  const TCase wCases[] = {
      {QStringLiteral("a\r\nb\rc\nd"), {"a", "b", "c", "d"}},
      {QStringLiteral("a\r\n"), {"a"}},
      {QStringLiteral("a\n\nb\n"), {"a", "", "b"}},
      {QStringLiteral("\r\n"), {""}},
      {QStringLiteral("\n\r"), {"", ""}},
      {QString(), {}},
  };
  for (const TCase& wCase : wCases)
    EXPECT_EQ(TTextCodec::SplitLines(wCase.Text), wCase.Lines) << wCase.Text.toStdString();
}

TEST(TextLines, KeepsTheEncodingOfTheFileItRead) {
  TScratchExe wScratch;
  const QString wPath = wScratch.Path("lines.txt");

  // UTF-16 with its mark: written back in UTF-16 with the mark, CR LF after every line.
  WriteBytes(wPath, QByteArray("\xFF\xFE"
                               "a\0\n\0",
                               6));
  TTextLines wLines;
  wLines.LoadFromFile(wPath);
  EXPECT_EQ(wLines.Encoding(), TTextEncoding::Utf16LE);
  wLines.Add(QStringLiteral("ő"));
  wLines.SaveToFile(wPath);
  // Two bytes of mark and six characters of two bytes each make 14. The lone LF that was read is
  // saved as CR LF.
  EXPECT_EQ(ReadBytes(wPath), QByteArray("\xFF\xFE"
                                         "a\0\r\0\n\0\x51\x01\r\0\n\0",
                                         14));

  // A file without a mark switches the list back to the code page.
  WriteBytes(wPath, QByteArray("x\ry"));
  // Loading replaces the lines as well as the encoding: nothing of the first file shows up in the
  // next save.
  wLines.LoadFromFile(wPath);
  EXPECT_EQ(wLines.Encoding(), TTextEncoding::Ansi);
  wLines.Add(QStringLiteral("ő"));
  wLines.SaveToFile(wPath);
  // The last line had no break in the file and gets one when saved.
  EXPECT_EQ(ReadBytes(wPath), QByteArray("x\r\ny\r\n\xF5\r\n"));
}

TEST(TextLines, LoadingAMissingFileRaisesAndKeepsTheList) {
  TScratchExe wScratch;
  TTextLines wLines;
  wLines.Add(QStringLiteral("kept"));
  // The load has to fail before it touches the list, or the line added above would be lost.
  EXPECT_THROW(wLines.LoadFromFile(wScratch.Path("missing.txt")), std::exception);
  EXPECT_EQ(wLines.Lines(), QStringList{"kept"});
}
