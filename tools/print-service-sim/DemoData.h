#pragma once

#include "tools/print-service-sim/PrintServiceSim.h"

#include <vector>

// The demo organisation: one operator, six users and a few cards waiting.
// The simulator's --demo adds the rest of the organisation's directory, so
// that finding a person among many can be tried.
struct TDemoData {
  static constexpr const char* OperatorLogin = "operator";
  static constexpr const char* OperatorPassword = "demo1234";
  // How many people the directory holds with the six users.
  static constexpr int DirectorySize = 800;
  // The six users and their cards.
  static void Load(TPrintServiceSim& pSim);
  // The rest of the directory (DirectorySize - 6 people), after Load.
  static void LoadDirectory(TPrintServiceSim& pSim);
  // Those people, always the same ones in the same order: Hungarian names
  // drawn from tables of family and given names, one of them "Kovács
  // Cecília", two of them "Nagy István" (namesakes, told apart by their
  // logins). Logins are the names without accents ("kovacs.cecilia"), a
  // digit added where one is taken. Names and logins fit the program's
  // user table (20 characters).
  static std::vector<TSimUser> Directory();
  static QString Organization() { return QStringLiteral("Szegedi Egészségbiztosítási Pénztár"); }
};
