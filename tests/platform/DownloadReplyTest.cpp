/*
 * Checks the streaming reader of download replies against expected outcomes and against a second,
 * simpler reading. Streamed runs the code under test, ThroughTheDocument parses the same bytes
 * into a whole document and looks the members up, and both return a TOutcome that can be compared.
 * The tables of hand-written cases run through both, which also checks the reference itself; very
 * large bodies go through the streaming reader alone, with bytes known from their construction.
 * The last test relies on the reference to judge thousands of random replies.
 */
#include "platform/AnsiCodePage.h"
#include "platform/DownloadReply.h"
#include "platform/Exceptions.h"
#include "platform/Json.h"
#include "platform/RegionalFormats.h"
#include "platform/TextEncoding.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>

namespace {

// What the download makes of a reply: an error text, "data is no array",
// or the file name and the bytes.
struct TOutcome {
  QString Error;
  // Kept apart from Error because the reader reports it by returning false, not by throwing.
  bool NotArray = false;
  QString FileName;
  QByteArray Bytes;
  bool operator==(const TOutcome&) const = default;
};

// GoogleTest finds this by argument lookup and uses it in failure messages. It shows 16 bytes at
// most, since some outcomes hold a million.
void PrintTo(const TOutcome& pOutcome, std::ostream* pOut) {
  if (!pOutcome.Error.isEmpty())
    *pOut << "error \"" << pOutcome.Error.toStdString() << '"';
  else if (pOutcome.NotArray)
    *pOut << "data is no array";
  else
    *pOut << "file \"" << pOutcome.FileName.toStdString() << "\" with " << pOutcome.Bytes.size() << " bytes "
          << pOutcome.Bytes.left(16).toHex(' ').toStdString();
}

TOutcome Error(const QString& pText) {
  TOutcome wOutcome;
  wOutcome.Error = pText;
  return wOutcome;
}

// Read stands outside the try block on purpose of the comparison: errors in the body have to be
// kept until Take reports them, and an exception thrown by Read itself would leave this function
// and fail the test.
TOutcome Streamed(const QByteArray& pBody) {
  TDownloadReply wReply = TDownloadReply::Read(pBody);
  TOutcome wOutcome;
  try {
    wOutcome.NotArray = !wReply.Take(wOutcome.FileName, wOutcome.Bytes);
    // The name may have been filled in by then. It is cleared because the document reading gives
    // no name in this case, and the two outcomes must compare equal.
    if (wOutcome.NotArray)
      wOutcome.FileName.clear();
  } catch (const TException& wError) {
    // Replaces the whole outcome, so a name or bytes taken before the error do not remain in it.
    wOutcome = Error(wError.Message());
  }
  return wOutcome;
}

// An element's byte, worked out here on its own rather than by the code
// under test: a signed 32-bit integer written in decimal (a sign, then
// ASCII digits), cut to its lowest 8 bits.
char ElementByte(const QString& pText) {
  const bool wNegative = pText.startsWith(u'-');
  qsizetype i = wNegative || pText.startsWith(u'+') ? 1 : 0;
  // False at once when nothing follows the sign, so "" and "-" are rejected without entering the
  // loop.
  bool wDigits = i < pText.size();
  qint64 wValue = 0;
  // Ends at the first character that is no digit. The value is then worthless, but wDigits is
  // false and the check below throws. With the cap, the largest intermediate value is about 11
  // million million, far inside 64 bits.
  for (; wDigits && i < pText.size(); ++i) {
    const char16_t wChar = pText[i].unicode();
    wDigits = wChar >= u'0' && wChar <= u'9';
    // held just past the 32-bit range, so it never overflows
    wValue = std::min<qint64>(wValue * 10 + (wChar - u'0'), qint64(1) << 40);
  }
  if (wNegative)
    wValue = -wValue;
  // Has to come after the sign is applied, because the range is not symmetric: -2147483648 is
  // accepted and 2147483648 is not.
  if (!wDigits || wValue < std::numeric_limits<int32_t>::min() || wValue > std::numeric_limits<int32_t>::max())
    throw TException(QStringLiteral("'%1' is not a valid integer value").arg(pText));
  // The mask works on the two's complement form, so -256 gives 00 and -93 gives A3.
  return static_cast<char>(wValue & 0xFF);
}

// The same reply read as a whole document and then looked up member by
// member: the reading the streaming one must agree with.
TOutcome ThroughTheDocument(const QByteArray& pBody) {
  // Parse signals bad JSON by an empty result, which is turned into the error text inside the try
  // block.
  const auto wJSON = TJsonDocument::Parse(TTextCodec::DecodeWithBom(pBody).Text);
  TOutcome wOutcome;
  try {
    if (!wJSON)
      throw TException(QStringLiteral("The reply is not valid JSON"));
    const TJsonValue wResult = wJSON->Root().Member("result");
    const QString wFileName = wResult.Member("fileName").Text();
    const TJsonValue wData = wResult.Member("file").Member("data");
    // Comes before the elements are read and before the name is stored, so this outcome carries
    // neither.
    if (!wData.IsArray()) {
      wOutcome.NotArray = true;
      return wOutcome;
    }
    // Uses the text of the value, not its spelling in the reply: 3.7e1 reads as "37" and passes,
    // 1.5 reads as "1,5" and throws. True, null, arrays and objects read as an empty text.
    for (qsizetype i = 0; i < wData.Count(); ++i)
      wOutcome.Bytes += ElementByte(wData.Item(i).Text());
    wOutcome.FileName = wFileName;
  } catch (const TException& wError) {
    wOutcome = Error(wError.Message());
  }
  return wOutcome;
}

// The file name is raw JSON and brings its own quotes, so a case can also pass a number or null.
QByteArray Reply(const QByteArray& pFileName, const QByteArray& pData) {
  return "{\"result\":{\"fileName\":" + pFileName + ",\"file\":{\"type\":\"Buffer\",\"data\":" + pData + "}}}";
}

TOutcome File(const QString& pName, const QByteArray& pBytes) {
  return TOutcome{{}, false, pName, pBytes};
}
const TOutcome cNotArray{{}, true, {}, {}};

// Puts the encoding's own mark in front. Marks already in the text come on top of it.
QByteArray Utf16(const QString& pText, bool pBigEndian) {
  return TTextCodec::Bom(pBigEndian ? TTextEncoding::Utf16BE : TTextEncoding::Utf16LE) +
         TTextCodec::Encode(pText, pBigEndian ? TTextEncoding::Utf16BE : TTextEncoding::Utf16LE);
}

// Sets the regional formats before each test, so that number texts and messages do not depend on
// the machine or on an earlier test.
class DownloadReplyTest : public ::testing::Test {
protected:
  void SetUp() override { TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c())); }
};

}  // namespace

