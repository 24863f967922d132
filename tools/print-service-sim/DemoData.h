#pragma once

class TPrintServiceSim;

// The demo organisation: one operator, six users and a few cards waiting.
struct TDemoData {
  static constexpr const char* OperatorLogin = "operator";
  static constexpr const char* OperatorPassword = "demo1234";
  static void Load(TPrintServiceSim& pSim);
};
