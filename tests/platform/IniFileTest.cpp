/*
 * Checks reading and writing of INI values against real files in a scratch place. Tests of reading
 * put raw bytes into the file and ask for values; tests of writing call WriteString and compare
 * the file byte for byte, so line ends and untouched lines count too. The fixture builds its
 * TIniFile before a test body touches the file, so later changes to the file must show in the next
 * read.
 */
#include "platform/Exceptions.h"
#include "platform/IniFile.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

class IniFileTest : public ::testing::Test {
protected:
  // Declared first because members are initialised in this order: the path comes from the scratch
  // object and the INI object from the path.
  TScratchExe FScratch;
  QString FPath = FScratch.IniPath();
  TIniFile FIni{FPath};
};

// Section and key names match without regard to case, blanks around key and value go, then one
// matching pair of quotes goes, so the blanks inside "  spaced  " stay. A quote closed by the
// other kind is kept as text. An empty value is a value, not a reason for the default.
TEST_F(IniFileTest, ReadsByTheProfileStringRules) {
  WriteBytes(FPath,
             "; comment\r\n"
             "[Server]\r\n"
             "  url  =   http://127.0.0.1:8080/print   \r\n"
             "Quoted=\"  spaced  \"\r\n"
             "Single='x'\r\n"
             "Unmatched=\"x'\r\n"
             "Empty=\r\n"
             "[PRINTER]\r\n"
             "PRINTERNAME=Kártya ő\r\n"
             "[server]\r\n"
             "URL=second section of the same name is not read\r\n");
  struct TCase {
    const char* Section;
    const char* Key;
    QString Expected;
  };
  const TCase wCases[] = {
      {"SERVER", "URL", "http://127.0.0.1:8080/print"},
      {"server", "Url", "http://127.0.0.1:8080/print"},
      {"SERVER", "QUOTED", "  spaced  "},
      {"SERVER", "single", "x"},
      {"SERVER", "Unmatched", "\"x'"},
      {"SERVER", "Empty", ""},
      {"SERVER", "missing", "<default>"},
      {"PRINTER", "PRINTERNAME", QStringLiteral("Kártya ő")},
      {"PRINTER", "URL", "<default>"},
      {"NOSECTION", "URL", "<default>"},
  };
  for (const TCase& wCase : wCases)
    EXPECT_EQ(FIni.ReadString(wCase.Section, wCase.Key, "<default>"), wCase.Expected)
        << wCase.Section << "/" << wCase.Key;
}

TEST_F(IniFileTest, MissingFileGivesTheDefault) {
  EXPECT_EQ(FIni.ReadString("SERVER", "URL", "d"), QStringLiteral("d"));
}

TEST_F(IniFileTest, ValuesAreCutTo2047Characters) {
  const QString wLong = QString(3000, u'x');
  FIni.WriteString("MONITORED_USERS", "USERLIST", wLong);
  EXPECT_EQ(FIni.ReadString("MONITORED_USERS", "USERLIST", ""), QString(2047, u'x'));
  // the file itself keeps the whole value, and a whole read gives it back
  EXPECT_TRUE(ReadBytes(FPath).contains(QByteArray(3000, 'x')));
  EXPECT_EQ(FIni.ReadWholeString("MONITORED_USERS", "USERLIST", ""), wLong);
  // Blank, quote, 3000 characters, quote, blank: 3004 in all. Trimming and unquoting leave the
  // 3000, with no cut.
  FIni.WriteString("MONITORED_USERS", "USERLIST", " \"" + wLong + "\" ");
  EXPECT_EQ(FIni.ReadWholeString("monitored_users", "userlist", ""), wLong) << "the same rules but the length";
  EXPECT_EQ(FIni.ReadWholeString("MONITORED_USERS", "MISSING", "d"), QStringLiteral("d"));
}

// A replaced key takes the caller's spelling while the section line keeps its own, so PrinterName
// turns into PRINTERNAME under [printer]. A new key goes before the blank line that closes its
// section, and added lines take the CR LF ends already in use.
TEST_F(IniFileTest, WritesKeepEveryOtherLine) {
  WriteBytes(FPath,
             "\xEF\xBB\xBF; kept comment\r\n"
             "[SERVER]\r\n"
             "URL=http://a\r\n"
             "\r\n"
             "[printer]\r\n"
             "PrinterName=old\r\n"
             "Other=1\r\n");
  FIni.WriteString("PRINTER", "PRINTERNAME", "new");      // replaced in place
  FIni.WriteString("server", "UNIC", "abc");              // added at the end of its section
  FIni.WriteString("MONITORED_USERS", "USERLIST", "[]");  // section added at the end
  EXPECT_EQ(ReadBytes(FPath), QByteArray("\xEF\xBB\xBF; kept comment\r\n"
                                         "[SERVER]\r\n"
                                         "URL=http://a\r\n"
                                         "UNIC=abc\r\n"
                                         "\r\n"
                                         "[printer]\r\n"
                                         "PRINTERNAME=new\r\n"
                                         "Other=1\r\n"
                                         "[MONITORED_USERS]\r\n"
                                         "USERLIST=[]\r\n"));
  EXPECT_EQ(FIni.ReadString("PRINTER", "PrinterName", ""), QStringLiteral("new"));
}

TEST_F(IniFileTest, CreatesTheFileAndWritesEmptyValues) {
  // With no file to take the line ends from, plain LF is used. The empty value still gets its
  // line.
  FIni.WriteString("PRINTER", "PRINTERNAME", "");
  EXPECT_EQ(ReadBytes(FPath), QByteArray("[PRINTER]\nPRINTERNAME=\n"));
  FIni.WriteString("MONITORED_USERS", "USERLIST", QStringLiteral("[{\"username\":\"ő\"}]"));
  EXPECT_EQ(ReadBytes(FPath),
            QByteArray("[PRINTER]\nPRINTERNAME=\n[MONITORED_USERS]\nUSERLIST=[{\"username\":\"\xC5\x91\"}]\n"));
}

TEST_F(IniFileTest, AFailedWriteNamesTheFile) {
  TIniFile wIni(FScratch.Path("no-such-folder/Zentavo.INI"));
  try {
    wIni.WriteString("PRINTER", "PRINTERNAME", "x");
    FAIL() << "no error";
  } catch (const TException& wError) {
    EXPECT_EQ(wError.Message(), "Unable to write to " + FScratch.Path("no-such-folder/Zentavo.INI"));
  }
}
