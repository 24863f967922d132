/*
 * Pins down how JSON text is parsed, looked up, turned into plain text and written. Parse gives
 * null for text it refuses; otherwise Root leads to values explored by name or index, and Member
 * raises TException where a name is absent or the value is no object. The text of a number depends
 * on the current regional formats, which are shared state, so the fixture sets them before every
 * test. The writer is checked on its exact output and by parsing a quoted string again.
 */
#include "platform/Exceptions.h"
#include "platform/Json.h"
#include "platform/RegionalFormats.h"

#include <gtest/gtest.h>

namespace {

class JsonTest : public ::testing::Test {
protected:
  // One test switches to United States formats and leaves them set. With the formats set here the
  // number cases expect a decimal comma.
  void SetUp() override { TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c())); }
};

// Wraps the value as the only member of an object, parses it and returns the member's text. A
// failed parse throws instead of giving an empty string, since empty is the right answer for true,
// null and containers.
QString MemberText(const QString& pValueJson) {
  auto wDoc = TJsonDocument::Parse(QStringLiteral("{\"v\":") + pValueJson + u'}');
  if (!wDoc)
    throw std::runtime_error("does not parse: " + pValueJson.toStdString());
  return wDoc->Root().Member("v").Text();
}

}  // namespace

TEST_F(JsonTest, OnlyOneValueWithTheAllowedWhiteSpaceParses) {
  struct TCase {
    QString Text;
    bool Parses;
  };
  // Blank, tab, CR and LF may surround an object or array, a form feed may not. White space alone
  // holds no value and is refused like empty text.
  const TCase wCases[] = {
      {"{}", true},
      {" \t\r\n{\"a\":1} \r\n\t", true},
      {"[1,2] ", true},
      {QString(QChar(0xFEFF)) + "{\"a\":1}", true},
      {QString(2, QChar(0xFEFF)) + "{\"a\":1}", false},  // one mark, not two
      {"\"text\"", true},
      {"37", true},
      {"null", true},
      {"37 ", false},  // only an object or an array may be followed by white space
      {"\"a\" ", false},
      {"", false},
      {"   ", false},
      {"{} {}", false},
      {"{}x", false},
      {"{\"a\":}", false},
      {"[1,]", false},
      {"{'a':1}", false},
      {"<html>502 Bad Gateway</html>", false},
      {"\f{}", false},
  };
  for (const TCase& wCase : wCases)
    EXPECT_EQ(TJsonDocument::Parse(wCase.Text) != nullptr, wCase.Parses) << wCase.Text.toStdString();
}

TEST_F(JsonTest, MemberTextRule) {
  struct TCase {
    QString Json;
    QString Text;
  };
  // A number without point or exponent and at least 12 characters long, the minus counted, is kept
  // as a 64-bit integer if it fits: -12345678901 has exactly 12. The others show up to 15
  // significant digits, so 1234567890123456.0 becomes 1,23456789012346E15. Small values change to
  // exponent form between 0.00001 and 0.000001.
  const TCase wCases[] = {
      {"\"Kiss Anna\"", "Kiss Anna"},
      {"\"a\\\"b\\\\c\\n\\u0151\\/\"", "a\"b\\c\nő/"},
      {"\"Nagy Béla\"", QStringLiteral("Nagy Béla")},
      {"\"\\ufeffa\"", QStringLiteral("\uFEFFa")},  // a leading U+FEFF is a character of the string
      {"37", "37"},
      {"37.0", "37"},
      {"3.7e1", "37"},
      {"370e-1", "37"},
      {"-1", "-1"},
      {"256", "256"},
      {"1.5", "1,5"},
      {"-0.25", "-0,25"},
      {"0.00001", "0,00001"},
      {"0.000001", "1E-6"},
      {"1e20", "1E20"},
      {"123456789012345", "123456789012345"},  // at least 12 characters: 64-bit integer
      {"1234567890123456789", "1234567890123456789"},
      {"-12345678901", "-12345678901"},
      {"12345678901", "12345678901"},  // 11 characters: general format, still exact
      {"12345678901.5", "12345678901,5"},
      {"0.1234567890123456789", "0,123456789012346"},  // 15 significant digits
      {"1234567890123456.0", "1,23456789012346E15"},
      {"99999999999999999999", "1E20"},  // beyond 64 bits: general format
      {"0", "0"},
      {"-0", "0"},
      {"true", ""},
      {"false", ""},
      {"null", ""},
      {"{\"a\":1}", ""},
      {"[1,2]", ""},
      {"[[{},{},{}]]", ""},  // a container whose children lie beyond the text kept
      // Containers whose child slots lie beyond the text of the document
      // (a fuzzing finding: reading them raised std::out_of_range).
      {"[[[[]]]]", ""},
      {"[{},{},{},[[]]]", ""},
  };
  for (const TCase& wCase : wCases)
    EXPECT_EQ(MemberText(wCase.Json), wCase.Text) << wCase.Json.toStdString();
}

