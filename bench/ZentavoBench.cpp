// zentavo-bench MODE ...: Zentavo's side of the benchmarks, run from a
// scratch folder that stands in for the executable's folder. Prints
// key=value lines: times in seconds, one line per timed run (the report
// takes median, minimum and maximum), memory in KiB.
//
//   decode REPLY REPS               the download reply decoded in-process,
//                                   beside one pass that only finds the
//                                   digits and a memchr over the reply
//   decode-peak REPLY stream|document   its peak memory, streaming or as before
//   download URL ID REPS            DownloadAttach against the service
//   download-peak URL ID            one DownloadAttach: idle and peak memory
//   compose PDF REPS                PDF load + print-ready PDF (no spooling)
//   print PDF QUEUE REPS            the queue check alone, then DoPrint: queue
//                                   check, compose, the CUPS job
//   cycle URL QUEUE REPS [LINES]    one monitoring cycle with one card; with
//                                   LINES also a station whose day's log
//                                   holds that many lines, card by card in
//                                   turns with the first
//   log LINES REPS                  one more line in a day's file of LINES lines,
//                                   beside one write + fdatasync of as many bytes
//   log-day LINES                   the bytes a day of LINES lines sends to the
//                                   disk, line by line from an empty day, beside
//                                   the same lines each written and synced alone
//   backlog URL QUEUE CARDS         one cycle whose poll lists CARDS cards at once
//   requests URL QUEUE CARDS ACCESS_LOG
//                                   the same, and the requests the scheduler
//                                   answered meanwhile, by operation, from its
//                                   access log (AccessLogLevel all)

#include "data/dmData.h"
#include "platform/AppPaths.h"
#include "platform/DownloadReply.h"
#include "platform/Exceptions.h"
#include "platform/FileHandle.h"
#include "platform/FileSystem.h"
#include "platform/Json.h"
#include "platform/PdfPrint.h"
#include "platform/Printers.h"
#include "platform/Spooler.h"
#include "platform/TextEncoding.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using TClockType = std::chrono::steady_clock;

double Seconds(TClockType::time_point pStart) {
  return std::chrono::duration<double>(TClockType::now() - pStart).count();
}

// The times of pReps runs of pRun; pBetween runs untimed after each.
std::vector<double> TimeIt(int pReps, const std::function<void()>& pRun, const std::function<void()>& pBetween = {}) {
  std::vector<double> wTimes;
  for (int i = 0; i < pReps; ++i) {
    const auto wStart = TClockType::now();
    pRun();
    wTimes.push_back(Seconds(wStart));
    if (pBetween)
      pBetween();
  }
  return wTimes;
}

void Print(const char* pKey, double pValue) {
  std::printf("%s=%.9g\n", pKey, pValue);
}

void Print(const char* pKey, const std::vector<double>& pSamples) {
  for (double wSample : pSamples)
    Print(pKey, wSample);
}

[[noreturn]] void Fail(const std::string& pText) {
  std::fprintf(stderr, "zentavo-bench: %s\n", pText.c_str());
  std::exit(1);
}

// VmRSS or VmHWM of this process in KiB.
long StatusKb(const char* pField) {
  QFile wFile(QStringLiteral("/proc/self/status"));
  if (!wFile.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray& wLine : wFile.readAll().split('\n'))
    if (wLine.startsWith(pField))
      return wLine.mid(qsizetype(strlen(pField)) + 1).trimmed().split(' ').first().toLong();
  return -1;
}

// Starts a new peak: VmHWM falls back to the current resident size.
void ResetPeak() {
  QFile wFile(QStringLiteral("/proc/self/clear_refs"));
  if (!wFile.open(QIODevice::WriteOnly) || wFile.write("5") != 1)
    Fail("cannot reset the peak resident size (/proc/self/clear_refs)");
}