TEST_F(DownloadReplyTest, OutcomesOfTheReplyShapes) {
  struct TCase {
    const char* Name;
    QByteArray Body;
    TOutcome Expected;
  };
  // Invalid JSON outranks everything, even when it follows a complete data array or a bad element:
  // "[true]" with an x after the reply reports the JSON, not the element. A leading zero is an
  // error in the number 037 but not in the string "0037", and 1e309 counts as invalid JSON because
  // it exceeds a double. Among several bad elements the first is named, so [37," 1",1.5] quotes '
  // 1'.
  const TCase wCases[] = {
      {"the card", Reply("\"x.pdf\"", "[37,80,68,70]"), File("x.pdf", "%PDF")},
      {"low 8 bits", Reply("\"x.pdf\"", "[256,-1,65,-256,2147483647,-2147483648,-0]"),
       File("x.pdf", QByteArray("\x00\xFF\x41\x00\xFF\x00\x00", 7))},
      {"member text of numbers", Reply("\"x.pdf\"", "[37.0,3.7e1,370e-1,3.7E+1,0.37e2]"), File("x.pdf", "%%%%%")},
      {"strings", Reply("\"x.pdf\"", "[\"37\",\"-1\",\"+37\",\"0037\",\"\\u0033\\u0037\"]"), File("x.pdf", "%\xFF%%%")},
      {"white space", Reply("\"x.pdf\"", "[ 37 ,\r\n80\t, 68 ]"), File("x.pdf", "%PD")},
      {"empty data", Reply("\"x.pdf\"", "[]"), File("x.pdf", "")},
      {"numeric file name", Reply("12.5", "[49]"), File("12,5", "1")},
      {"file name null", Reply("null", "[49]"), File("", "1")},
      {"escaped file name", Reply("\"k\\u00e1rtya.p\\u0064f\"", "[49]"), File(QStringLiteral("kártya.pdf"), "1")},
      {"not JSON", "<html/>", Error("The reply is not valid JSON")},
      {"empty", "", Error("The reply is not valid JSON")},
      {"cut short", Reply("\"x.pdf\"", "[37,80").chopped(1), Error("The reply is not valid JSON")},
      {"bad JSON after the data", Reply("\"x.pdf\"", "[37]") + ",", Error("The reply is not valid JSON")},
      {"bad element and bad JSON", Reply("\"x.pdf\"", "[true]") + "x", Error("The reply is not valid JSON")},
      {"trailing comma", Reply("\"x.pdf\"", "[37,]"), Error("The reply is not valid JSON")},
      {"leading zero", Reply("\"x.pdf\"", "[037]"), Error("The reply is not valid JSON")},
      {"number too big", Reply("\"x.pdf\"", "[1e309]"), Error("The reply is not valid JSON")},
      {"root an array", "[1]", Error("Invalid class typecast")},
      {"root a number", "37", Error("Invalid class typecast")},
      {"no result", "{\"res\":{}}", Error("Value 'result' not found")},
      {"result an array", "{\"result\":[]}", Error("Invalid class typecast")},
      {"error object", "{\"result\":{\"errorCode\":404,\"error\":\"x\"}}", Error("Value 'fileName' not found")},
      {"no file", "{\"result\":{\"fileName\":\"a.pdf\"}}", Error("Value 'file' not found")},
      {"file an array", "{\"result\":{\"fileName\":\"a.pdf\",\"file\":[1]}}", Error("Invalid class typecast")},
      {"no data", "{\"result\":{\"fileName\":\"a.pdf\",\"file\":{}}}", Error("Value 'data' not found")},
      {"data a string", Reply("\"x.pdf\"", "\"JVBERi0=\""), cNotArray},
      {"data null", Reply("\"x.pdf\"", "null"), cNotArray},
      {"data an object", Reply("\"x.pdf\"", "{\"0\":37}"), cNotArray},
      {"a fraction", Reply("\"x.pdf\"", "[37,1.5,70]"), Error("'1,5' is not a valid integer value")},
      {"true", Reply("\"x.pdf\"", "[37,true]"), Error("'' is not a valid integer value")},
      {"null element", Reply("\"x.pdf\"", "[null]"), Error("'' is not a valid integer value")},
      {"nested array", Reply("\"x.pdf\"", "[37,[1]]"), Error("'' is not a valid integer value")},
      {"object element", Reply("\"x.pdf\"", "[{}]"), Error("'' is not a valid integer value")},
      {"beyond 32 bits", Reply("\"x.pdf\"", "[2147483648]"), Error("'2147483648' is not a valid integer value")},
      {"below 32 bits", Reply("\"x.pdf\"", "[-2147483649]"), Error("'-2147483649' is not a valid integer value")},
      {"eleven digits", Reply("\"x.pdf\"", "[10000000000]"), Error("'10000000000' is not a valid integer value")},
      {"long integer", Reply("\"x.pdf\"", "[123456789012345]"),
       Error("'123456789012345' is not a valid integer value")},
      {"the first bad element is named", Reply("\"x.pdf\"", "[37,\" 1\",1.5]"),
       Error("' 1' is not a valid integer value")},
      {"a word", Reply("\"x.pdf\"", "[\"abc\"]"), Error("'abc' is not a valid integer value")},
      {"a bad element after a missing member counts less", "{\"result\":{\"file\":{\"data\":[true]}}}",
       Error("Value 'fileName' not found")},
  };
  // Two checks per case: if only the second fails, the reference is wrong rather than the reader.
  for (const TCase& wCase : wCases) {
    EXPECT_EQ(Streamed(wCase.Body), wCase.Expected) << wCase.Name;
    EXPECT_EQ(ThroughTheDocument(wCase.Body), wCase.Expected) << wCase.Name << " (document)";
  }
}

