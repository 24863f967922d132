// The program's files written so that nothing is lost half-way and nobody
// else reads them: the settings file, the day's log and the card files on
// real folders, a full disk on a small tmpfs of the test's own.

#include "data/dmData.h"
#include "platform/AppPaths.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/RegionalFormats.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

unsigned ModeOf(const QString& pPath) {
  struct stat wStat {};
  if (::stat(pPath.toLocal8Bit().constData(), &wStat) != 0)
    return 0xFFFFFFFF;
  return wStat.st_mode & 07777;
}

// Everything in the folder but the files named: what a write left behind.
QStringList Others(const QString& pFolder, const QStringList& pNames) {
  QStringList wOthers = QDir(pFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QString& wName : pNames)
    wOthers.removeAll(wName);
  return wOthers;
}

// Sets the process umask while it lives.
class TUmask {
public:
  explicit TUmask(mode_t pMask) : FOld(::umask(pMask)) {}
  ~TUmask() { ::umask(FOld); }

private:
  mode_t FOld;
};

class SafeFileWriteTest : public ::testing::Test {
protected:
  void SetUp() override { TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c())); }
  TScratchExe FScratch;
};

}  // namespace

TEST_F(SafeFileWriteTest, ARewriteReplacesTheFileWholeAndKeepsItsMode) {
  const QString wPath = FScratch.Path("Zentavo.INI");
  WriteBytes(wPath, "[SERVER]\nURL=http://a\n");
  ASSERT_EQ(::chmod(wPath.toLocal8Bit().constData(), 0640), 0);
  struct stat wBefore {};
  ASSERT_EQ(::stat(wPath.toLocal8Bit().constData(), &wBefore), 0);

  TIniFile(wPath).WriteString("PRINTER", "PRINTERNAME", "ZentavoCard");
  EXPECT_EQ(ReadBytes(wPath), QByteArray("[SERVER]\nURL=http://a\n[PRINTER]\nPRINTERNAME=ZentavoCard\n"));
  EXPECT_EQ(ModeOf(wPath), 0640u);
  struct stat wAfter {};
  ASSERT_EQ(::stat(wPath.toLocal8Bit().constData(), &wAfter), 0);
  EXPECT_NE(wAfter.st_ino, wBefore.st_ino) << "a new file renamed over the old one, not the old one rewritten";
  EXPECT_EQ(Others(FScratch.Folder(), {"Zentavo.INI"}), QStringList()) << "no temporary file left";

  // a settings file that is a link: the file it names is replaced, the link stays
  QTemporaryDir wElsewhere;
  const QString wTarget = wElsewhere.filePath("Zentavo.INI");
  ASSERT_TRUE(QFile::rename(wPath, wTarget));
  ASSERT_TRUE(QFile::link(wTarget, wPath));
  TIniFile(wPath).WriteString("PRINTER", "PRINTERNAME", "Other");
  EXPECT_TRUE(QFileInfo(wPath).isSymLink());
  EXPECT_EQ(ReadBytes(wTarget), QByteArray("[SERVER]\nURL=http://a\n[PRINTER]\nPRINTERNAME=Other\n"));
  EXPECT_EQ(ModeOf(wTarget), 0640u);
  EXPECT_EQ(Others(wElsewhere.path(), {"Zentavo.INI"}), QStringList());
}

TEST_F(SafeFileWriteTest, AFileItsWriterMayNotWriteStaysAsItIs) {
  // A folder anybody may write in, a settings file nobody may write to.
  ASSERT_EQ(::chmod(FScratch.Folder().toLocal8Bit().constData(), 0777), 0);
  const QString wPath = FScratch.IniPath();
  WriteBytes(wPath, "[SERVER]\nURL=http://a\n");
  ASSERT_EQ(::chmod(wPath.toLocal8Bit().constData(), 0444), 0);
  // Root may write anything: the writer is an ordinary user, in a child.
  const pid_t wChild = ::fork();
  ASSERT_GE(wChild, 0);
  if (wChild == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(2);
    try {
      TFileSystem::WriteAll(wPath, "replaced");
    } catch (const TException& wError) {
      ::_exit(wError.Message().endsWith(QString::fromLocal8Bit(std::strerror(EACCES))) ? 0 : 3);
    }
    ::_exit(1);
  }
  int wStatus = 0;
  ASSERT_EQ(::waitpid(wChild, &wStatus, 0), wChild);
  ASSERT_TRUE(WIFEXITED(wStatus));
  EXPECT_EQ(WEXITSTATUS(wStatus), 0) << "1: replaced, 2: could not become another user, 3: another error";
  EXPECT_EQ(ReadBytes(wPath), QByteArray("[SERVER]\nURL=http://a\n"));
  EXPECT_EQ(Others(FScratch.Folder(), {"Zentavo.INI"}), QStringList());
}