// The program's folder: settings, log/ and temp/ of one run.
class TScratch {
public:
  TScratch() {
    if (!FDir.isValid())
      Fail("no scratch folder");
    MakeCurrent();
  }
  // The data module finds its files through the executable's path.
  void MakeCurrent() const { TAppPaths::SetExePath(FDir.path() + QStringLiteral("/Zentavo")); }
  QString Path(const QString& pName) const { return FDir.path() + u'/' + pName; }

private:
  QTemporaryDir FDir;
};

void LogIn(TdtmData& pData, const TScratch& pScratch, const QString& pUrl) {
  QFile wIni(pScratch.Path(QStringLiteral("Zentavo.INI")));
  if (!wIni.open(QIODevice::WriteOnly) || wIni.write(("[SERVER]\nURL=" + pUrl + "\n").toUtf8()) < 0)
    Fail("cannot write the settings file");
  wIni.close();
  if (!pData.DoLogin(QStringLiteral("operator"), QStringLiteral("bench")))
    Fail("login refused by " + pUrl.toStdString());
}

// The reply read the way it was before the streaming reader: the whole
// text decoded, a document built, then the members looked up.
QByteArray DecodeThroughTheDocument(const QByteArray& pBody) {
  const auto wJSON = TJsonDocument::Parse(TTextCodec::DecodeWithBom(pBody).Text);
  if (!wJSON)
    Fail("the reply does not parse");
  const TJsonValue wData = wJSON->Root().Member("result").Member("file").Member("data");
  QByteArray wBytes(wData.Count(), Qt::Uninitialized);
  for (qsizetype i = 0; i < wData.Count(); ++i)
    wBytes[i] = static_cast<char>(TDownloadReply::StrToInt(wData.Item(i).Text()) & 0xFF);
  return wBytes;
}

QByteArray DecodeStreaming(const QByteArray& pBody) {
  TDownloadReply wReply = TDownloadReply::Read(pBody);
  QString wName;
  QByteArray wBytes;
  if (!wReply.Take(wName, wBytes))
    Fail("data is no array");
  return wBytes;
}

// The least any reading of the reply must do: one pass that finds where
// the digits are (the first digit of each run), 64 bytes at a time as a
// bit mask, at about the speed of memchr. Gives the number of runs, so the
// work cannot be dropped.
size_t DigitRuns(const QByteArray& pBody) {
  const auto* wP = reinterpret_cast<const unsigned char*>(pBody.constData());
  const size_t wSize = size_t(pBody.size());
  size_t wRuns = 0;
  size_t i = 0;
#if defined(__SSE2__)
  uint64_t wCarry = 0;  // 1 when the byte before the block was a digit
  const __m128i wBelow = _mm_set1_epi8('0' - 1);
  const __m128i wAbove = _mm_set1_epi8('9' + 1);
  const auto wDigits16 = [&](size_t pAt) {
    const __m128i wBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wP + pAt));
    // signed compares: bytes of 128 and above are negative, so no digits
    return uint64_t(
        unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(wBytes, wBelow), _mm_cmplt_epi8(wBytes, wAbove)))));
  };
  for (; i + 64 <= wSize; i += 64) {
    const uint64_t wDigits = wDigits16(i) | wDigits16(i + 16) << 16 | wDigits16(i + 32) << 32 | wDigits16(i + 48) << 48;
    wRuns += size_t(__builtin_popcountll(wDigits & ~(wDigits << 1 | wCarry)));
    wCarry = wDigits >> 63;
  }
#endif
  for (; i < wSize; ++i)
    wRuns += unsigned(wP[i] - '0') < 10 && (i == 0 || unsigned(wP[i - 1] - '0') >= 10);
  return wRuns;
}

