#pragma once

#include <functional>

// What our layers do while a blocking call waits (an exchange with the
// print service, the print scheduler, a job on the printer): the program
// sets a hook that keeps its event loop turning and says whether to give
// up. Without one a wait just waits. For the one thread that runs the
// program's work.
class TWaitHook {
public:
  // The hook is called every few tens of milliseconds while a wait lasts;
  // returning false ends the wait (the call then fails as stopped).
  static void Set(std::function<bool()> pHook);
  // Runs the hook; true to go on waiting.
  static bool Continue();
  // Waits pMs milliseconds in short steps, running the hook; false when it
  // said to stop.
  static bool Sleep(int pMs);
};