TEST_F(SafeFileWriteTest, WhatTheProgramCreatesIsReadableByItsUserOrGroupOnly) {
  struct TCase {
    const char* Name;
    mode_t ProgramFolder;
    mode_t Umask;
    unsigned Folders;
    unsigned Files;
  };
  const TCase wCases[] = {
      // a build folder, whatever the umask would let through
      {"build folder", 0755, 0, 0700, 0600},
      {"build folder, group-writable but not setgid", 0775, 022, 0700, 0600},
      // the package layout: a folder of the group, setgid and group-writable;
      // the group may write whatever the umask would take away
      {"installed for a group", 02770, 022, 02770, 0660},
  };
  TPrintServiceSim wSim;
  wSim.AddOperator({"operator", "titok", "O", "P"});
  wSim.AddCard({"1001", false, "anna", "ehic_1001.pdf", "%PDF-1.4 card"});
  wSim.Start();
  for (const TCase& wCase : wCases) {
    SCOPED_TRACE(wCase.Name);
    TScratchExe wExe;
    ASSERT_EQ(::chmod(wExe.Folder().toLocal8Bit().constData(), wCase.ProgramFolder), 0);
    const TUmask wUmask(wCase.Umask);
    EXPECT_EQ(TFileSystem::ProgramFileModes().Folder, wCase.Folders);
    EXPECT_EQ(TFileSystem::ProgramFileModes().File, wCase.Files);

    TIniFile(wExe.IniPath()).WriteString("SERVER", "URL", wSim.BaseUrl());
    TdtmData wData;
    ASSERT_TRUE(wData.DoLogin("operator", "titok"));  // the day's log
    QString wCard;
    ASSERT_TRUE(wData.DownloadAttach("1001", wCard));  // temp/ and a card file

    EXPECT_EQ(ModeOf(wExe.IniPath()), wCase.Files) << "settings file";
    EXPECT_EQ(ModeOf(wExe.Path("log")), wCase.Folders) << "log/";
    EXPECT_EQ(ModeOf(wData.LogFileName()), wCase.Files) << "the day's log";
    EXPECT_EQ(ModeOf(wExe.Path("temp")), wCase.Folders) << "temp/";
    EXPECT_EQ(ModeOf(wCard), wCase.Files) << "card file";

    // what exists keeps its mode
    ASSERT_EQ(::chmod(wData.LogFileName().toLocal8Bit().constData(), 0644), 0);
    wData.AddDataLog("more");
    EXPECT_EQ(ModeOf(wData.LogFileName()), 0644u);
  }
}

namespace {

// A tmpfs of 256 KiB mounted for the test, as the program's folder.
class FullDiskTest : public ::testing::Test {
protected:
  void SetUp() override {
    TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c()));
    ASSERT_TRUE(FMount.isValid());
    if (::mount("tmpfs", FMount.path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=256k,mode=0700") != 0)
      GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno)
                   << "; the test needs root and the right to mount): the full-disk case is not tried";
    FMounted = true;
    TAppPaths::SetExePath(Path("Zentavo"));
  }

  void TearDown() override {
    TAppPaths::SetExePath(QString());
    if (FMounted)
      ::umount2(FMount.path().toLocal8Bit().constData(), MNT_DETACH);
  }

  QString Path(const QString& pName) const { return FMount.path() + u'/' + pName; }

  // Fills the filesystem to its last byte.
  void Fill() {
    const int wFd = ::open(Path("filler").toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(wFd, 0);
    const QByteArray wChunk(4096, 'f');
    while (::write(wFd, wChunk.constData(), size_t(wChunk.size())) > 0) {
    }
    const int wErrno = errno;
    ::close(wFd);
    ASSERT_EQ(wErrno, ENOSPC);
  }

  QTemporaryDir FMount;
  bool FMounted = false;
};

}  // namespace

TEST_F(FullDiskTest, ASettingsSaveAndALogWriteLeaveTheOldFilesByteForByte) {
  TIniFile wIni(Path("Zentavo.INI"));
  wIni.WriteString("SERVER", "URL", "http://127.0.0.1:1");
  wIni.WriteString("PRINTER", "PRINTERNAME", "ZentavoCard");
  wIni.WriteString("MONITORED_USERS", "USERLIST", R"([{"username":"anna","full_name":"Kiss Anna"}])");
  TdtmData wData;
  wData.AddDataLog("first");
  wData.AddDataLog(QStringLiteral("második"));
  const QByteArray wIniBytes = ReadBytes(Path("Zentavo.INI"));
  const QByteArray wLogBytes = ReadBytes(wData.LogFileName());
  const QString wLogName = QFileInfo(wData.LogFileName()).fileName();

  Fill();
  try {
    wIni.WriteString("MONITORED_USERS", "USERLIST", R"([{"username":"bela","full_name":"Nagy Béla"}])");
    ADD_FAILURE() << "the settings save did not fail";
  } catch (const TException& wError) {
    EXPECT_EQ(wError.Message(), "Unable to write to " + Path("Zentavo.INI"));
  }
  // A line is appended to the day's file, and a short one would still fit
  // in the file's last page: this one is longer than a page, so part of it
  // gets in before the disk is full.
  const QString wThird = QStringLiteral("third ") + QString(5000, u'x');
  try {
    wData.AddDataLog(wThird);
    ADD_FAILURE() << "the log write did not fail";
  } catch (const TException& wError) {
    EXPECT_EQ(wError.Message(), QStringLiteral("Cannot write file \"%1\". %2")
                                    .arg(wData.LogFileName(), QString::fromLocal8Bit(std::strerror(ENOSPC))));
  }
  EXPECT_EQ(ReadBytes(Path("Zentavo.INI")), wIniBytes);
  EXPECT_EQ(ReadBytes(wData.LogFileName()), wLogBytes);
  EXPECT_EQ(Others(FMount.path(), {"Zentavo.INI", "filler", "log"}), QStringList()) << "nothing left behind";
  EXPECT_EQ(Others(Path("log"), {wLogName}), QStringList()) << "nothing left behind";

  // room again: the line that could not be written comes with the next
  ASSERT_TRUE(QFile::remove(Path("filler")));
  wData.AddDataLog("fourth");
  EXPECT_EQ(LogMessages(wData), (QStringList{"first", QStringLiteral("második"), wThird, "fourth"}));
}
