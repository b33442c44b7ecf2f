#pragma once
// Periodic tasks by name, run by one timer thread that wakes every 60 seconds. DoTask runs under
// the task mutex: a task must never add or remove tasks.
#include <map>
#include <mutex>
#include <string>

#include "fennick/foundation/lifecycle/lifecycleable.h"
#include "fennick/foundation/task/manager/task.h"
#include "fennick/foundation/task/timer/threadtimer.h"

namespace Nimbra::ORSK {

class ORSKTaskManager : public ORSKLifeCycleAble {
 public:
  static ORSKTaskManager* GetInstance();

  ORSKTaskManager();
  ~ORSKTaskManager() override;

  void OnResume() override;
  void OnPause() override;
  virtual void StartTimer();
  virtual void StopTimer();
  virtual void AddTask(ORSKTask* task);  // takes ownership
  virtual void RemoveTask(std::string name);

  // Runs every task whose period has elapsed (the timer thread calls it).
  void RunLoop();
  static void onTaskTimer(void* context, ORSKThreadTimer* timer);

  bool HasTimer();
  bool HasTask(const std::string& name);
  // Tests only: the timer period of the next timer made.
  void SetTimerPeriodForTesting(double seconds);

 private:
  ORSKThreadTimer* timer_ = nullptr;
  std::mutex taskMutex_;
  std::mutex timerMutex_;
  std::map<std::string, ORSKTask*> tasks_;
  double timerPeriod_ = 60.0;
};

// Unload: stops the timer, waits for its thread, then deletes the manager and its tasks.
void ShutdownTaskManager();

}  // namespace Nimbra::ORSK
