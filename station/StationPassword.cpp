/*
 * Finds the operator's password by trying the sources in TPasswordSources in turn and returning
 * the first value that is not blank. FromEnvironment fills that structure except for CancelFd,
 * which the caller sets if a prompt must be interruptible. Read goes from the variable to the
 * credentials file and then to the terminal, where the echo is off while the line is typed. A
 * blank value leads on to the next source, but an unreadable file or a failed prompt ends the
 * search with an exception.
 */
#include "station/StationPassword.h"

#include "platform/FileSystem.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Blank means nothing above code 32, so an empty text, spaces, tabs and control characters all
// count.
bool IsBlank(const QString& pText) {
  for (const QChar wChar : pText)
    if (wChar.unicode() > 32)
      return false;
  return true;
}

QString ErrnoText(int pErrno) {
  return QString::fromLocal8Bit(std::strerror(pErrno));
}

// Goes on after a partial write from where it stopped, and repeats a call that a signal
// interrupted.
void WriteAll(int pFd, const QByteArray& pBytes) {
  qsizetype wDone = 0;
  while (wDone < pBytes.size()) {
    const ssize_t n = ::write(pFd, pBytes.constData() + wDone, pBytes.size() - wDone);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;  // the prompt is a courtesy; reading decides
    wDone += n;
  }
}

// The terminal's echo is off while it lives, and back as it was afterwards,
// whichever way the prompt ends.
class TEchoOff {
public:
  explicit TEchoOff(int pFd) : FFd(pFd) {
    // A throw from the constructor means the destructor never runs, so FSaved is only written back
    // once it has been filled.
    if (::tcgetattr(FFd, &FSaved) != 0)
      throw TException(QStringLiteral("a jelszó nem kérhető be a terminálon: ") + ErrnoText(errno));
    termios wQuiet = FSaved;
    wQuiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // Line mode lets the terminal handle backspace itself and hand over the line when Enter is
    // pressed.
    wQuiet.c_lflag |= ICANON;
    if (::tcsetattr(FFd, TCSAFLUSH, &wQuiet) != 0)
      throw TException(QStringLiteral("a jelszó nem kérhető be a terminálon: ") + ErrnoText(errno));
  }
  ~TEchoOff() { ::tcsetattr(FFd, TCSAFLUSH, &FSaved); }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

private:
  int FFd;
  termios FSaved{};
};

QString ReadFromTerminal(int pFd, int pCancelFd) {
  QByteArray wLine;
  bool wEnded = false;
  {
    // Echo off (which drops earlier type-ahead) before the prompt shows:
    // what is typed after the prompt is kept.
    TEchoOff wEchoOff(pFd);
    WriteAll(pFd, QByteArrayLiteral("Jelsz\xC3\xB3: "));
    while (!wEnded) {
      // Without a cancel descriptor only the first entry is polled. There is no timeout: the
      // prompt waits for as long as it takes.
      pollfd wFds[2] = {{pFd, POLLIN, 0}, {pCancelFd, POLLIN, 0}};
      const int n = ::poll(wFds, pCancelFd >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR)
        continue;  // the signal's byte is in the cancel pipe: poll sees it next
      if (n < 0)
        throw TException(QStringLiteral("a jelszó nem olvasható a terminálról: ") + ErrnoText(errno));
      // Looked at before the terminal, so a stop wins over a line that arrives at the same moment.
      // The exception still restores the echo on its way out.
      if (pCancelFd >= 0 && (wFds[1].revents & POLLIN))
        throw EPasswordCancelled(QStringLiteral("a jelszó bekérése megszakadt"));
      if (!(wFds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char wBuffer[256];
      const ssize_t wRead = ::read(pFd, wBuffer, sizeof wBuffer);
      if (wRead < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (wRead < 0)
        throw TException(QStringLiteral("a jelszó nem olvasható a terminálról: ") + ErrnoText(errno));
      if (wRead == 0)
        break;  // end of input (Ctrl+D on an empty line)
      // What follows the line end in the same read is dropped.
      for (ssize_t i = 0; i < wRead && !wEnded; ++i) {
        if (wBuffer[i] == '\n' || wBuffer[i] == '\r')
          wEnded = true;
        else
          wLine += wBuffer[i];
      }
      // Checked after each read of up to 256 bytes: 4096 bytes pass, and the buffer can reach 4352
      // before this throws.
      if (wLine.size() > 4096)
        throw TException(QStringLiteral("a terminálon megadott jelszó túl hosszú"));
    }
  }
  // The Enter that the terminal did not echo.
  WriteAll(pFd, QByteArrayLiteral("\n"));
  // Decoded only when the line is complete, since a read may end in the middle of a multi-byte
  // character.
  return QString::fromUtf8(wLine);
}

// Stops at either line-end character, so a file ending in CR LF leaves no stray CR in the
// password.
QString FirstLine(const QByteArray& pBytes) {
  qsizetype wEnd = 0;
  while (wEnd < pBytes.size() && pBytes[wEnd] != '\n' && pBytes[wEnd] != '\r')
    ++wEnd;
  return QString::fromUtf8(pBytes.left(wEnd));
}

}  // namespace

TPasswordSources TPasswordSources::FromEnvironment(int pTerminalFd) {
  TPasswordSources wSources;
  if (const char* wValue = std::getenv(TStationPassword::EnvironmentVariable))
    wSources.Environment = QString::fromLocal8Bit(wValue);
  if (const char* wDir = std::getenv("CREDENTIALS_DIRECTORY"))
    wSources.CredentialsDirectory = QString::fromLocal8Bit(wDir);
  wSources.TerminalFd = pTerminalFd;
  return wSources;
}

QString TStationPassword::Read(const TPasswordSources& pSources) {
  // Blankness is only tested, nothing is trimmed: spaces around a password belong to it.
  if (pSources.Environment && !IsBlank(*pSources.Environment))
    return *pSources.Environment;

  if (!pSources.CredentialsDirectory.isEmpty()) {
    const QString wPath = QDir(pSources.CredentialsDirectory).filePath(QString::fromLatin1(CredentialName));
    if (TFileSystem::FileExists(wPath)) {
      QByteArray wBytes;
      try {
        wBytes = TFileSystem::ReadAll(wPath);
      } catch (const TException& wError) {
        throw TException(QStringLiteral("a jelszó nem olvasható: ") + wError.Message());
      }
      const QString wPassword = FirstLine(wBytes);
      if (!IsBlank(wPassword))
        return wPassword;
    }
  }

  if (pSources.TerminalFd >= 0) {
    const QString wPassword = ReadFromTerminal(pSources.TerminalFd, pSources.CancelFd);
    if (!IsBlank(wPassword))
      return wPassword;
  }

  throw TException(
      QStringLiteral("nincs jelszó: a ZENTAVO_PASSWORD környezeti változó, a "
                     "$CREDENTIALS_DIRECTORY/zentavo-password fájl vagy a terminál adhatja meg"));
}