// A reader that works from front to back must remember what it has seen at each level. These cases
// fix that a name counts only at its own depth, and that a later member of the same name is
// skipped whatever it holds.
TEST_F(DownloadReplyTest, MembersInAnyOrderAndTheFirstOfANameWins) {
  struct TCase {
    const char* Name;
    QByteArray Body;
    TOutcome Expected;
  };
  const TCase wCases[] = {
      {"file before fileName", "{\"result\":{\"file\":{\"data\":[49]},\"fileName\":\"a.pdf\"}}", File("a.pdf", "1")},
      {"result last", "{\"x\":[1,{\"result\":2}],\"result\":{\"fileName\":\"a.pdf\",\"file\":{\"data\":[49]}}}",
       File("a.pdf", "1")},
      {"second result ignored",
       "{\"result\":{\"fileName\":\"a.pdf\",\"file\":{\"data\":[49]}},\"result\":{\"fileName\":\"b.txt\"}}",
       File("a.pdf", "1")},
      {"second result not looked at", "{\"result\":{\"fileName\":\"a.pdf\"},\"result\":{\"file\":{\"data\":[49]}}}",
       Error("Value 'file' not found")},
      {"first result an array wins", "{\"result\":[],\"result\":{\"fileName\":\"a.pdf\",\"file\":{\"data\":[]}}}",
       Error("Invalid class typecast")},
      {"two file names", "{\"result\":{\"fileName\":\"a.pdf\",\"fileName\":\"b.txt\",\"file\":{\"data\":[49]}}}",
       File("a.pdf", "1")},
      {"two files", "{\"result\":{\"fileName\":\"a\",\"file\":{\"data\":[49]},\"file\":{\"data\":[50]}}}",
       File("a", "1")},
      {"two data", "{\"result\":{\"fileName\":\"a\",\"file\":{\"data\":[49],\"data\":[true]}}}", File("a", "1")},
      {"first data not an array", "{\"result\":{\"fileName\":\"a\",\"file\":{\"data\":\"x\",\"data\":[49]}}}",
       cNotArray},
      {"names deeper down do not count",
       "{\"result\":{\"fileName\":\"a\",\"file\":{\"x\":{\"data\":[50]},\"data\":[49]}},\"data\":[51]}",
       File("a", "1")},
      {"data directly in result does not count", "{\"result\":{\"fileName\":\"a\",\"data\":[50],\"file\":{}}}",
       Error("Value 'data' not found")},
      {"names match with case", "{\"Result\":{\"fileName\":\"a\",\"file\":{\"data\":[49]}}}",
       Error("Value 'result' not found")},
      {"escaped names", "{\"res\\u0075lt\":{\"file\\u004eame\":\"a\",\"fi\\u006ce\":{\"d\\u0061ta\":[49]}}}",
       File("a", "1")},
  };
  for (const TCase& wCase : wCases) {
    EXPECT_EQ(Streamed(wCase.Body), wCase.Expected) << wCase.Name;
    EXPECT_EQ(ThroughTheDocument(wCase.Body), wCase.Expected) << wCase.Name << " (document)";
  }
}