int Decode(const QString& pReply, int pReps) {
  const QByteArray wBody = TFileSystem::ReadAll(pReply);
  Print("reply_bytes", double(wBody.size()));
  qsizetype wSize = 0;
  Print("decode_s", TimeIt(pReps, [&] { wSize = DecodeStreaming(wBody).size(); }));
  Print("doc_bytes", double(wSize));
  // the physical limit, and the memory's own speed: a byte that is not there
  size_t wRuns = 0;
  Print("digit_scan_s", TimeIt(pReps, [&] { wRuns = DigitRuns(wBody); }));
  Print("digit_runs", double(wRuns));
  const void* wFound = nullptr;
  Print("memchr_s", TimeIt(pReps, [&] { wFound = std::memchr(wBody.constData(), 0x01, size_t(wBody.size())); }));
  if (wFound)
    Fail("the reply holds a byte 01");
  // the document reading it replaced, for comparison
  Print("decode_dom_s",
        TimeIt(std::max(1, std::min(pReps, 3)), [&] { wSize = DecodeThroughTheDocument(wBody).size(); }));
  return 0;
}

// In a fresh process: a heap that has held a document before would hide
// part of the peak.
int DecodePeak(const QString& pReply, bool pDocument) {
  const QByteArray wBody = TFileSystem::ReadAll(pReply);
  const long wBefore = StatusKb("VmRSS:");
  ResetPeak();
  const qsizetype wSize = (pDocument ? DecodeThroughTheDocument(wBody) : DecodeStreaming(wBody)).size();
  Print(pDocument ? "decode_dom_peak_kb" : "decode_peak_kb", double(StatusKb("VmHWM:") - wBefore));
  Print("doc_bytes", double(wSize));
  return 0;
}

int Download(const QString& pUrl, const QString& pId, int pReps) {
  TScratch wScratch;
  TdtmData wData;
  LogIn(wData, wScratch, pUrl);
  QString wFile;
  Print("download_s", TimeIt(
                          pReps,
                          [&] {
                            if (!wData.DownloadAttach(pId, wFile))
                              Fail("download failed: " + wData.DataLogSzoveg().toStdString());
                          },
                          [&] { TFileSystem::DeleteFile(wFile); }));
  return 0;
}

int DownloadPeak(const QString& pUrl, const QString& pId) {
  TScratch wScratch;
  TdtmData wData;
  LogIn(wData, wScratch, pUrl);
  // The first download of the process: a heap that has held a reply
  // before would hide part of the peak.
  QString wFile;
  const long wIdle = StatusKb("VmRSS:");
  ResetPeak();
  if (!wData.DownloadAttach(pId, wFile))
    Fail("download failed: " + wData.DataLogSzoveg().toStdString());
  Print("idle_kb", double(wIdle));
  Print("peak_above_idle_kb", double(StatusKb("VmHWM:") - wIdle));
  Print("doc_bytes", double(QFileInfo(wFile).size()));
  return 0;
}

int Compose(const QString& pPdf, int pReps) {
  // The card queue's paper: CR80, 1 mm margins, 300 dpi.
  const TCurrentPrinter wPrinter(QStringLiteral("ZentavoCard"),
                                 TPrinterPaper{QStringLiteral("om_cr80_85.6x54mm"), 8560, 5400, 100, 100, 100, 100},
                                 300, 300);
  TPdfDocument wDocument;
  int wPages = 0;
  qsizetype wOut = 0;
  Print("compose_s", TimeIt(pReps, [&] {
          wDocument.LoadFromFile(pPdf);
          wPages = wDocument.PageCount();
          wOut = TPdfPrinter::PrintFile(wDocument, wPrinter).size();
          wDocument.Reset();
        }));
  Print("pages", wPages);
  Print("print_file_bytes", double(wOut));
  return 0;
}

bool QueueEmpty(const QString& pQueue) {
  TSpooler wSpooler;
  std::vector<TSpoolJob> wJobs;
  return wSpooler.Open(pQueue) && wSpooler.ReadJobs(wJobs) && wJobs.empty();
}

void WaitForEmptyQueue(const QString& pQueue) {
  const auto wStart = TClockType::now();
  while (!QueueEmpty(pQueue)) {
    if (Seconds(wStart) > 60)
      Fail("the queue " + pQueue.toStdString() + " does not empty");
    QThread::msleep(2);
  }
}

