#pragma once

#include "data/DataTypes.h"
#include "data/UserTables.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TActivityLog;
class THttpClient;
class TJsonValue;

// The session with the print service and its requests: the login, the
// user directory, the poll, the download of a card's document and the
// printed report. Every request follows the service's conventions (the
// headers, the JSON body, the error object) and logs its own lines.
class TServiceSession {
public:
  explicit TServiceSession(TActivityLog& pLog);
  ~TServiceSession();
  TServiceSession(const TServiceSession&) = delete;
  TServiceSession& operator=(const TServiceSession&) = delete;

  // Told where a download is, on the thread that downloads.
  void SetProgress(std::function<void(const TCardProgress&)> pProgress) { FProgress = std::move(pProgress); }

  // One login attempt against the service named in the settings file; a
  // missing address is shown through pUi (when there is one).
  bool DoLogin(const QString& pUser, const QString& pPassword, TDataUi* pUi);
  // Logs the service's error object ("Hibás adat! Hiba: " code " - " text);
  // raises when either member is missing.
  void GetErrorMessage(const TJsonValue& pErrorObj);
  // The organisation's users, in the service's order; none when the
  // request or its reply failed (logged).
  std::optional<std::vector<TUserRow>> GetUsers();
  // The poll: the attachment ids the service lists for the monitored users
  // (pUsers: the request body), in its order; none when the request or its
  // reply failed (logged).
  std::optional<QStringList> GetCards(const QByteArray& pUsers);
  // The card document of one attachment into the temp folder.
  bool DownloadAttach(const QString& pDocAttachId, QString& pTempFileName);
  // Tells the service that the attachment was printed. A success status
  // whose body is the service's error object is a refusal.
  TReportOutcome DoSetEHICPrinted(const QString& pDocAttachId);

  const QString& ServerURL() const { return FServerURL; }
  const QString& LoginUser() const { return FLoginUser; }
  const QString& LoginUserName() const { return FLoginUserName; }
  const QString& Organization() const { return FOrganization; }
  // The session cookies kept since the last successful login.
  QStringList LoginCookies() const;
  THttpClient& IdHTTP1() const { return *FIdHTTP1; }
  // How many requests the service refused for want of a session (401,
  // 403) since the program started; read from any thread.
  int SessionRefusals() const { return FSessionRefusals; }

  // The client identifier the service checks, unless [SERVER] UNIC says otherwise.
  static constexpr const char* DefaultUnic = "b7e4c2a91f3d4e6a8c05d7f2e9a1b3c4";
  // A download this long is said once in the log.
  static constexpr int cLongWaitMs = 30000;

private:
  // [SERVER] PROXY with the proxy's password where the address names a
  // user and no password: ZENTAVO_PROXY_PASSWORD, else the file
  // zentavo-proxy-password in $CREDENTIALS_DIRECTORY. As given otherwise.
  static QString WithProxyPassword(const QString& pProxy);
  // Sets the request headers every request of the service starts with.
  void PrepareRequest();
  // "Hibás lekérés! Hiba: " with the reply body of a refused request, or
  // with the message of any other failure.
  void LogRequestFailure(const std::exception& pError);

  TActivityLog& FLog;
  std::unique_ptr<THttpClient> FIdHTTP1;
  std::function<void(const TCardProgress&)> FProgress;
  QString FServerURL;
  QString FLoginUser;
  QString FLoginUserName;
  QString FOrganization;
  bool FLoggedIn = false;
  std::atomic<int> FSessionRefusals{0};
};
