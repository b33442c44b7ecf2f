#pragma once
// The update scheduler: the frame's job groups on three worker threads ("KzAnimation", slots
// 0 to 2) and the main thread (slot 3), which helps while it waits. Per frame a build group
// with a single job builds the update group from the queued networks and skeletons; both go
// through the group queue to the workers. The main thread owns the queues and the handles.
#include <atomic>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "common/base/types.h"
#include "core/jobs/job_system.h"
#include "core/scheduler/frame_build_record.h"
#include "core/scheduler/group_queue.h"
#include "core/scheduler/platform_semaphore.h"
#include "core/scheduler/tracked_std_allocator.h"
#include "platform/os/thread.h"

namespace corvane {

class Skeleton;
class KinetNetwork;

// The frame's queued objects with their time steps, ordered by address.
using QueuedSkeletons = std::span<const std::pair<Skeleton*, f32>>;
using QueuedNetworks = std::span<const std::pair<KinetNetwork*, f32>>;

// How the queued objects become jobs. The scheduler only runs groups; the layer that knows the
// characters, their attaches and the networks installs this once at start-up. Without it a
// frame's update group holds only what the build hook adds.
struct FrameJobBuilder {
  // The frame-build job (on whichever slot runs it): the queued objects' jobs, into `group`,
  // their ids into `record`.
  void (*buildFrame)(JobGroup& group, FrameBuildRecord& record, QueuedSkeletons skeletons,
                     QueuedNetworks networks) = nullptr;
  // UpdateSkeletonNow: one skeleton's jobs, into `group` (main thread).
  void (*buildSkeletonNow)(JobGroup& group, Skeleton* skeleton, f32 dt) = nullptr;
  // The engine's frame callback: the root transforms of the queued skeletons, or of every live
  // skeleton when `queued` is null (main thread).
  void (*syncRootTransforms)(const QueuedSkeletons* queued) = nullptr;
};

// Installs the frame's job builder (copied); later frames use it.
void SetFrameJobBuilder(const FrameJobBuilder& builder);

class UpdateScheduler {
 public:
  UpdateScheduler();
  // Stops the workers and gives back the frame memory and the ready stack.
  ~UpdateScheduler();
  UpdateScheduler(const UpdateScheduler&) = delete;
  UpdateScheduler& operator=(const UpdateScheduler&) = delete;

  // Waits, helping, until the frame's build and update groups are done; every operation that
  // creates, releases or rebinds native objects calls it first. Does nothing when the
  // scheduler does not exist yet.
  static void SyncWithWorkers();
  // The singleton if it has been created, else null.
  static UpdateScheduler* Existing();

  // Queues an object for this frame's update (an object already queued keeps its first time
  // step). Both wait for the running groups first. Off the main thread nothing is queued:
  // logged, false.
  bool EnqueueNetwork(KinetNetwork* network, f32 dt);
  bool EnqueueSkeleton(Skeleton* skeleton, f32 dt);
  // Removes a released object from its queue after waiting for the running groups.
  void DequeueNetwork(KinetNetwork* network);
  void DequeueSkeleton(Skeleton* skeleton);

  // PostUpdateAnimationSystem: defer 0 kicks now, otherwise the engine's frame callback kicks.
  void PostUpdate(u8 defer);
  // Starts the frame's groups (nothing while the workers are not running). A frame that was
  // kicked and not closed is closed first.
  void KickFrameUpdate();
  // The engine's frame callback: kicks the frame posted with a non-zero defer, once.
  void KickDeferredFrameUpdate();
  bool FrameUpdateDeferred() const { return deferred_.load(std::memory_order_relaxed) != 0; }
  // WaitAllWorkerUpdated: closes the frame and empties both queues (main thread).
  void WaitAll();
  // Updates one skeleton at once and waits for it (main thread). Without running workers the
  // group runs on the calling thread as slot 3.
  void UpdateSkeletonNow(Skeleton* skeleton, f32 dt);
  // Starts the three workers once; later calls do nothing.
  void RestartThread();
  // 0 (shared ready stack) or 1 (each job's ready dependants stay on its thread); false for
  // any other mode, which changes nothing. Waits for the running groups first.
  bool SetJobExecMode(u32 mode);
  u32 JobExecMode() const { return mode_.load(std::memory_order_relaxed); }
  // Engine frame callback: skeleton root transforms to their attaches and renderers.
  void SyncSkeletonRootTransforms();

  // Runs jobs as slot 3 until the group is finished, then releases it.
  void WaitGroup(JobGroupHandle handle);
  // Queues a built group for the workers and wakes them. A group that is already finished
  // (nothing to run) is not queued.
  void PushGroup(JobGroup& group);
  // Puts a built group's ready chain straight onto the ready stack, as a worker taking it from
  // the queue would. With no workers running, WaitGroup then runs the group on the calling
  // thread as slot 3; a group of one job started so by the main thread does not go through the
  // shared stack at all but waits in the main thread's own slot (see StartOnOwnSlot).
  void StartOnReadyStack(JobGroup& group);
  // A built group of exactly one job that the main thread will wait for: its job goes into the
  // main thread's own single-job slot, which only the main thread's WaitGroup takes from, so
  // it costs no atomic update, no shared-stack traffic and no wake-up. False (nothing done)
  // off the main thread, for any other group, or while the slot holds another group's job.
  bool StartOnOwnSlot(JobGroup& group);