TEST_F(JsonTest, DecimalSeparatorFollowsTheRegionalFormats) {
  TRegionalFormats::SetCurrent(TRegionalFormats(QLocale(QLocale::English, QLocale::UnitedStates)));
  EXPECT_EQ(MemberText("1.5"), QStringLiteral("1.5"));
  EXPECT_EQ(MemberText("37.0"), QStringLiteral("37"));
}

TEST_F(JsonTest, MemberLookUp) {
  auto wDoc = TJsonDocument::Parse(
      QStringLiteral("{\"result\":{\"id\":1,\"id\":2,\"Name\":\"x\"},\"list\":[{\"a\":1},\"s\",3]}"));
  ASSERT_TRUE(wDoc);
  const TJsonValue wResult = wDoc->Root().Member("result");
  EXPECT_EQ(wResult.Member("id").Text(), QStringLiteral("1"));  // the first of two wins
  EXPECT_FALSE(wResult.Has("name"));                            // names match with case
  EXPECT_TRUE(wResult.Has("Name"));

  const TJsonValue wList = wDoc->Root().Member("list");
  ASSERT_TRUE(wList.IsArray());
  ASSERT_EQ(wList.Count(), 3);
  EXPECT_EQ(wList.Item(0).Member("a").Text(), QStringLiteral("1"));
  EXPECT_EQ(wList.Item(1).Text(), QStringLiteral("s"));
  // Find on a value that is no object gives nothing, where Member would raise.
  EXPECT_FALSE(wList.Item(1).Find("a"));
  // Count is for arrays: an object gives 0 although this one has three members.
  EXPECT_EQ(wResult.Count(), 0);

  // an absent member, or a value of another kind taken as an object,
  // raises with the text the log line quotes
  struct TCase {
    TJsonValue Value;
    const char* Name;
    QString Message;
  };
  const TCase wCases[] = {
      {wResult, "fileName", QStringLiteral("Value 'fileName' not found")},
      {wResult, "name", QStringLiteral("Value 'name' not found")},
      {wList.Item(2), "a", QStringLiteral("Invalid class typecast")},
      {wList, "a", QStringLiteral("Invalid class typecast")},
  };
  for (const TCase& wCase : wCases) {
    try {
      wCase.Value.Member(wCase.Name);
      ADD_FAILURE() << "no error for " << wCase.Name;
    } catch (const TException& wError) {
      EXPECT_EQ(wError.Message(), wCase.Message);
    }
  }
}

TEST_F(JsonTest, DeepNestingParsesWithoutRecursion) {
  // A parser that called itself for each bracket would need 100000 nested calls and could exhaust
  // the stack. Three steps down show that the chain of one-item arrays holds at the top; without
  // the closing brackets the result must still be null.
  const int wDepth = 100000;
  const QString wText = QString(wDepth, u'[') + QString(wDepth, u']');
  auto wDoc = TJsonDocument::Parse(wText);
  ASSERT_TRUE(wDoc);
  TJsonValue wValue = wDoc->Root();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(wValue.Count(), 1);
    wValue = wValue.Item(0);
  }
  EXPECT_FALSE(TJsonDocument::Parse(QString(wDepth, u'[')));
}

TEST_F(JsonTest, WriterEscapesOnlyWhatJsonRequires) {
  TJsonWriter wWriter;
  wWriter.BeginObject().Key(u"monitoredUsers").BeginArray();
  wWriter.BeginObject().Key(u"username").String(u"anna").Key(u"full_name").String(u"Kiss Anna").EndObject();
  wWriter.BeginObject()
      .Key(u"username")
      .String(u"q\"b\\s/")
      .Key(u"full_name")
      .String(QStringLiteral("Ő ű á é\t\x01"))
      .EndObject();
  wWriter.EndArray().EndObject();
  // The slash and the accented letters go out as they are; the tab gets its short escape and
  // U+0001 the long one.
  EXPECT_EQ(wWriter.Text(), QStringLiteral("{\"monitoredUsers\":[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"},"
                                           "{\"username\":\"q\\\"b\\\\s/\",\"full_name\":\"Ő ű á é\\t\\u0001\"}]}"));

  TJsonWriter wEmpty;
  wEmpty.BeginArray().EndArray();
  EXPECT_EQ(wEmpty.Text(), QStringLiteral("[]"));

  // what the writer writes, the reader reads back unchanged
  const QString wTricky = QStringLiteral("\"\\\r\n\x1F ő€");
  auto wDoc = TJsonDocument::Parse(u'[' + TJsonWriter::Quote(wTricky) + u']');
  ASSERT_TRUE(wDoc);
  EXPECT_EQ(wDoc->Root().Item(0).Text(), wTricky);
}
