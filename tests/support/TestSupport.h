#pragma once

#include <QByteArray>
#include <QStringList>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <ostream>
#include <thread>

// A scratch folder that stands in for the executable's folder: the program
// files (settings, log/, temp/) of a test land here and vanish afterwards.
class TScratchExe {
public:
  TScratchExe();
  ~TScratchExe();
  TScratchExe(const TScratchExe&) = delete;
  TScratchExe& operator=(const TScratchExe&) = delete;

  QString Folder() const;                    // with trailing '/'
  QString Path(const QString& pName) const;  // Folder() + pName
  QString ExePath() const { return Path(QStringLiteral("Zentavo")); }
  QString IniPath() const { return Path(QStringLiteral("Zentavo.INI")); }

private:
  QTemporaryDir FDir;
};

// Replaces the wall clock while it lives. Each reading takes the next
// queued moment; once the queue is down to one, that one repeats.
class TTestClock {
public:
  explicit TTestClock(const QDateTime& pNow);
  ~TTestClock();
  void Set(const QDateTime& pNow);
  void Queue(std::initializer_list<QDateTime> pMoments);

private:
  std::deque<QDateTime> FMoments;
};

// Checks pCondition every pStepMs until it holds (true) or pLimitMs have
// passed (false). The limits are for a loaded 2-core machine: seconds of
// delay are normal there, a minute means the awaited thing never comes.
bool WaitUntil(const std::function<bool()>& pCondition, int pLimitMs = 60000, int pStepMs = 5);

// Runs pAction on a thread of its own pMs milliseconds from now: for a test
// that meanwhile waits inside a call of the program, where no event loop
// turns. Joins the thread when it goes (the action has run by then).
class TAfter {
public:
  TAfter(int pMs, std::function<void()> pAction);
  ~TAfter();
  TAfter(const TAfter&) = delete;
  TAfter& operator=(const TAfter&) = delete;

private:
  std::thread FThread;
};

class TdtmData;
class TMemTable;

QByteArray ReadBytes(const QString& pPath);
void WriteBytes(const QString& pPath, const QByteArray& pBytes);

// A log line's message: the text after its stamp (after the first " - ";
// a line without one is all message).
QString MessageOf(const QString& pLine);
QStringList MessagesOf(const QStringList& pLines);
// The messages of the day's log file so far.
QStringList LogMessages(const TdtmData& pData);

// A user table's rows as "USERNAME|FULLNAME", the cursor left where it is;
// a closed table has none.
QStringList TableRows(const TMemTable& pTable);

// The USERLIST of a station that monitors 40 users (felhasznalo.01 to
// felhasznalo.40, "Kovácsné Szőke Erzsébet 01" to "... 40"): about 2,900
// characters, more than a profile string of 2,047 holds.
QString FortyUsersList();

// Readable failure messages for Qt's text types.
inline void PrintTo(const QString& pText, std::ostream* pOut) {
  *pOut << '"' << pText.toStdString() << '"';
}
inline void PrintTo(const QStringList& pList, std::ostream* pOut) {
  *pOut << '[';
  for (qsizetype i = 0; i < pList.size(); ++i)
    *pOut << (i ? ", \"" : "\"") << pList[i].toStdString() << '"';
  *pOut << ']';
}
inline void PrintTo(const QByteArray& pBytes, std::ostream* pOut) {
  *pOut << '"' << pBytes.toStdString() << '"';
}
