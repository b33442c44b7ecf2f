#include "fennick/foundation/task/manager/taskmanager.h"

#include <atomic>

#include "fennick/common/orsksingleton.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "platform/os/clock.h"

namespace Nimbra::ORSK {

namespace {
std::atomic<i64 (*)()> gTaskClock{nullptr};
}  // namespace

i64 TaskNowSeconds() {
  auto now = gTaskClock.load();
  return now ? now() : os::WallClockSeconds();
}

void SetTaskClockForTesting(i64 (*now)()) { gTaskClock.store(now); }

ORSKTaskManager* ORSKTaskManager::GetInstance() { return ORSKSingleton<ORSKTaskManager>::GetInstance(); }

ORSKTaskManager::ORSKTaskManager() = default;

ORSKTaskManager::~ORSKTaskManager() {
  {
    std::lock_guard<std::mutex> lock(taskMutex_);
    for (auto& entry : tasks_) delete entry.second;
    tasks_.clear();
  }
  std::lock_guard<std::mutex> lock(timerMutex_);
  if (timer_) {
    timer_->stop();  // its thread deletes it
    timer_ = nullptr;
  }
}

void ORSKTaskManager::SetTimerPeriodForTesting(double seconds) {
  std::lock_guard<std::mutex> lock(timerMutex_);
  timerPeriod_ = seconds;
}

void ORSKTaskManager::StartTimer() {
  std::lock_guard<std::mutex> lock(timerMutex_);
  if (!timer_) {
    ORSK_LOGD("will create a ThreadTimer");
    timer_ = new ORSKThreadTimer(timerPeriod_, &ORSKTaskManager::onTaskTimer, this);
  }
  ORSK_LOGD("task manager start");
  int rc = timer_->start();
  if (rc < -1) {
    // No thread: drop the timer so that the next start makes a new one.
    ORSK_LOGE("task manager timer start fail:%d", rc);
    delete timer_;
    timer_ = nullptr;
  }
}

void ORSKTaskManager::StopTimer() {
  std::lock_guard<std::mutex> lock(timerMutex_);
  ORSK_LOGD("task manager stop");
  if (timer_) {
    timer_->stop();
    timer_ = nullptr;
  } else {
    ORSK_LOGD("task manager timer is empty");
  }
}

void ORSKTaskManager::AddTask(ORSKTask* task) {
  if (!task) {
    ORSK_LOGD("add task is null");
    return;
  }
  std::string name = task->GetName();
  if (name.empty()) {
    ORSK_LOGD("add task name is empty");
    return;
  }
  std::lock_guard<std::mutex> lock(taskMutex_);
  auto found = tasks_.find(name);
  if (found != tasks_.end()) {
    ORSK_LOGD("same name task,delete old task");
    delete found->second;
    tasks_.erase(found);
  }
  task->UpdateTimeStamp();
  tasks_[name] = task;
  ORSK_LOGD("add task success :%s", name.c_str());
}

void ORSKTaskManager::RemoveTask(std::string name) {
  if (name.empty()) {
    ORSK_LOGD("remove task name is null");
    return;
  }
  std::lock_guard<std::mutex> lock(taskMutex_);
  auto found = tasks_.find(name);
  if (found == tasks_.end()) {
    ORSK_LOGD("no find this task :%s", name.c_str());
    return;
  }
  delete found->second;
  tasks_.erase(found);
  ORSK_LOGD("remove task success :%s", name.c_str());
}

bool ORSKTaskManager::HasTimer() {
  std::lock_guard<std::mutex> lock(timerMutex_);
  return timer_ != nullptr;
}

bool ORSKTaskManager::HasTask(const std::string& name) {
  std::lock_guard<std::mutex> lock(taskMutex_);
  return tasks_.count(name) != 0;
}

void ORSKTaskManager::OnResume() {
  ORSK_LOGD("ORSKTaskManager::onResume ..");
  StartTimer();
}

void ORSKTaskManager::OnPause() {
  ORSK_LOGD("ORSKTaskManager::onPause ..");
  StopTimer();
}

void ORSKTaskManager::RunLoop() {
  ORSK_LOGD("task manager will traverse task map");
  const i64 now = TaskNowSeconds();
  std::lock_guard<std::mutex> lock(taskMutex_);
  for (auto& [name, task] : tasks_) {
    if (now - task->GetTimeStamp() >= static_cast<i64>(task->GetPeriod())) {
      ORSK_LOGD("task manager do task");
      task->SetTimeStamp(static_cast<i32>(now));
      task->DoTask();
    }
  }
}

void ORSKTaskManager::onTaskTimer(void* context, ORSKThreadTimer* timer) {
  ORSK_LOGD("on task timer");
  if (!context) {
    ORSK_LOGD("context is empty!");
    return;
  }
  auto* manager = static_cast<ORSKTaskManager*>(context);
  std::unique_lock<std::mutex> lock(manager->timerMutex_);
  if (manager->timer_ == timer) {
    lock.unlock();
    manager->RunLoop();
  } else {
    ORSK_LOGD("this timer is stop, it do nothing");
  }
}

void ShutdownTaskManager() {
  ORSKTaskManager* manager = ORSKSingleton<ORSKTaskManager>::Existing();
  if (manager) manager->StopTimer();
  ORSKThreadTimer::WaitForAllThreads();
  delete ORSKSingleton<ORSKTaskManager>::Release();
}

}  // namespace Nimbra::ORSK