  // Stop flag, wake and join the workers (the library's unload clean-up).
  void Shutdown();

  JobSystem& Jobs() { return jobs_; }
  bool WorkersRunning() const;
  i32 FramesPending() const { return framesPending_; }
  size_t QueuedSkeletonCount() const { return skeletons_.size(); }
  size_t QueuedNetworkCount() const { return networks_.size(); }
  // The queued time step, or a negative value when not queued.
  f32 QueuedSkeletonDt(const Skeleton* skeleton) const;
  f32 QueuedNetworkDt(const KinetNetwork* network) const;
  u32 SlotThreadId(i32 slot) const;
  i32 ActiveWorkers() const { return active_.load(std::memory_order_relaxed); }
  i32 PendingJobs() const { return pending_.load(std::memory_order_relaxed); }
  i32 WakeCount() const { return wake_.Count(); }

  // Tests and tools add their own jobs to the update group: called by the frame-build job
  // after the queued objects' jobs were made and before the group is built.
  using FrameBuildHook = void (*)(void* context, JobGroup& updateGroup, FrameBuildRecord& record);
  void SetFrameBuildHook(FrameBuildHook hook, void* context);

  // Points where tests widen the windows of the worker pool's races.
  struct WorkerHooks {
    void (*beforeSleep)(i32 slot) = nullptr;      // a worker decided to sleep, not yet waiting
    void (*beforeTakeGroup)(i32 slot) = nullptr;  // a worker saw a queued group
  };
  static void SetWorkerHooksForTesting(const WorkerHooks& hooks);
  // Wakes up to n sleeping workers without giving them work.
  void WakeWorkersForTesting(i32 n) { Wake(n); }

  // The frame-build job's entry.
  static void FrameBuildJob(void* argument, i32 slot);

 private:
  struct ThreadSlot {
    std::atomic<u32> threadId{0};
    i32 slotIndex = -1;
    os::Thread thread;
  };
  template <typename K>
  using Queue = std::vector<std::pair<K*, f32>, TrackedStdAllocator<std::pair<K*, f32>>>;

  u32 WorkerMain(i32 slot);
  // WaitGroup for a caller that knows its slot.
  void WaitGroupAs(JobGroupHandle handle, i32 slot);
  void RunInMode(Job* job, i32 slot);
  // Empties the main thread's own slot: its job, or null when it holds none or one whose group
  // is no longer the one that put it there.
  Job* TakeOwnJob();
  void TakeGroup(JobGroup& group);
  void Wake(i32 n) { wake_.Signal(n); }
  void RunFrameBuild(FrameBuildRecord& record);
  void WaitBothGroups();
  void DiscardUnqueuedFrameGroups();
  JobGroupHandle LoadHandle(const std::atomic<u64>& h) const;
  static u64 PackHandle(JobGroupHandle h);

  Queue<Skeleton> skeletons_;
  Queue<KinetNetwork> networks_;
  ThreadSlot slots_[4];
  std::atomic<u8> running_{0};
  std::atomic<u8> stop_{0};
  std::atomic<i32> startedWorkers_{0};
  JobSystem jobs_;
  std::atomic<i32> pending_{0};
  std::atomic<i32> active_{0};
  GroupQueue<JobGroup*> queue_;
  ReadyJobStack* stack_ = nullptr;
  // The main thread's single-job slot (read and written by the main thread only), with the
  // group id and generation its job had when it was put there.
  Job* ownJob_ = nullptr;
  u32 ownGroupId_ = 0;
  u32 ownGeneration_ = 0;
  PlatformSemaphore wake_;
  std::atomic<u64> buildGroup_;
  std::atomic<u64> updateGroup_;
  std::mutex queueMutex_;
  // Group creation on the main thread against lookups by threads without a slot.
  std::mutex groupsMutex_;
  std::atomic<u32> mode_{0};
  std::atomic<u8> deferred_{0};
  std::atomic<u8> kickRequested_{0};
  i32 framesPending_ = 0;
  FrameBuildHook buildHook_ = nullptr;
  void* buildHookContext_ = nullptr;
};

// The singleton, created on first use and destroyed by the library's unload.
UpdateScheduler& GetUpdateScheduler();

// Slot of the calling thread: 0 to 2 for the workers, 3 for the main thread, -1 otherwise.
i32 GetWorkerIndex();

// Stops and joins the workers; run by the library's unload clean-up.
void ShutdownUpdateScheduler();

// Called when a network or skeleton is released: removes it from the queues (main thread).
void DequeueNetworkUpdate(KinetNetwork* network);
void DequeueSkeletonUpdate(Skeleton* skeleton);

// The group queue's index arithmetic across the 2^31 and 2^32 wraps: 0 when every take
// succeeds, 0xFFFFFFFF when one fails.
u32 TestGroupQueueWrap();

}  // namespace corvane