// The mark at the start picks the encoding, and without one the bytes are read in the ANSI code
// page. UTF-8 without a mark therefore gives two characters for each accent: the bytes C3 A1 of á
// become "Ăˇ".
TEST_F(DownloadReplyTest, TextIsDecodedByTheByteOrderMark) {
  const QString wReply = QStringLiteral("{\"result\":{\"fileName\":\"kártya ő.pdf\",\"file\":{\"data\":[37,80]}}}");
  const QByteArray wUtf8Bom("\xEF\xBB\xBF");
  const TOutcome wCard = File(QStringLiteral("kártya ő.pdf"), "%P");
  struct TCase {
    const char* Name;
    QByteArray Body;
    TOutcome Expected;
  };
  // Of two marks the first selects the encoding and the second is tolerated by the JSON parser; a
  // third is an ordinary character where none may stand. A broken UTF-8 sequence becomes one
  // U+FFFD and is no error, and an odd byte at the end of UTF-16 is dropped. The byte A0 decodes
  // to a no-break space, which JSON does not accept as white space.
  const TCase wCases[] = {
      {"ANSI", TTextCodec::Encode(wReply, TTextEncoding::Ansi), wCard},
      {"UTF-8 read as ANSI", wReply.toUtf8(), File(QStringLiteral("kĂˇrtya Ĺ‘.pdf"), "%P")},
      {"UTF-8", wUtf8Bom + wReply.toUtf8(), wCard},
      // after the encoding's mark, the JSON text may carry one mark of its own
      {"UTF-8, two marks", wUtf8Bom.repeated(2) + wReply.toUtf8(), wCard},
      {"UTF-8, three marks", wUtf8Bom.repeated(3) + wReply.toUtf8(), Error("The reply is not valid JSON")},
      {"UTF-8 with a broken sequence", wUtf8Bom + Reply("\"a\xE2\"", "[49]"), File(QStringLiteral("a\uFFFD"), "1")},
      {"UTF-16 LE", Utf16(wReply, false), wCard},
      {"UTF-16 BE", Utf16(wReply, true), wCard},
      {"UTF-16 BE, dangling byte", Utf16(wReply, true) + 'x', wCard},
      {"UTF-16 LE, two marks", Utf16(QString(1, QChar(0xFEFF)) + wReply, false), wCard},
      {"UTF-16 BE, three marks", Utf16(QString(2, QChar(0xFEFF)) + wReply, true), Error("The reply is not valid JSON")},
      {"an ANSI byte outside a string", Reply("\"x\"", "[37]\xA0"), Error("The reply is not valid JSON")},
      {"a control character in a string", Reply("\"a\tb\"", "[37]"), Error("The reply is not valid JSON")},
  };
  for (const TCase& wCase : wCases) {
    EXPECT_EQ(Streamed(wCase.Body), wCase.Expected) << wCase.Name;
    EXPECT_EQ(ThroughTheDocument(wCase.Body), wCase.Expected) << wCase.Name << " (document)";
  }
}

