/*
 * Reads and writes single entries of an INI text file. The object keeps only the file name, so
 * each read or write loads the file afresh and sees changes made by others. A lookup goes from the
 * loaded lines to the section's range, then to the first line with the key, comparing names
 * without regard to case. A write changes or inserts one line in that same list and puts the whole
 * text back, with the byte order mark and line break noted at loading.
 */
#include "platform/IniFile.h"

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/TextEncoding.h"

#include <QStringList>

#include <optional>

namespace {

const QByteArray cUtf8Bom("\xEF\xBB\xBF", 3);

struct TIniText {
  bool HasBom = false;
  QString LineBreak = QStringLiteral("\n");
  QStringList Lines;
};

std::optional<TIniText> LoadIni(const QString& pFileName) {
  if (!TFileSystem::FileExists(pFileName))
    return std::nullopt;
  QByteArray wBytes;
  try {
    wBytes = TFileSystem::ReadAll(pFileName);
  } catch (const TException&) {
    return std::nullopt;  // an unreadable file reads like a missing one
  }
  TIniText wIni;
  // The mark is noted so that a write can put it back, and cut off so that the text begins with
  // the first line.
  if (wBytes.startsWith(cUtf8Bom)) {
    wIni.HasBom = true;
    wBytes.remove(0, cUtf8Bom.size());
  }
  const QString wText = QString::fromUtf8(wBytes);
  // One CRLF anywhere is enough to have every line joined with CRLF on the next write.
  if (wText.contains(u"\r\n"))
    wIni.LineBreak = QStringLiteral("\r\n");
  wIni.Lines = TTextCodec::SplitLines(wText);
  return wIni;
}

// "[name]" gives name; anything else is no section header.
std::optional<QString> SectionName(const QString& pLine) {
  const QString wLine = pLine.trimmed();
  if (!wLine.startsWith(u'['))
    return std::nullopt;
  // Text after the bracket is ignored and an unclosed header still counts: "[ Main ] x" and
  // "[Main" both give "Main".
  const qsizetype wClose = wLine.indexOf(u']');
  return (wClose < 0 ? wLine.mid(1) : wLine.mid(1, wClose - 1)).trimmed();
}

bool IsComment(const QString& pLine) {
  const QString wLine = pLine.trimmed();
  return wLine.startsWith(u';') || wLine.startsWith(u'#');
}

bool SameName(const QString& pFirst, const QString& pSecond) {
  return QString::compare(pFirst, pSecond, Qt::CaseInsensitive) == 0;
}

// Whether the line is an entry of that key; on a match, the raw value.
std::optional<QString> KeyValue(const QString& pLine, const QString& pKey) {
  if (IsComment(pLine))
    return std::nullopt;
  // The first '=' divides key and value, so "Url=a=b" gives "a=b" for the key "Url".
  const qsizetype wEquals = pLine.indexOf(u'=');
  if (wEquals < 0 || !SameName(pLine.left(wEquals).trimmed(), pKey.trimmed()))
    return std::nullopt;
  return pLine.mid(wEquals + 1);
}

// Index range [first, end) of the section's body lines, or nullopt.
struct TSectionRange {
  qsizetype First;
  qsizetype End;
};

// Only the first section of that name is found. For "[A]", "x=1", "", "[B]", section A gives First
// 1 and End 3; an empty section gives First equal to End.
std::optional<TSectionRange> FindSection(const QStringList& pLines, const QString& pSection) {
  for (qsizetype i = 0; i < pLines.size(); ++i) {
    const auto wName = SectionName(pLines[i]);
    if (!wName || !SameName(*wName, pSection.trimmed()))
      continue;
    qsizetype wEnd = i + 1;
    while (wEnd < pLines.size() && !SectionName(pLines[wEnd]))
      ++wEnd;
    return TSectionRange{i + 1, wEnd};
  }
  return std::nullopt;
}

// Blanks outside the quotes go, those inside stay, and one matching pair is removed. The limit
// counts what is left after that; a negative one means no limit.
QString CleanValue(QString pValue, qsizetype pMaxLength) {
  pValue = pValue.trimmed();
  if (pValue.size() >= 2) {
    const QChar wFirst = pValue.front();
    if ((wFirst == u'"' || wFirst == u'\'') && pValue.back() == wFirst)
      pValue = pValue.mid(1, pValue.size() - 2);
  }
  return pMaxLength < 0 ? pValue : pValue.left(pMaxLength);
}

}  // namespace

TIniFile::TIniFile(QString pFileName) : FFileName(std::move(pFileName)) {}

QString TIniFile::ReadString(const QString& pSection, const QString& pKey, const QString& pDefault) const {
  return Read(pSection, pKey, pDefault, MaxValueLength);
}

QString TIniFile::ReadWholeString(const QString& pSection, const QString& pKey, const QString& pDefault) const {
  return Read(pSection, pKey, pDefault, -1);
}

QString TIniFile::Read(const QString& pSection, const QString& pKey, const QString& pDefault,
                       qsizetype pMaxLength) const {
  const std::optional<TIniText> wIni = LoadIni(FFileName);
  if (!wIni)
    return pDefault;
  const auto wRange = FindSection(wIni->Lines, pSection);
  if (!wRange)
    return pDefault;
  // An entry with nothing after '=' counts as found and gives an empty string, not the default.
  for (qsizetype i = wRange->First; i < wRange->End; ++i)
    if (const auto wValue = KeyValue(wIni->Lines[i], pKey))
      return CleanValue(*wValue, pMaxLength);
  return pDefault;
}

void TIniFile::WriteString(const QString& pSection, const QString& pKey, const QString& pValue) {
  TIniText wIni = LoadIni(FFileName).value_or(TIniText{});
  const QString wEntry = pKey + u'=' + pValue;
  QStringList& wLines = wIni.Lines;

  if (const auto wRange = FindSection(wLines, pSection)) {
    std::optional<qsizetype> wKeyLine;
    // A new key goes after the last line that isn't blank, which keeps the blank lines before the
    // next header in place.
    qsizetype wLastContent = wRange->First - 1;  // the header when the section is empty
    for (qsizetype i = wRange->First; i < wRange->End; ++i) {
      if (!wLines[i].trimmed().isEmpty())
        wLastContent = i;
      if (!wKeyLine && KeyValue(wLines[i], pKey))
        wKeyLine = i;
    }
    if (wKeyLine)
      wLines[*wKeyLine] = wEntry;
    else
      wLines.insert(wLastContent + 1, wEntry);
  } else {
    wLines.append(u'[' + pSection + u']');
    wLines.append(wEntry);
  }

  const QByteArray wBytes = (wLines.join(wIni.LineBreak) + wIni.LineBreak).toUtf8();
  try {
    TFileSystem::WriteAll(FFileName, wIni.HasBom ? cUtf8Bom : QByteArray(), wBytes);
  } catch (const TException&) {
    throw TException(QStringLiteral("Unable to write to %1").arg(FFileName));
  }
}

// Text that is no whole number, such as "30s", gives the default, and so do zero and negative
// values.
int ReadSeconds(const TIniFile& pIni, const QString& pSection, const QString& pKey, int pDefault) {
  bool wOk = false;
  const int wValue = pIni.ReadString(pSection, pKey, QString()).toInt(&wOk);
  return wOk && wValue > 0 ? wValue : pDefault;
}