int PrintCard(const QString& pPdf, const QString& pQueue, int pReps) {
  TScratch wScratch;
  TdtmData wData;
  wData.PrinterName = pQueue;
  WaitForEmptyQueue(pQueue);
  // the queue check alone, as DoPrint starts with it
  Print("queue_check_s", TimeIt(pReps, [&] {
          if (!wData.CheckPrinterSpooler())
            Fail("queue check failed: " + wData.DataLogSzoveg().toStdString());
        }));
  Print("print_s", TimeIt(
                       pReps,
                       [&] {
                         if (!wData.DoPrint(pPdf))
                           Fail("print failed: " + wData.DataLogSzoveg().toStdString());
                       },
                       [&] { WaitForEmptyQueue(pQueue); }));
  return 0;
}

// Writes pBytes to pPath with one write.
void WriteOnce(const QByteArray& pPath, const QByteArray& pBytes) {
  const int wFd = ::open(pPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (wFd < 0 || ::write(wFd, pBytes.constData(), size_t(pBytes.size())) != pBytes.size() || ::close(wFd) != 0)
    Fail("cannot write " + pPath.toStdString());
}

// The floor of a log line that lasts: its bytes added to the file with one
// write(2), then fdatasync.
void AppendOnce(const TFileHandle& pFile, const QByteArray& pBytes) {
  if (::write(pFile.Fd(), pBytes.constData(), size_t(pBytes.size())) != pBytes.size() || ::fdatasync(pFile.Fd()) != 0)
    Fail("cannot append to the floor's file");
}

// A file for the floor's lines, holding pBytes already.
TFileHandle FloorFile(const TScratch& pScratch, const QByteArray& pBytes) {
  const QByteArray wPath = QFile::encodeName(pScratch.Path(QStringLiteral("floor.log")));
  TFileHandle wFile(::open(wPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
  if (!wFile.IsOpen() || ::write(wFile.Fd(), pBytes.constData(), size_t(pBytes.size())) != pBytes.size() ||
      ::fsync(wFile.Fd()) != 0)
    Fail("cannot write " + wPath.toStdString());
  return wFile;
}

// What the storage layer has been sent for this process so far: write_bytes
// of /proc/self/io, counted a page each time a clean page is written to.
double WrittenBytes() {
  QFile wFile(QStringLiteral("/proc/self/io"));
  if (!wFile.open(QIODevice::ReadOnly))
    Fail("cannot read /proc/self/io");
  for (const QByteArray& wLine : wFile.readAll().split('\n'))
    if (wLine.startsWith("write_bytes:"))
      return wLine.mid(12).trimmed().toDouble();
  Fail("no write_bytes in /proc/self/io");
}

// The i-th line of a monitoring day.
QString DayMessage(int i) {
  return QStringLiteral("A %1 azonosítójú csatolmány nyomtatottként megjelölve").arg(4711 + i);
}

// Writes the day's log file as a station at noon has it: pLines lines of
// a monitoring day, stamped as the data module stamps them. Gives the
// file's name.
QString PrefillLog(int pLines) {
  QString wFileName;
  {
    TdtmData wData;
    wData.AddDataLog(QStringLiteral("Zentavo program indítása"));
    wFileName = wData.LogFileName();
  }
  QByteArray wDay = TFileSystem::ReadAll(wFileName);
  const QByteArray wStamp = wDay.left(wDay.indexOf(" - ") + 3);
  for (int i = 0; wDay.count('\n') < pLines; ++i)
    wDay += wStamp + TTextCodec::Encode(DayMessage(i), TTextEncoding::Ansi) + "\r\n";
  WriteOnce(QFile::encodeName(wFileName), wDay);
  return wFileName;
}

// One station: its folder (with a day's log of pLogLines lines), its data
// module, logged in, one monitored user, the card printer; counts the
// cards reported printed.
struct TStation {
  TScratch Scratch;
  TdtmData Data;
  int Printed = 0;

  TStation(const QString& pUrl, const QString& pQueue, int pLogLines) {
    if (pLogLines > 0)  // before the data module's first line, which reads the file
      Print("log_lines_before", double(TFileSystem::ReadAll(PrefillLog(pLogLines)).count('\n')));
    LogIn(Data, Scratch, pUrl);
    Data.PrinterName = pQueue;
    Data.mdaMonitoredUsers.Open();
    Data.mdaMonitoredUsers.Append();
    Data.mdaMonitoredUsers.SetField(QStringLiteral("USERNAME"), QStringLiteral("kartya"));
    Data.mdaMonitoredUsers.SetField(QStringLiteral("FULLNAME"), QStringLiteral("Kártya Kata"));
    Data.mdaMonitoredUsers.Post();
    Data.SetOnDataLog([this](TdtmData* pSender) {
      if (pSender->DataLogSzoveg().endsWith(QStringLiteral("nyomtatottként megjelölve")))
        ++Printed;
    });
  }
  void Check(int pReps) const {
    if (Printed != pReps)
      Fail("cards printed and reported: " + std::to_string(Printed) + " of " + std::to_string(pReps) +
           "; last line: " + Data.DataLogSzoveg().toStdString());
  }
};

// With pLogLines, a second station whose day's log holds that many lines
// takes turns with the first card by card, so both meet the same machine.
int Cycle(const QString& pUrl, const QString& pQueue, int pReps, int pLogLines) {
  TStation wEmpty(pUrl, pQueue, 0);
  std::optional<TStation> wFull;
  if (pLogLines > 0)
    wFull.emplace(pUrl, pQueue, pLogLines);
  std::vector<double> wEmptyTimes, wFullTimes;
  WaitForEmptyQueue(pQueue);
  TStation* const wOther = wFull ? &*wFull : nullptr;
  for (int i = 0; i < pReps; ++i) {
    // the one that goes first changes every card
    for (TStation* wStation : {i % 2 ? wOther : &wEmpty, i % 2 ? &wEmpty : wOther}) {
      if (!wStation)
        continue;
      wStation->Scratch.MakeCurrent();
      const auto wStart = TClockType::now();
      wStation->Data.DoMonitoring();
      (wStation == &wEmpty ? wEmptyTimes : wFullTimes).push_back(Seconds(wStart));
      WaitForEmptyQueue(pQueue);
    }
  }
  Print("cycle_sample_s", wEmptyTimes);
  wEmpty.Check(pReps);
  if (wFull) {
    Print("cycle_log_sample_s", wFullTimes);
    wFull->Check(pReps);
  }
  return 0;
}

// A backlog: one cycle against a service that lists pCards cards at once,
// on a printer that takes a while for each (the capture backend's delay,
// set by scripts/bench). From the poll to the last printed report, and
// the downloads it took; every card must be printed and reported once.
int Backlog(const QString& pUrl, const QString& pQueue, int pCards) {
  TStation wStation(pUrl, pQueue, 0);
  int wDownloads = 0;
  wStation.Data.SetOnDataLog({});  // this figure counts the downloads too
  wStation.Data.SetOnDataLog([&](TdtmData* pSender) {
    const QString& wLine = pSender->DataLogSzoveg();
    if (wLine.contains(QStringLiteral(" - Nyomtatandó fájl letöltése (")))
      ++wDownloads;
    if (wLine.endsWith(QStringLiteral("nyomtatottként megjelölve")))
      ++wStation.Printed;
  });
  WaitForEmptyQueue(pQueue);
  wStation.Scratch.MakeCurrent();
  const auto wStart = TClockType::now();
  wStation.Data.DoMonitoring();
  Print("backlog_s", Seconds(wStart));
  Print("backlog_cards", double(pCards));
  Print("backlog_downloads", double(wDownloads));
  wStation.Check(pCards);
  return 0;
}

// The size of the scheduler's access log once it has stopped growing: the
// scheduler writes a request's line when it has answered it, so the log
// is read again until it stays the same for a moment (at most a few
// seconds).
qint64 SettledSize(const QString& pAccessLog) {
  const auto wStart = TClockType::now();
  qint64 wSize = QFileInfo(pAccessLog).size();
  for (;;) {
    QThread::msleep(200);
    const qint64 wNow = QFileInfo(pAccessLog).size();
    if (wNow == wSize || Seconds(wStart) > 5)
      return wNow;
    wSize = wNow;
  }
}

// A backlog as above, and the requests the scheduler answered during the
// cycle, from its access log: one line per request, its operation after
// the status and the size ("... \"POST / HTTP/1.1\" 200 284
// Get-Notifications successful-ok"). A request the scheduler did not
// answer with 200 is counted under its operation and HTTP status.
int Requests(const QString& pUrl, const QString& pQueue, int pCards, const QString& pAccessLog) {
  TStation wStation(pUrl, pQueue, 0);
  WaitForEmptyQueue(pQueue);
  wStation.Scratch.MakeCurrent();
  const qint64 wFrom = SettledSize(pAccessLog);
  wStation.Data.DoMonitoring();
  wStation.Check(pCards);
  const qint64 wTo = SettledSize(pAccessLog);
  QFile wFile(pAccessLog);
  if (!wFile.open(QIODevice::ReadOnly) || !wFile.seek(wFrom))
    Fail("cannot read " + pAccessLog.toStdString());
  std::map<QByteArray, int> wByOperation;
  int wTotal = 0;
  for (const QByteArray& wLine : wFile.read(wTo - wFrom).split('\n')) {
    const qsizetype wQuote = wLine.lastIndexOf('"');
    if (wQuote < 0)
      continue;
    const QList<QByteArray> wFields = wLine.mid(wQuote + 1).simplified().split(' ');
    if (wFields.size() < 3)
      Fail("an access log line without its operation: " + wLine.toStdString());
    const QByteArray wOperation = wFields[2] == "-" ? QByteArray("other") : wFields[2];
    wByOperation[wFields[0] == "200" ? wOperation : wOperation + '/' + wFields[0]]++;
    ++wTotal;
  }
  Print("requests_cards", double(pCards));
  Print("requests_total", double(wTotal));
  for (const auto& [wOperation, wCount] : wByOperation)
    std::printf("requests_op.%s=%d\n", wOperation.constData(), wCount);
  return 0;
}

int Log(int pLines, int pReps) {
  TScratch wScratch;
  const QString wFileName = PrefillLog(pLines);  // the day so far

  TdtmData wData;
  int wNotified = 0;
  wData.SetOnDataLog([&wNotified](TdtmData*) { ++wNotified; });
  // The run's first line reads the day's file and writes it whole; the
  // ones timed are added to it.
  wData.AddDataLog(QStringLiteral("Figyelés bekapcsolva"));
  const TFileHandle wFloorFile = FloorFile(wScratch, TFileSystem::ReadAll(wFileName));
  std::vector<double> wLine, wFloor;
  // Turn about, so that neither side finds the disk or the caches in a
  // better state.
  for (int i = 0; i < pReps; ++i) {
    const QString wMessage = DayMessage(9000 + i);
    const auto wLineRun = [&] {
      const auto wStart = TClockType::now();
      wData.AddDataLog(wMessage);
      wLine.push_back(Seconds(wStart));
    };
    // the line's bytes, with the stamp of the line before
    const QString& wLast = wData.DataLogSzoveg();
    const QByteArray wBytes =
        TTextCodec::Encode(wLast.left(wLast.indexOf(QStringLiteral(" - ")) + 3) + wMessage, TTextEncoding::Ansi) +
        "\r\n";
    const auto wFloorRun = [&] {
      const auto wStart = TClockType::now();
      AppendOnce(wFloorFile, wBytes);
      wFloor.push_back(Seconds(wStart));
    };
    if (i % 2) {
      wLineRun();
      wFloorRun();
    } else {
      wFloorRun();
      wLineRun();
    }
  }
  Print("log_line_s", wLine);
  Print("log_append_once_s", wFloor);
  Print("log_file_bytes", double(TFileSystem::ReadAll(wFileName).size()));
  if (wNotified != pReps + 1)
    Fail("log lines not passed on");
  return 0;
}

// A day's log from its first line to its last, and what it sent to the
// disk; then the floor: the same lines, each written and synced alone.
int LogDay(int pLines) {
  TScratch wScratch;
  TdtmData wData;
  const double wBefore = WrittenBytes();
  for (int i = 0; i < pLines; ++i)
    wData.AddDataLog(DayMessage(i));
  const double wLog = WrittenBytes() - wBefore;
  const QByteArray wDay = TFileSystem::ReadAll(wData.LogFileName());
  if (wDay.count('\n') != pLines)
    Fail("the day's file does not hold its lines");

  const TFileHandle wFloorFile = FloorFile(wScratch, QByteArray());
  const double wFloorBefore = WrittenBytes();
  for (qsizetype wAt = 0; wAt < wDay.size();) {
    const qsizetype wEnd = wDay.indexOf('\n', wAt) + 1;
    AppendOnce(wFloorFile, wDay.mid(wAt, wEnd - wAt));
    wAt = wEnd;
  }
  Print("log_day_lines", double(pLines));
  Print("log_day_file_bytes", double(wDay.size()));
  Print("log_day_write_bytes", wLog);
  Print("log_day_floor_write_bytes", WrittenBytes() - wFloorBefore);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication wApp(argc, argv);
  const QStringList wArgs = wApp.arguments().mid(1);
  auto wInt = [&wArgs](int pIndex) { return std::max(1, wArgs.value(pIndex).toInt()); };
  try {
    const QString wMode = wArgs.value(0);
    if (wMode == u"decode" && wArgs.size() == 3)
      return Decode(wArgs[1], wInt(2));
    if (wMode == u"decode-peak" && wArgs.size() == 3)
      return DecodePeak(wArgs[1], wArgs[2] == u"document");
    if (wMode == u"download" && wArgs.size() == 4)
      return Download(wArgs[1], wArgs[2], wInt(3));
    if (wMode == u"download-peak" && wArgs.size() == 3)
      return DownloadPeak(wArgs[1], wArgs[2]);
    if (wMode == u"compose" && wArgs.size() == 3)
      return Compose(wArgs[1], wInt(2));
    if (wMode == u"print" && wArgs.size() == 4)
      return PrintCard(wArgs[1], wArgs[2], wInt(3));
    if (wMode == u"cycle" && (wArgs.size() == 4 || wArgs.size() == 5))
      return Cycle(wArgs[1], wArgs[2], wInt(3), wArgs.value(4).toInt());
    if (wMode == u"log" && wArgs.size() == 3)
      return Log(std::max(0, wArgs[1].toInt()), wInt(2));
    if (wMode == u"log-day" && wArgs.size() == 2)
      return LogDay(wInt(1));
    if (wMode == u"backlog" && wArgs.size() == 4)
      return Backlog(wArgs[1], wArgs[2], wInt(3));
    if (wMode == u"requests" && wArgs.size() == 5)
      return Requests(wArgs[1], wArgs[2], wInt(3), wArgs[4]);
  } catch (const std::exception& wError) {
    Fail(ExceptionMessage(wError).toStdString());
  }
  std::fputs(
      "usage: zentavo-bench decode|decode-peak|download|download-peak|compose|print|cycle|log|log-day|backlog|requests "
      "... (see the source)\n",
      stderr);
  return 2;
}
