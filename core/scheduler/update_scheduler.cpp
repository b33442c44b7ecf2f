#include "core/scheduler/update_scheduler.h"

#include <algorithm>
#include <new>

#include "common/base/teardown.h"
#include "core/jobs/worker_slot.h"
#include "core/log/log.h"
#include "core/memory/tracked_memory.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CORVANE_CPU_RELAX() _mm_pause()
#else
#define CORVANE_CPU_RELAX() ((void)0)
#endif

namespace corvane {

namespace {

constexpr i32 kWorkerCount = 3;

std::atomic<UpdateScheduler*> gScheduler{nullptr};
std::mutex gSchedulerMutex;

// Jobs the calling thread is running now (a job may call back into the scheduler).
thread_local i32 tJobDepth = 0;

// Installed once at start-up, before any frame; read by the frame-build job.
std::atomic<const FrameJobBuilder*> gFrameJobBuilder{nullptr};
FrameJobBuilder gInstalledBuilder;

std::atomic<void (*)(i32)> gBeforeSleep{nullptr};
std::atomic<void (*)(i32)> gBeforeTakeGroup{nullptr};

template <typename K>
auto FindQueued(std::vector<std::pair<K*, f32>, TrackedStdAllocator<std::pair<K*, f32>>>& queue, const K* key) {
  return std::lower_bound(queue.begin(), queue.end(), key, [](const std::pair<K*, f32>& e, const K* k) { return e.first < k; });
}

template <typename Q, typename K>
void InsertQueued(Q& queue, K* key, f32 dt) {
  auto it = FindQueued(queue, key);
  if (it != queue.end() && it->first == key) return;  // the first time step holds
  queue.insert(it, {key, dt});
}

template <typename Q, typename K>
void EraseQueued(Q& queue, const K* key) {
  auto it = FindQueued(queue, key);
  if (it != queue.end() && it->first == key) queue.erase(it);
}

template <typename Q, typename K>
f32 QueuedDt(const Q& queue, const K* key) {
  auto& q = const_cast<Q&>(queue);
  auto it = FindQueued(q, key);
  return (it != q.end() && it->first == key) ? it->second : -1.0f;
}

// A short busy wait that gives the core away now and then.
void Relax(u32& spins) {
  if (++spins < 64) {
    CORVANE_CPU_RELAX();
  } else {
    spins = 0;
    os::YieldThread();
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and access

UpdateScheduler::UpdateScheduler() {
  // Nothing here may log: the log functions ask for the scheduler.
  skeletons_.reserve(64);
  networks_.reserve(64);
  // 16-byte head, followed by the per-slot pop marks on their own cache lines.
  void* memory = TrackedAlignedAlloc(sizeof(ReadyJobStack), alignof(ReadyJobStack), kCategoryMisc);
  stack_ = new (memory) ReadyJobStack();
  for (i32 i = 0; i < 4; ++i) slots_[i].slotIndex = i;
  slots_[kMainThreadSlot].threadId.store(MainThreadId(), std::memory_order_relaxed);
  buildGroup_.store(PackHandle(kNoJobGroup), std::memory_order_relaxed);
  updateGroup_.store(PackHandle(kNoJobGroup), std::memory_order_relaxed);
  // The job system works before the workers start, so that UpdateSkeletonNow can run alone.
  jobs_.Reset();
}

UpdateScheduler::~UpdateScheduler() {
  Shutdown();
  jobs_.ReleaseTags();
  stack_->~ReadyJobStack();
  TrackedAlignedFree(stack_);
}

namespace {
// The library's unload: the workers are stopped and joined, then the scheduler goes.
void DestroyUpdateScheduler() {
  UpdateScheduler* s = gScheduler.load(std::memory_order_acquire);
  if (!s) return;
  s->Shutdown();
  gScheduler.store(nullptr, std::memory_order_release);
  delete s;
}
}  // namespace

UpdateScheduler& GetUpdateScheduler() {
  UpdateScheduler* s = gScheduler.load(std::memory_order_acquire);
  if (s) return *s;
  std::lock_guard lock(gSchedulerMutex);
  s = gScheduler.load(std::memory_order_relaxed);
  if (!s) {
    s = new UpdateScheduler();
    base::AtTeardown(&DestroyUpdateScheduler);
    gScheduler.store(s, std::memory_order_release);
  }
  return *s;
}

UpdateScheduler* UpdateScheduler::Existing() { return gScheduler.load(std::memory_order_acquire); }

i32 GetWorkerIndex() { return CurrentWorkerSlot(); }

u64 UpdateScheduler::PackHandle(JobGroupHandle h) { return static_cast<u64>(static_cast<u32>(h.id)) | (static_cast<u64>(h.generation) << 32); }

JobGroupHandle UpdateScheduler::LoadHandle(const std::atomic<u64>& h) const {
  const u64 v = h.load(std::memory_order_acquire);
  return {static_cast<i32>(static_cast<u32>(v)), static_cast<u32>(v >> 32)};
}

bool UpdateScheduler::WorkersRunning() const {
  return running_.load(std::memory_order_acquire) && !stop_.load(std::memory_order_acquire) &&
         startedWorkers_.load(std::memory_order_acquire) > 0;
}

u32 UpdateScheduler::SlotThreadId(i32 slot) const {
  return (slot >= 0 && slot < 4) ? slots_[slot].threadId.load(std::memory_order_relaxed) : 0;
}

f32 UpdateScheduler::QueuedSkeletonDt(const Skeleton* skeleton) const { return QueuedDt(skeletons_, skeleton); }
f32 UpdateScheduler::QueuedNetworkDt(const KinetNetwork* network) const { return QueuedDt(networks_, network); }

void UpdateScheduler::SetFrameBuildHook(FrameBuildHook hook, void* context) {
  SyncWithWorkers();
  buildHook_ = hook;
  buildHookContext_ = context;
}

void UpdateScheduler::SetWorkerHooksForTesting(const WorkerHooks& hooks) {
  gBeforeSleep.store(hooks.beforeSleep, std::memory_order_release);
  gBeforeTakeGroup.store(hooks.beforeTakeGroup, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// Waiting

void UpdateScheduler::WaitGroup(JobGroupHandle handle) { WaitGroupAs(handle, CurrentWorkerSlot()); }

void UpdateScheduler::WaitGroupAs(JobGroupHandle handle, i32 slot) {
  if (handle.IsNone()) return;
  // A worker cannot wait for the frame it is part of; it would wait for itself.
  if (slot >= 0 && slot < kMainThreadSlot) return;
  // The main thread owns the groups: it helps, and releases what it waited for. Any other
  // thread only waits; releasing too would race the main thread's release of the same group.
  const bool owner = slot == kMainThreadSlot;
  JobGroup* group = nullptr;
  if (owner) {
    group = jobs_.GetGroup(handle);
  } else {
    std::lock_guard lock(groupsMutex_);
    group = jobs_.GetGroup(handle);
  }
  if (!group) return;
  u32 spins = 0;
  while (group->state.load(std::memory_order_acquire) != kGroupFinished) {
    // Released by the main thread meanwhile: the group waited for is done.
    if (!owner && group->generation.load(std::memory_order_acquire) != handle.generation) return;
    // Only the main thread helps: slot 3's scratch lists and frame lists are its own. Its own
    // slot comes first; its pops go unmarked: only the main thread releases groups, and never
    // while it pops.
    Job* job = nullptr;
    if (owner) {
      job = TakeOwnJob();
      if (!job) job = stack_->Pop();
    }
    if (job) {
      RunInMode(job, kMainThreadSlot);
      spins = 0;
    } else {
      Relax(spins);
    }
  }
  if (!owner) return;
  // No worker may still be reading a job node of the group when its memory is reset; a group
  // whose one job never left the main thread's own slot has none a worker could read.
  if (!group->ranOffStack) stack_->WaitForPoppers();
  jobs_.ReleaseGroup(*group, slot);
}

void UpdateScheduler::WaitBothGroups() {
  // A worker cannot wait for the frame it is part of, nor can a job that the main thread runs
  // while it helps; the handles belong to the main thread.
  const i32 slot = CurrentWorkerSlot();
  if ((slot >= 0 && slot < kMainThreadSlot) || tJobDepth > 0) return;
  WaitGroupAs(LoadHandle(buildGroup_), slot);
  WaitGroupAs(LoadHandle(updateGroup_), slot);
  if (slot != kMainThreadSlot) return;
  buildGroup_.store(PackHandle(kNoJobGroup), std::memory_order_release);
  updateGroup_.store(PackHandle(kNoJobGroup), std::memory_order_release);
}

// Groups of a kick that never reached the queue go straight back to the pool.
void UpdateScheduler::DiscardUnqueuedFrameGroups() {
  jobs_.ReleaseGroup(LoadHandle(buildGroup_));
  jobs_.ReleaseGroup(LoadHandle(updateGroup_));
  buildGroup_.store(PackHandle(kNoJobGroup), std::memory_order_release);
  updateGroup_.store(PackHandle(kNoJobGroup), std::memory_order_release);
}

void UpdateScheduler::SyncWithWorkers() {
  if (UpdateScheduler* s = Existing()) s->WaitBothGroups();
}

// ---------------------------------------------------------------------------------------------
// Queues

bool UpdateScheduler::EnqueueNetwork(KinetNetwork* network, f32 dt) {
  // The queues belong to the main thread: the frame build reads them on a worker.
  if (!IsMainThread()) {
    ManagedLog1("Error! EnqueueSkeletonUpdate() can onlybe called in mainthread");
    return false;
  }
  WaitBothGroups();
  InsertQueued(networks_, network, dt);
  return true;
}

bool UpdateScheduler::EnqueueSkeleton(Skeleton* skeleton, f32 dt) {
  if (!IsMainThread()) {
    ManagedLog1("Error! EnqueueSkeletonUpdate() can onlybe called in mainthread");
    return false;
  }
  WaitBothGroups();
  InsertQueued(skeletons_, skeleton, dt);
  return true;
}

void UpdateScheduler::DequeueNetwork(KinetNetwork* network) {
  if (!IsMainThread()) ManagedLog1("Error! DequeueSkeletonUpdate() can onlybe called in mainthread");
  WaitBothGroups();
  EraseQueued(networks_, network);
}

void UpdateScheduler::DequeueSkeleton(Skeleton* skeleton) {
  if (!IsMainThread()) ManagedLog1("Error! DequeueSkeletonUpdate() can onlybe called in mainthread");
  WaitBothGroups();
  EraseQueued(skeletons_, skeleton);
}

void DequeueNetworkUpdate(KinetNetwork* network) {
  if (UpdateScheduler* s = UpdateScheduler::Existing()) s->DequeueNetwork(network);
}

void DequeueSkeletonUpdate(Skeleton* skeleton) {
  if (UpdateScheduler* s = UpdateScheduler::Existing()) s->DequeueSkeleton(skeleton);
}

// ---------------------------------------------------------------------------------------------
// The frame

void UpdateScheduler::PostUpdate(u8 defer) {
  deferred_.store(defer, std::memory_order_relaxed);
  if (defer == 0) {
    kickRequested_.store(0, std::memory_order_relaxed);
    KickFrameUpdate();
  } else {
    kickRequested_.store(1, std::memory_order_relaxed);
  }
}

void UpdateScheduler::KickDeferredFrameUpdate() {
  if (!deferred_.load(std::memory_order_relaxed)) return;
  if (kickRequested_.exchange(0, std::memory_order_relaxed)) KickFrameUpdate();
}

void UpdateScheduler::KickFrameUpdate() {
  if (!WorkersRunning()) return;
  if (framesPending_ > 0) WaitAll();
  ++framesPending_;
  JobGroupHandle update, build;
  {
    std::lock_guard lock(groupsMutex_);
    update = jobs_.CreateGroup();
    build = jobs_.CreateGroup();
  }
  updateGroup_.store(PackHandle(update), std::memory_order_release);
  buildGroup_.store(PackHandle(build), std::memory_order_release);
  JobGroup* u = jobs_.GetGroup(update);
  JobGroup* b = jobs_.GetGroup(build);
  if (!u || !b) {
    DiscardUnqueuedFrameGroups();
    return;
  }
  void* memory = JobSystem::Allocate(*b, sizeof(FrameBuildRecord), alignof(FrameBuildRecord));
  const i32 id = JobSystem::CreateJob(*b);
  Job* job = JobSystem::GetJob(*b, id);
  if (!memory || !job) {
    DiscardUnqueuedFrameGroups();
    return;
  }
  auto* record = new (memory) FrameBuildRecord{update, SkeletonJobMap(b->alloc), NetworkJobMap(b->alloc)};
  job->function = &UpdateScheduler::FrameBuildJob;
  job->argument = record;
  JobSystem::BuildGroupFlat(*b);
  PushGroup(*b);
}

void UpdateScheduler::FrameBuildJob(void* argument, i32) {
  GetUpdateScheduler().RunFrameBuild(*static_cast<FrameBuildRecord*>(argument));
}

void UpdateScheduler::RunFrameBuild(FrameBuildRecord& record) {
  JobGroup* group = jobs_.GetGroup(record.updateGroup);
  if (!group) return;
  if (const FrameJobBuilder* builder = gFrameJobBuilder.load(std::memory_order_acquire); builder && builder->buildFrame)
    builder->buildFrame(*group, record, QueuedSkeletons(skeletons_.data(), skeletons_.size()),
                        QueuedNetworks(networks_.data(), networks_.size()));

  if (buildHook_) buildHook_(buildHookContext_, *group, record);

  JobSystem::BuildGroup(*group);
  PushGroup(*group);
}

void UpdateScheduler::PushGroup(JobGroup& group) {
  // A finished group is never queued: its waiter may release and reuse it before a worker
  // would take the stale entry.
  if (group.state.load(std::memory_order_acquire) == kGroupFinished) return;
  // Read before the push: once queued, the group may run, finish and be reused at any time.
  const i32 wake = std::max(1, std::min(group.remaining.load(std::memory_order_relaxed), kWorkerCount));
  {
    std::lock_guard lock(queueMutex_);
    queue_.Push(&group);
  }
  Wake(wake);
}

void UpdateScheduler::WaitAll() {
  framesPending_ = std::max(0, framesPending_ - 1);
  WaitBothGroups();
  skeletons_.clear();
  networks_.clear();
}

void UpdateScheduler::UpdateSkeletonNow(Skeleton* skeleton, f32 dt) {
  if (!IsMainThread()) {
    ManagedLog1("Error! UpdateSkeletonNow() can onlybe called in mainthread");
    return;
  }
  WaitBothGroups();
  JobGroupHandle handle;
  {
    std::lock_guard lock(groupsMutex_);
    handle = jobs_.CreateGroup();
  }
  JobGroup* group = jobs_.GetGroup(handle);
  if (!group) {
    ManagedLog1("Error! UpdateSkeletonNow() cannot alloc new jobgroup");
    return;
  }
  if (const FrameJobBuilder* builder = gFrameJobBuilder.load(std::memory_order_acquire); builder && builder->buildSkeletonNow)
    builder->buildSkeletonNow(*group, skeleton, dt);
  JobSystem::BuildGroup(*group);
  // A single job is waited for at once: the main thread runs it itself, with no hand-over.
  if (!StartOnOwnSlot(*group)) {
    if (WorkersRunning()) {
      PushGroup(*group);
    } else {
      // No worker would take the group from the queue: the wait below runs it here as slot 3.
      StartOnReadyStack(*group);
    }
  }
  WaitGroup(handle);
}

bool UpdateScheduler::StartOnOwnSlot(JobGroup& group) {
  if (group.jobCount != 1 || group.readyCount != 1 || ownJob_ || CurrentWorkerSlot() != kMainThreadSlot) return false;
  Job* job = group.readyFirst;
  // Never counted among the workers' pending jobs: no worker ever sees it.
  job->countedPending = false;
  group.ranOffStack = true;
  group.state.store(kGroupStarted, std::memory_order_relaxed);
  ownJob_ = job;
  ownGroupId_ = job->groupId;
  ownGeneration_ = job->groupGeneration;
  return true;
}

Job* UpdateScheduler::TakeOwnJob() {
  Job* job = ownJob_;
  if (!job) return nullptr;
  ownJob_ = nullptr;
  // A group released without being waited for may have been made again around the same node:
  // the job then belongs to the new group, which did not start it here.
  if (job->groupId != ownGroupId_ || job->groupGeneration != ownGeneration_) return nullptr;
  return job;
}

void UpdateScheduler::StartOnReadyStack(JobGroup& group) {
  if (group.readyCount == 0) return;
  if (!WorkersRunning() && StartOnOwnSlot(group)) return;
  group.state.store(kGroupStarted, std::memory_order_release);
  if (WorkersRunning()) {
    pending_.fetch_add(static_cast<i32>(group.readyCount), std::memory_order_acq_rel);
  } else {
    // Only the workers read the pending count, to decide whether to keep looking for work. With
    // none running, the chain is marked as not counted and its jobs leave the count untouched
    // when they run (whoever runs them), so it stays balanced if workers start meanwhile.
    Job* job = group.readyFirst;
    for (u32 i = 0; i < group.readyCount && job; ++i, job = job->next.load(std::memory_order_relaxed))
      job->countedPending = false;
  }
  stack_->PushChain(group.readyFirst, group.readyLast);
}

bool UpdateScheduler::SetJobExecMode(u32 mode) {
  SyncWithWorkers();
  if (mode > 1) return false;
  mode_.store(mode, std::memory_order_relaxed);
  return true;
}

void UpdateScheduler::SyncSkeletonRootTransforms() {
  const FrameJobBuilder* builder = gFrameJobBuilder.load(std::memory_order_acquire);
  if (!builder || !builder->syncRootTransforms) return;
  // Not deferred: every live skeleton; deferred: the ones queued for the frame.
  if (!deferred_.load(std::memory_order_relaxed)) {
    builder->syncRootTransforms(nullptr);
  } else {
    const QueuedSkeletons queued(skeletons_.data(), skeletons_.size());
    builder->syncRootTransforms(&queued);
  }
}

void SetFrameJobBuilder(const FrameJobBuilder& builder) {
  std::lock_guard lock(gSchedulerMutex);
  gInstalledBuilder = builder;
  gFrameJobBuilder.store(&gInstalledBuilder, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// Workers

void UpdateScheduler::RestartThread() {
  if (running_.load(std::memory_order_acquire)) return;
  running_.store(1, std::memory_order_release);
  active_.store(0, std::memory_order_relaxed);
  slots_[kMainThreadSlot].threadId.store(MainThreadId(), std::memory_order_relaxed);
  // Reset before the workers exist, so that no worker sees the job system change.
  {
    std::lock_guard lock(groupsMutex_);
    jobs_.Reset();
  }
  ownJob_ = nullptr;  // its group went with the reset
  for (i32 i = 0; i < kWorkerCount; ++i) {
    ThreadSlot& slot = slots_[i];
    slot.slotIndex = i;
    if (slot.thread.Start([this, i] { return WorkerMain(i); }, "KzAnimation", 0, 2))
      startedWorkers_.fetch_add(1, std::memory_order_acq_rel);
  }
}

u32 UpdateScheduler::WorkerMain(i32 slot) {
  BindCurrentThreadToWorkerSlot(slot);
  active_.fetch_add(1, std::memory_order_acq_rel);
  slots_[slot].threadId.store(os::CurrentThreadId(), std::memory_order_relaxed);
  if (!running_.load(std::memory_order_acquire)) {
    active_.fetch_sub(1, std::memory_order_acq_rel);
    return 0;
  }
  u32 spins = 0;
  while (running_.load(std::memory_order_acquire) && !stop_.load(std::memory_order_acquire)) {
    bool worked = false;
    while (Job* job = stack_->Pop(slot)) {
      RunInMode(job, slot);
      worked = true;
    }
    if (queue_.NonEmpty()) {
      if (auto hook = gBeforeTakeGroup.load(std::memory_order_acquire)) hook(slot);
      JobGroup* group = nullptr;
      if (queue_.Take(&group)) TakeGroup(*group);
      spins = 0;
      continue;
    }
    if (worked || pending_.load(std::memory_order_acquire) >= active_.load(std::memory_order_acquire)) {
      // Jobs are running elsewhere and may release dependants soon: keep looking.
      if (!worked) Relax(spins);
      continue;
    }
    active_.fetch_sub(1, std::memory_order_acq_rel);
    if (auto hook = gBeforeSleep.load(std::memory_order_acquire)) hook(slot);
    wake_.Wait();
    active_.fetch_add(1, std::memory_order_acq_rel);
    spins = 0;
  }
  active_.fetch_sub(1, std::memory_order_acq_rel);
  return 0;
}

void UpdateScheduler::TakeGroup(JobGroup& group) {
  if (group.readyCount == 0) return;
  // Started before its chain is visible: a fast job could otherwise finish the group first.
  group.state.store(kGroupStarted, std::memory_order_release);
  const i32 n = static_cast<i32>(group.readyCount);
  const i32 pending = pending_.fetch_add(n, std::memory_order_acq_rel) + n;
  stack_->PushChain(group.readyFirst, group.readyLast);
  const i32 wake = std::min(pending - active_.load(std::memory_order_acquire), kWorkerCount);
  if (wake >= 1) Wake(wake);
}

void UpdateScheduler::RunInMode(Job* job, i32 slot) {
  struct Depth {
    Depth() { ++tJobDepth; }
    ~Depth() { --tJobDepth; }
  } depth;
  Job* first = nullptr;
  Job* last = nullptr;
  u32 count = 0;
  if (mode_.load(std::memory_order_relaxed) == 0) {
    // Read before the run: the job's group may be released as soon as it has run.
    const i32 counted = job->countedPending ? 1 : 0;
    jobs_.RunJob(job, slot, &first, &last, &count);
    // The job leaves the pending count and its ready dependants join it, in one step (none
    // for a job that made exactly one ready, as along a chain).
    const i32 delta = static_cast<i32>(count) - counted;
    if (count == 0) {
      if (counted) pending_.fetch_sub(1, std::memory_order_acq_rel);
      return;
    }
    const i32 pending = (delta ? pending_.fetch_add(delta, std::memory_order_acq_rel) : pending_.load(std::memory_order_acquire)) + delta;
    stack_->PushChain(first, last);
    const i32 wake = std::min(pending - active_.load(std::memory_order_acquire), kWorkerCount);
    if (wake >= 1) Wake(wake);
    return;
  }
  // Mode 1: a private first-in first-out queue, linked through the jobs' next pointers. Each
  // job's next is read before it runs: after the group's last job the group may be gone.
  const bool counted = job->countedPending;
  Job* head = job;
  Job* tail = job;
  job->next.store(nullptr, std::memory_order_relaxed);
  while (head) {
    Job* current = head;
    head = current->next.load(std::memory_order_relaxed);
    if (!head) tail = nullptr;
    jobs_.RunJob(current, slot, &first, &last, &count);
    if (count == 0) continue;
    if (tail)
      tail->next.store(first, std::memory_order_relaxed);
    else
      head = first;
    tail = last;
  }
  if (counted) pending_.fetch_sub(1, std::memory_order_acq_rel);
}

void UpdateScheduler::Shutdown() {
  // The frame in flight is finished first: a group left in the queue would never be taken,
  // and a later wait would spin on it for ever.
  if (WorkersRunning()) WaitBothGroups();
  stop_.store(1, std::memory_order_release);
  for (;;) {
    bool anyJoinable = false;
    for (i32 i = 0; i < kWorkerCount; ++i) anyJoinable |= slots_[i].thread.Joinable();
    if (!anyJoinable) break;
    Wake(kWorkerCount);
    for (i32 i = 0; i < kWorkerCount; ++i) {
      if (slots_[i].thread.Joinable()) slots_[i].thread.Join();
    }
  }
  startedWorkers_.store(0, std::memory_order_release);
}

void ShutdownUpdateScheduler() {
  if (UpdateScheduler* s = UpdateScheduler::Existing()) s->Shutdown();
}

// ---------------------------------------------------------------------------------------------

u32 TestGroupQueueWrap() {
  GroupQueue<u64> queue;
  u64 value = 0;
  // Just below 2^31 and just below 2^32, through each wrap, one at a time and in batches.
  const u32 starts[] = {0x7FFFFFF0u, 0xFFFFFFF0u};
  for (u32 start : starts) {
    queue.SetCountersForTesting(start);
    for (u32 round = 0; round < 64; ++round) {
      const u32 batch = 1 + round % 5;
      for (u32 k = 0; k < batch; ++k) queue.Push(value + 1 + k);
      for (u32 k = 0; k < batch; ++k) {
        u64 taken = 0;
        if (!queue.Take(&taken) || taken != value + 1 + k) return 0xFFFFFFFFu;
      }
      value += batch;
      if (queue.NonEmpty()) return 0xFFFFFFFFu;
    }
  }
  return 0;
}

}  // namespace corvane
