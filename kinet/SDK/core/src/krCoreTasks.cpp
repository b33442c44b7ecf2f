// The task table: every core task under its fixed ID. The empty task (172 and 173) is written
// here and the tasks marked 2 in their own sources; every other task waits for its provider with
// a stub that reports once and creates no output, and is listed in the pending table.
#include "kinet/krAnimSampleTasks.h"
#include "kinet/krBlendTasks.h"
#include "kinet/krCoreTaskFunctions.h"
#include "kinet/krCoreTaskList.h"
#include "kinet/krDispatcher.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"
#include "kinet/nodes/krClosestAnimNode.h"
#include "kinet/nodes/krTransit.h"
#include "kinet/solvers/krIKTasks.h"
#include "kinet/solvers/krRetargetTasks.h"
#include "kinet/solvers/krUnevenTerrainTasks.h"

namespace KR {

namespace {

// Gathers the network's outputs: its parameters only pull the producers in.
void taskEmpty(TaskParameters*) {}

#define KR_WAITING_TASK_1(name)                 \
  void name(TaskParameters*) {                  \
    static bool reported = false;               \
    reportPendingFunction(#name, &reported);    \
  }
#define KR_WAITING_TASK_0(name)
#define KR_WAITING_TASK_2(name)
#define KR_DEFINE_WAITING_TASK(id, name, first) KR_WAITING_TASK_##first(name)
KR_CORE_TASKS(KR_DEFINE_WAITING_TASK)

struct TaskRow {
  u32 id;
  const char* name;
  TaskFn fn;
  bool ownSource;  // the name's first row is marked 2
};
#define KR_TASK_ROW(id, name, first) {id, #name, name, first == 2},
const TaskRow kTasks[] = {KR_CORE_TASKS(KR_TASK_ROW)};
static_assert(sizeof(kTasks) / sizeof(kTasks[0]) == 203, "203 task IDs hold a function");

bool contains(const char* text, const char* part) {
  for (; *text; ++text) {
    u32 i = 0;
    while (part[i] && text[i] == part[i]) ++i;
    if (!part[i]) return true;
  }
  return false;
}

}  // namespace

bool isCoreTaskWritten(u32 taskID) {
  if (taskID == 172 || taskID == 173) return true;
  for (const TaskRow& row : kTasks) {
    if (row.id != taskID) continue;
    // A later row of a name shares the first row's function.
    for (const TaskRow& first : kTasks)
      if (first.ownSource && first.fn == row.fn) return true;
    return false;
  }
  return false;
}

const char* getWaitingTaskProvider(const char* n) {
  if (contains(n, "FromAnimSource") || contains(n, "FromTrajectorySource") || contains(n, "FromSource"))
    return contains(n, "Event") ? "core time and event tasks" : "animation sampling tasks";
  if (contains(n, "TaskNetwork")) return "character controller and physics";
  if (contains(n, "HeadLook") || contains(n, "GunAim") || contains(n, "TwoBoneIK") || contains(n, "LockFoot") ||
      contains(n, "HipsIK") || contains(n, "Retarget") || contains(n, "ScaleCharacter") ||
      contains(n, "UnevenTerrain") || contains(n, "ModifyJoint"))
    return "IK, retargeting and terrain solvers";
  if (contains(n, "Transit") || contains(n, "DeadBlend") || contains(n, "Smooth")) return "node library";
  if (contains(n, "Event") || contains(n, "Time") || contains(n, "Duration") || contains(n, "CreateReference"))
    return "core time and event tasks";
  if (contains(n, "Blend") || contains(n, "Combine")) return "blend tasks";
  return "core transform tasks";
}

bool registerCoreTasks(Dispatcher* dispatcher) {
  Manager* m = Manager::getInstancePtr();
  if (!dispatcher || !m) return false;
  m->setDefaultSemanticRefTasks();
  bool ok = true;
  for (const TaskRow& row : kTasks) {
    // Reference tasks sit at the IDs the registry recorded for their semantics.
    const u32 id = row.id >= 218 ? m->getSemanticRefTask(row.id - 218) : row.id;
    const TaskFn fn = row.id == 172 || row.id == 173 ? taskEmpty : row.fn;
    ok = dispatcher->registerTask(fn, row.name, id) && ok;
  }
  return ok;
}

}  // namespace KR