TEST_F(DownloadReplyTest, HostileReplies) {
  // Deep enough that a reader calling itself once per level would be likely to exhaust the stack.
  // Both readings have to get through it.
  constexpr int cDepth = 100000;
  const QByteArray wOpen(cDepth, '['), wClose(cDepth, ']');
  const QByteArray wDeepObject = QByteArray("{\"a\":").repeated(cDepth) + "1" + QByteArray(cDepth, '}');
  struct TCase {
    const char* Name;
    QByteArray Body;
    TOutcome Expected;
  };
  // mid(1) drops the opening brace of the normal reply, so its members continue the object that
  // starts with "deep". Skipped values must be checked for balance all the same: one bracket too
  // few or too many makes the reply invalid.
  const TCase wCases[] = {
      {"nested arrays as an element", Reply("\"x\"", "[37," + wOpen + wClose + ",80]"),
       Error("'' is not a valid integer value")},
      {"nested arrays elsewhere", "{\"deep\":" + wOpen + wClose + "," + Reply("\"x\"", "[37]").mid(1), File("x", "%")},
      {"nested objects elsewhere", "{\"deep\":" + wDeepObject + "," + Reply("\"x\"", "[37]").mid(1), File("x", "%")},
      {"nested arrays as the reply", wOpen + wClose, Error("Invalid class typecast")},
      {"nested arrays never closed", Reply("\"x\"", "[37," + wOpen), Error("The reply is not valid JSON")},
      {"nested arrays closed once too often", "{\"x\":" + wOpen + wClose + "]}", Error("The reply is not valid JSON")},
  };
  for (const TCase& wCase : wCases) {
    EXPECT_EQ(Streamed(wCase.Body), wCase.Expected) << wCase.Name;
    EXPECT_EQ(ThroughTheDocument(wCase.Body), wCase.Expected) << wCase.Name << " (document)";
  }

  // a document of a million bytes as the service writes it, and with
  // blanks after the commas as a pretty-printer writes it
  QByteArray wDocument(1000000, Qt::Uninitialized), wCompact = "[", wPretty = "[";
  // A fixed seed, so each run builds the same document.
  std::mt19937 wRandom(7);
  for (qsizetype i = 0; i < wDocument.size(); ++i) {
    wDocument[i] = char(wRandom() & 0xFF);
    // The cast to uchar matters where char is signed: byte FF would be written as -1 instead of
    // 255.
    wCompact += QByteArray::number(uchar(wDocument[i])) + ',';
    wPretty += QByteArray::number(uchar(wDocument[i])) + ", ";
  }
  // Every element was written with a comma after it. The last comma becomes the closing bracket
  // here; the pretty form drops its comma and blank and then adds one.
  wCompact.back() = ']';
  wPretty.chop(2);
  wPretty += ']';
  EXPECT_EQ(Streamed(Reply("\"card.pdf\"", wCompact)), File("card.pdf", wDocument));
  EXPECT_EQ(Streamed(Reply("\"card.pdf\"", wPretty)), File("card.pdf", wDocument));
  // one leading zero deep inside it spoils it: ",42," becomes ",042,"
  QByteArray wSpoilt = wCompact;
  // An element takes about 3.6 characters on average, digits and comma, so the array has some 3.5
  // million and this position lies well inside it.
  qsizetype wAt = 2000000;
  // Commas three places apart enclose a number of two digits, which the inserted zero turns into
  // invalid JSON without changing anything else.
  while (!(wSpoilt[wAt] == ',' && wSpoilt[wAt + 1] != '0' && wSpoilt[wAt + 3] == ','))
    ++wAt;
  wSpoilt.insert(wAt + 1, '0');
  EXPECT_EQ(Streamed(Reply("\"card.pdf\"", wSpoilt)), Error("The reply is not valid JSON"));

  // a huge array: every byte value, a million elements, each in place
  QByteArray wBytes(1000000, Qt::Uninitialized);
  QByteArray wData = "[";
  // The index is 64 bits wide because i * 7919 reaches almost 8 thousand million.
  for (qint64 i = 0; i < wBytes.size(); ++i) {
    const qint64 wValue = i * 7919 % 251;
    wBytes[i] = char(wValue);
    // Every third element is written 256 lower, which leaves its low 8 bits alone. Element 3 has
    // the value 163, is written as -93 and must still give the byte A3. Element 0 goes out as -256
    // and gives 00.
    wData += QByteArray::number(i % 3 == 0 ? wValue - 256 : wValue) + ',';
  }
  wData.back() = ']';
  EXPECT_EQ(Streamed(Reply("\"big.pdf\"", wData)), File("big.pdf", wBytes));
  // a huge string where the file name goes
  const QByteArray wLongName(5000000, 'a');
  EXPECT_EQ(Streamed(Reply("\"" + wLongName + ".pdf\"", "[49]")), File(QString::fromLatin1(wLongName + ".pdf"), "1"));
}

// Replies built at random from the pieces a reply is made of, then bent a
// byte here and there: the streaming reading must come to exactly what
// the whole-document reading comes to.
TEST_F(DownloadReplyTest, AgreesWithTheDocumentReadingOnRandomReplies) {
  // A fixed seed makes a failing round come back with the same number on the next run.
  std::mt19937 wRandom(20240315);
  // The list must not be empty: its size minus one is the upper bound and would wrap around.
  auto wPick = [&wRandom](const std::vector<QByteArray>& pList) {
    return pList[std::uniform_int_distribution<size_t>(0, pList.size() - 1)(wRandom)];
  };
  // Draws 0 to 99, so 15 succeeds for the 15 values 0 to 14.
  auto wChance = [&wRandom](int pPercent) { return std::uniform_int_distribution<int>(0, 99)(wRandom) < pPercent; };
  // Many of these sit on an edge: both ends of the 32-bit range and the values just beyond,
  // numbers around the largest double, strings that do or do not hold an integer. The last is a
  // single ANSI letter, which is a broken sequence when the body is later given a UTF-8 mark.
  const std::vector<QByteArray> cElements = {"0",
                                             "37",
                                             "255",
                                             "256",
                                             "-1",
                                             "-0",
                                             "2147483647",
                                             "2147483648",
                                             "-2147483648",
                                             "-2147483649",
                                             "9999999999",
                                             "12345678901",
                                             "123456789012345678901234",
                                             "37.0",
                                             "3.7e1",
                                             "3.7E+1",
                                             "370e-1",
                                             "1.5",
                                             "1e308",
                                             "1e309",
                                             "0.1e309",
                                             "1e-400",
                                             "\"37\"",
                                             "\" 37\"",
                                             "\"+37\"",
                                             "\"0x25\"",
                                             "\"\\u0033\\u0037\"",
                                             "\"\"",
                                             "true",
                                             "false",
                                             "null",
                                             "[]",
                                             "[1]",
                                             "{}",
                                             "{\"a\":1}",
                                             "\"\xE1\""};
  const std::vector<QByteArray> cNames = {
      "\"x.pdf\"", "\"a.b.PDF\"", "\"ver1.0\\\\card\"",  "\"k\xE1rtya.pdf\"", "\"\\u0151.pdf\"", "12", "1.5", "null",
      "[]",        "{}",          "\"\\ud83d\\ude00.x\""};
  // The empty entry is listed three times, so half of the draws add no blank.
  const std::vector<QByteArray> cBlanks = {"", "", "", " ", "\r\n", "\t"};
  const std::vector<QByteArray> cNoise = {",", "[", "]", "{",    "}",    ":",    "\"", "\\", "-", ".",   "e",
                                          "0", "9", " ", "\x00", "\xA0", "\xEF", "t",  "n",  "u", "\\u", "\\ud800"};

  // A short array of 0 to 12 elements. Seven in ten are plain numbers from -300 to 300, which
  // crosses both ends of the byte range; the others come from the odd list.
  auto wDataArray = [&] {
    QByteArray wArray = "[" + wPick(cBlanks);
    const int wCount = std::uniform_int_distribution<int>(0, 12)(wRandom);
    for (int i = 0; i < wCount; ++i) {
      if (i)
        wArray += wPick(cBlanks) + "," + wPick(cBlanks);
      wArray +=
          wChance(70) ? QByteArray::number(std::uniform_int_distribution<int>(-300, 300)(wRandom)) : wPick(cElements);
    }
    return wArray + wPick(cBlanks) + "]";
  };
  // a document's array as the service writes it: long runs of 0..255 and
  // commas, now and then something else in the middle
  const std::vector<QByteArray> cOdd = {"1000", "07",  "00",         "",      "-1", " 5", "5 ",
                                        "1.5",  "256", "9999999999", "\"7\"", "]",  "x",  "1e2"};
  // About one element in a hundred is replaced. An empty replacement leaves two commas side by
  // side, and "]" closes the array too early, so these arrays can be invalid JSON as well.
  auto wCleanArray = [&] {
    QByteArray wArray = "[";
    const int wCount = std::uniform_int_distribution<int>(1, 400)(wRandom);
    for (int i = 0; i < wCount; ++i) {
      if (i)
        wArray += ',';
      wArray += wChance(1) ? wPick(cOdd) : QByteArray::number(std::uniform_int_distribution<int>(0, 255)(wRandom));
    }
    return wArray + "]";
  };
  // Takes the members by value because it shuffles them. With two members of the same name, chance
  // thus decides which comes first and has to win. Names are written unchanged, so an escaped one
  // stays escaped in the text.
  auto wObject = [&](std::vector<std::pair<QByteArray, QByteArray>> pMembers) {
    std::shuffle(pMembers.begin(), pMembers.end(), wRandom);
    QByteArray wText = "{";
    for (size_t i = 0; i < pMembers.size(); ++i)
      wText += (i ? "," : "") + wPick(cBlanks) + "\"" + pMembers[i].first + "\"" + wPick(cBlanks) + ":" +
               wPick(cBlanks) + pMembers[i].second;
    return wText + "}";
  };
  // Builds from the inside out: the file object, then result, then the root. Each part can be left
  // out, doubled or replaced by a value of the wrong kind, so that missing members, first-wins and
  // type errors all come up.
  auto wReply = [&] {
    std::vector<std::pair<QByteArray, QByteArray>> wFile = {{"type", "\"Buffer\""}};
    // Of the data members, 30 percent are clean arrays, 63 percent mixed ones and 7 percent a
    // single listed value, usually no array.
    if (wChance(90))
      wFile.push_back({"data", wChance(30) ? wCleanArray() : wChance(90) ? wDataArray() : wPick(cElements)});
    // A second data member. Half the time its name is spelled with an escape that decodes to the
    // same name, so it must count as a duplicate.
    if (wChance(15))
      wFile.push_back({wChance(50) ? "data" : "d\\u0061ta", wDataArray()});
    std::vector<std::pair<QByteArray, QByteArray>> wResult;
    if (wChance(90))
      wResult.push_back({"fileName", wPick(cNames)});
    if (wChance(15))
      wResult.push_back({"fileName", wPick(cNames)});
    if (wChance(90))
      wResult.push_back({"file", wChance(90) ? wObject(wFile) : wDataArray()});
    if (wChance(15))
      wResult.push_back({"file", wObject(wFile)});
    if (wChance(10))
      wResult.push_back({"errorCode", "404"});
    std::vector<std::pair<QByteArray, QByteArray>> wRoot;
    if (wChance(92))
      wRoot.push_back({"result", wChance(92) ? wObject(wResult) : wPick(cElements)});
    // Either a true duplicate or, with the capital letter, a name that must be ignored.
    if (wChance(15))
      wRoot.push_back({wChance(50) ? "result" : "Result", wObject(wResult)});
    if (wChance(20))
      wRoot.push_back({"extra", wDataArray()});
    // trailing blanks put the whole data array in reach of the hot path
    return wPick(cBlanks) + wObject(wRoot) + QByteArray(wChance(50) ? 24 : 0, ' ');
  };

  // Outcomes where data is no array are counted in neither.
  int wFiles = 0, wErrors = 0;
  for (int wRound = 0; wRound < 20000; ++wRound) {
    QByteArray wBody = wReply();
    // Six in ten replies stay as built; the others get one to three changes of a byte.
    const int wBends = wChance(60) ? 0 : std::uniform_int_distribution<int>(1, 3)(wRandom);
    // The check for an empty body protects the draw below, whose upper bound would be -1.
    for (int i = 0; i < wBends && !wBody.isEmpty(); ++i) {
      const qsizetype wAt = std::uniform_int_distribution<qsizetype>(0, wBody.size() - 1)(wRandom);
      switch (std::uniform_int_distribution<int>(0, 2)(wRandom)) {
        case 0: wBody.remove(wAt, 1); break;
        case 1: wBody.insert(wAt, wPick(cNoise)); break;
        default: wBody.replace(wAt, 1, wPick(cNoise)); break;
      }
    }
    // Half of the rounds, the values 3 to 5, keep the bytes without a mark. The others go through
    // the decoders for marked UTF-8 and UTF-16.
    switch (std::uniform_int_distribution<int>(0, 5)(wRandom)) {
      // Each byte is taken as one Latin-1 character first, so the result is valid UTF-8 whatever
      // the changes did.
      case 0: wBody = "\xEF\xBB\xBF" + QString::fromLatin1(wBody).toUtf8(); break;
      case 1:
        wBody = QByteArray("\xEF\xBB\xBF").repeated(std::uniform_int_distribution<int>(1, 5)(wRandom)) + wBody;
        break;  // bytes that may not be UTF-8
      // Decoding by the code page gives one character per byte, so every change to the body
      // survives in the UTF-16 form.
      case 2: wBody = Utf16(TAnsiCodePage::Decode(wBody), wChance(50)); break;
      default: break;  // ANSI
    }
    const TOutcome wExpected = ThroughTheDocument(wBody);
    // Stops at the first difference and prints the body, since later rounds would add little.
    ASSERT_EQ(Streamed(wBody), wExpected) << "round " << wRound << ": " << wBody.toStdString();
    wFiles += wExpected.Error.isEmpty() && !wExpected.NotArray;
    wErrors += !wExpected.Error.isEmpty();
  }
  // the rounds reach both ends
  EXPECT_GT(wFiles, 2000);
  EXPECT_GT(wErrors, 2000);
}
