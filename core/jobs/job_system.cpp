#include "core/jobs/job_system.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "core/jobs/worker_slot.h"
#include "core/log/log.h"

namespace corvane {

namespace {

constexpr i32 kWeightUnset = INT_MIN;
constexpr i32 kWeightInProgress = INT_MIN + 1;
constexpr i64 kWeightLowest = static_cast<i64>(INT_MIN) + 2;

void LogInvalidId() { ManagedLog1("JobSystem Error! invalid id!"); }

// Weights are sums over paths and can exceed 32 bits in deep diamond chains; they saturate.
i64 ClampWeight(i64 w) { return w > INT_MAX ? INT_MAX : w < kWeightLowest ? kWeightLowest : w; }

// Heaviest first; equal weights keep increasing id order (the order of a stable sort of an
// id-ordered list).
template <typename NodeOf>
void SortByWeight(FrameVector<u32>& ids, NodeOf nodeOf) {
  if (ids.size() < 2) return;
  std::sort(ids.begin(), ids.end(), [&](u32 a, u32 b) {
    i32 wa = nodeOf(a)->weight, wb = nodeOf(b)->weight;
    return wa != wb ? wa > wb : a < b;
  });
}

// Links the jobs of ids through next, in order; returns the first.
template <typename NodeOf>
Job* Chain(const FrameVector<u32>& ids, NodeOf nodeOf, Job** last) {
  Job* first = nullptr;
  Job* prev = nullptr;
  for (u32 id : ids) {
    Job* j = nodeOf(id);
    if (prev)
      prev->next.store(j, std::memory_order_relaxed);
    else
      first = j;
    prev = j;
  }
  if (prev) prev->next.store(nullptr, std::memory_order_relaxed);
  *last = prev;
  return first;
}

// Removes the edge "dependant waits for x" (the dependant at index at of x) from both sets.
void DropEdge(IdPool<Job>& jobs, Job* x, u32 at, i32 dependant) {
  char text[96];
  std::snprintf(text, sizeof text, "JobSystem Error! dependency cycle: job %d no longer waits for job %d", dependant, x->id);
  ManagedLog1(text);
  x->dependants.EraseAt(at);
  FrameVector<i32>& prerequisites = jobs.Node(static_cast<u32>(dependant))->prerequisites;
  const u32 p = FrameLowerBound(prerequisites, x->id, [](i32 v) { return v; });
  if (p < prerequisites.size() && prerequisites[p] == x->id) prerequisites.EraseAt(p);
}

struct WeightFrame {
  i32 id;
  u32 nextDependant;
};

constexpr size_t kSharedBuildScratchBytes = 64 * 1024;

// W(x) = cost(x) + the sum of W(s) over the dependants s of x, so a job reached along several
// paths counts once per path. Every job's W is memoised, which keeps the time linear in the
// graph with the same values.
// W in one pass from the last id back, for the usual graph whose every edge leads to a later id
// (jobs wait for jobs made before them): a job's dependants are done before it, and the sums
// are the walk's, in the same order. False, with the memo cleared again, at an edge leading
// back.
bool ComputeWeightsUpward(IdPool<Job>& jobs, i32* memo, u32 n) {
  for (u32 id = n; id-- > 0;) {
    Job* x = jobs.Node(id);
    const FrameVector<i32>& d = x->dependants;
    if (!d.empty() && d[0] <= static_cast<i32>(id)) {
      for (u32 i = id + 1; i < n; ++i) memo[i] = kWeightUnset;
      return false;
    }
    i64 sum = x->cost;
    for (i32 s : d) sum = ClampWeight(sum + memo[s]);
    memo[id] = static_cast<i32>(ClampWeight(sum));
    x->weight = memo[id];
  }
  return true;
}

// Sets *droppedEdges when a cycle's closing edge was dropped.
bool ComputeWeights(JobGroup& group, i32 slot, FrameVector<WeightFrame>& stack, bool* droppedEdges) {
  IdPool<Job>& jobs = *group.jobs;
  const u32 n = jobs.Count();
  *droppedEdges = false;
  if (!group.weightMemo.Resize(group.alloc, slot, n, kWeightUnset)) return false;
  i32* memo = group.weightMemo.data();
  if (group.members.size() == n && ComputeWeightsUpward(jobs, memo, n)) return true;
  if (!stack.Reserve(group.alloc, slot, n + 1)) return false;
  for (i32 root : group.members) {
    if (memo[root] != kWeightUnset) continue;
    memo[root] = kWeightInProgress;
    stack.PushBack(group.alloc, slot, {root, 0});
    while (!stack.empty()) {
      WeightFrame& top = stack[stack.size() - 1];
      Job* x = jobs.Node(static_cast<u32>(top.id));
      if (top.nextDependant < x->dependants.size()) {
        const i32 s = x->dependants[top.nextDependant];
        if (memo[s] == kWeightInProgress) {
          // s is on the path that led here, so the edge closes a cycle whose jobs could never
          // start and whose group would never finish. The closing edge is dropped; the next
          // dependant moves into its place.
          DropEdge(jobs, x, top.nextDependant, s);
          *droppedEdges = true;
          continue;
        }
        ++top.nextDependant;
        if (memo[s] == kWeightUnset) {
          memo[s] = kWeightInProgress;
          stack.PushBack(group.alloc, slot, {s, 0});
        }
        continue;
      }
      i64 sum = x->cost;
      for (i32 s : x->dependants) sum = ClampWeight(sum + memo[s]);
      memo[top.id] = static_cast<i32>(ClampWeight(sum));
      x->weight = memo[top.id];
      stack.EraseAt(stack.size() - 1);
    }
  }
  return true;
}

}  // namespace

bool JobSystem::InitGroup(JobGroup& group, i32 slot) {
  // A release already rewound the tag, dropped everything and moved the generation on; the tag
  // is the system's own and lives until Reset or ReleaseTags, which drop the groups with it.
  if (!group.memoryRewound) {
    if (group.alloc.tag == kNoFrameTag || !TaggedFrameAllocator::TagExists(group.alloc.tag)) {
      u32 tag = TaggedFrameAllocator::CreateTag(1);
      if (tag == kNoFrameTag) return false;
      group.alloc = {16, tag};
    } else {
      TaggedFrameAllocator::RewindTag(group.alloc.tag, slot);
    }
    DropGroupContents(group);
  }
  group.memoryRewound = false;
  // The job table, its first node storage and its first job nodes live behind the group's
  // node: a group of up to JobGroup::kTailJobs jobs allocates nothing for them. Nodes there are
  // reused only after the group's release, when no popper reads them any more.
  constexpr uintptr_t kAlign = IdPool<Job>::kNodeAlignment;
  u8* memory = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(group.tail) + kAlign - 1) & ~(kAlign - 1));
  group.jobs = new (memory) IdPool<Job>(group.alloc);
  group.jobs->InitWith(reinterpret_cast<Job**>(memory + JobGroup::kTableBytes),
                       memory + JobGroup::kTableBytes + JobGroup::kPointerBytes, JobGroup::kTailJobs);
  return true;
}

// The group forgets everything that lived in its frame memory, and every older handle stops
// resolving.
void JobSystem::DropGroupContents(JobGroup& group) {
  group.members.Drop();
  group.readyList.Drop();
  group.weightMemo.Drop();
  group.readyFirst = group.readyLast = nullptr;
  group.readyCount = 0;
  group.jobCount = 0;
  group.remaining.store(0, std::memory_order_relaxed);
  group.totalCost = 0;
  // Only the thread that owns the group changes its generation; others only compare it.
  group.generation.store(group.generation.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  group.jobs = nullptr;
  group.ranOffStack = false;
}

void JobSystem::Reset() {
  if (groups_) {
    for (u32 i = 0; i < groups_->Count(); ++i) {
      JobGroup* g = groups_->Node(i);
      if (g && g->alloc.tag != kNoFrameTag) TaggedFrameAllocator::ReleaseTag(g->alloc.tag);
    }
  }
  groups_ = nullptr;
  for (auto*& s : scratch_) s = nullptr;
  if (alloc_.tag == kNoFrameTag || !TaggedFrameAllocator::TagExists(alloc_.tag)) {
    alloc_ = {16, TaggedFrameAllocator::CreateTag(1)};
    if (alloc_.tag == kNoFrameTag) return;
  } else {
    TaggedFrameAllocator::ResetTag(alloc_.tag);
  }
  const i32 slot = CurrentWorkerSlot();
  void* memory = TaggedFrameAllocator::Allocate(alloc_.tag, sizeof(IdPool<JobGroup>), 16, slot);
  if (!memory) return;
  auto* pool = new (memory) IdPool<JobGroup>(alloc_);
  if (!pool->Init(slot)) return;
  for (auto*& s : scratch_) {
    void* m = TaggedFrameAllocator::Allocate(alloc_.tag, sizeof(FrameVector<u32>), 16, slot);
    if (!m) return;
    s = new (m) FrameVector<u32>();
  }
  groups_ = pool;
}

void JobSystem::ReleaseTags() {
  if (groups_) {
    for (u32 i = 0; i < groups_->Count(); ++i) {
      JobGroup* g = groups_->Node(i);
      if (g && g->alloc.tag != kNoFrameTag) TaggedFrameAllocator::ReleaseTag(g->alloc.tag);
    }
  }
  groups_ = nullptr;
  for (auto*& s : scratch_) s = nullptr;
  if (alloc_.tag != kNoFrameTag && TaggedFrameAllocator::TagExists(alloc_.tag)) TaggedFrameAllocator::ReleaseTag(alloc_.tag);
  alloc_.tag = kNoFrameTag;
}

JobGroupHandle JobSystem::CreateGroup() {
  if (!groups_) {
    LogInvalidId();
    return kNoJobGroup;
  }
  // The slot is looked up only when memory is needed: a released group's id and node are
  // taken again without any.
  i32 id = -1;
  JobGroup* g = groups_->TakeWithoutAllocation(&id);
  if (!g) g = groups_->Take(CurrentWorkerSlot(), &id);
  if (!g) {
    LogInvalidId();
    return kNoJobGroup;
  }
  g->id = static_cast<u32>(id);
  if (!InitGroup(*g, g->memoryRewound ? kNoSlot : CurrentWorkerSlot())) {
    g->state.store(kGroupFree, std::memory_order_relaxed);
    groups_->Release(CurrentWorkerSlot(), static_cast<u32>(id));
    LogInvalidId();
    return kNoJobGroup;
  }
  g->state.store(kGroupBuilding, std::memory_order_release);
  return {id, g->generation.load(std::memory_order_relaxed)};
}

JobGroup* JobSystem::GroupOutsideTable() {
  LogInvalidId();
  return nullptr;
}

void JobSystem::ReleaseGroup(JobGroupHandle handle) {
  if (JobGroup* g = GetGroup(handle)) ReleaseGroup(*g, CurrentWorkerSlot());
}

void JobSystem::ReleaseGroup(JobGroup& g, i32 slot) {
  // The memory is freed and the handle dies now; the new job table is made when the group is
  // taken again, so a release and the next creation build it once, not twice.
  TaggedFrameAllocator::RewindTag(g.alloc.tag, slot);
  g.memoryRewound = true;
  DropGroupContents(g);
  g.state.store(kGroupFree, std::memory_order_release);
  groups_->Release(slot, g.id);
}

i32 JobSystem::CreateJob(JobGroup& group) {
  if (!group.jobs) return -1;
  i32 id = -1;
  // A group's job ids are never released one by one, so every take constructs a fresh node:
  // only its id is left to set.
  Job* j = group.jobs->TakeWithoutAllocation(&id);
  if (!j) j = group.jobs->Take(CurrentWorkerSlot(), &id);
  if (!j) return -1;
  j->id = id;
  return id;
}

Job* JobSystem::JobOutsideTable() {
  LogInvalidId();
  return nullptr;
}

void JobSystem::AddDependency(JobGroup& group, i32 dependent, i32 prerequisite) {
  if (dependent == prerequisite || dependent < 0 || prerequisite < 0) return;
  Job* d = GetJob(group, dependent);
  Job* p = GetJob(group, prerequisite);
  if (!d || !p) return;
  const i32 slot = CurrentWorkerSlot();
  FrameSetInsert(d->prerequisites, group.alloc, slot, prerequisite);
  FrameSetInsert(p->dependants, group.alloc, slot, dependent);
}

void* JobSystem::Allocate(JobGroup& group, size_t size, u32 alignment) {
  return TaggedFrameAllocator::Allocate(group.alloc.tag, size, alignment < 16 ? 16 : alignment, CurrentWorkerSlot());
}

// A group of one job has no edges (a job never waits for itself), so it is its own member, ready
// list and chain, weighed by its cost, and needs no memory or walk for any of it.
static bool BuildSingleJob(JobGroup& group, u32 generation) {
  Job* j = group.jobs->Node(0);
  if (j->state.load(std::memory_order_relaxed) != kJobCreated) return false;
  j->pending.store(0, std::memory_order_relaxed);
  j->carriedFinishes = 0;
  j->countedPending = true;
  j->groupId = group.id;
  j->groupGeneration = generation;
  j->weight = j->cost;
  j->next.store(nullptr, std::memory_order_relaxed);
  group.singleMember = 0;
  group.singleReady = 0;
  group.members.Adopt(&group.singleMember, 1);
  group.members.PushBack(group.alloc, kNoSlot, 0);
  group.readyList.Adopt(&group.singleReady, 1);
  group.readyList.PushBack(group.alloc, kNoSlot, 0);
  group.weightMemo.clear();
  group.totalCost = j->cost;
  group.readyFirst = group.readyLast = j;
  group.readyCount = 1;
  group.jobCount = 1;
  group.remaining.store(1, std::memory_order_release);
  return true;
}

void JobSystem::BuildGroup(JobGroup& group) {
  if (!group.jobs) return;
  IdPool<Job>& jobs = *group.jobs;
  const u32 n = jobs.Count();
  const u32 generation = group.generation.load(std::memory_order_relaxed);
  if (n == 1 && BuildSingleJob(group, generation)) return;
  const i32 slot = CurrentWorkerSlot();
  group.members.clear();
  group.readyList.clear();
  group.weightMemo.clear();
  FrameVector<WeightFrame> stack;
  // A small graph takes the members, the ready list, the weights and the walk's stack from
  // one allocation; a large one lets each grow on its own (one allocation is at most 1 MB).
  const size_t scratchBytes = 3 * sizeof(i32) * size_t{n} + sizeof(WeightFrame) * (size_t{n} + 1);
  if (scratchBytes <= kSharedBuildScratchBytes) {
    if (u8* m = static_cast<u8*>(TaggedFrameAllocator::Allocate(group.alloc.tag, scratchBytes, 16, slot))) {
      stack.Adopt(reinterpret_cast<WeightFrame*>(m), n + 1);
      m += sizeof(WeightFrame) * (size_t{n} + 1);
      group.members.Adopt(reinterpret_cast<i32*>(m), n);
      group.readyList.Adopt(reinterpret_cast<u32*>(m) + n, n);
      group.weightMemo.Adopt(reinterpret_cast<i32*>(m) + 2 * size_t{n}, n);
    }
  }
  group.members.Reserve(group.alloc, slot, n);
  group.readyList.Reserve(group.alloc, slot, n);
  i64 totalCost = 0;
  for (u32 id = 0; id < n; ++id) {
    Job* j = jobs.Node(id);
    if (j->state.load(std::memory_order_relaxed) != kJobCreated) continue;
    j->pending.store(static_cast<i32>(j->prerequisites.size()), std::memory_order_relaxed);
    j->carriedFinishes = 0;
    j->countedPending = true;
    j->groupId = group.id;
    j->groupGeneration = generation;
    group.members.PushBack(group.alloc, slot, static_cast<i32>(id));
    if (j->prerequisites.empty()) group.readyList.PushBack(group.alloc, slot, id);
    totalCost = ClampWeight(totalCost + j->cost);
  }
  group.totalCost = static_cast<i32>(totalCost);
  bool droppedEdges = false;
  ComputeWeights(group, slot, stack, &droppedEdges);
  if (droppedEdges) {
    // A cycle lost an edge: counts and the ready list follow the edges that are left.
    group.readyList.clear();
    for (i32 id : group.members) {
      Job* j = jobs.Node(static_cast<u32>(id));
      j->pending.store(static_cast<i32>(j->prerequisites.size()), std::memory_order_relaxed);
      if (j->prerequisites.empty()) group.readyList.PushBack(group.alloc, slot, static_cast<u32>(id));
    }
  }
  auto nodeOf = [&](u32 id) { return jobs.Node(id); };
  SortByWeight(group.readyList, nodeOf);
  group.readyFirst = Chain(group.readyList, nodeOf, &group.readyLast);
  group.readyCount = group.readyList.size();
  group.jobCount = static_cast<i32>(group.members.size());
  // Release: the counts and chain above are published with the remaining count.
  group.remaining.store(group.jobCount, std::memory_order_release);
  if (group.members.empty()) group.state.store(kGroupFinished, std::memory_order_release);
}

void JobSystem::BuildGroupFlat(JobGroup& group) {
  if (!group.jobs) return;
  const i32 slot = CurrentWorkerSlot();
  IdPool<Job>& jobs = *group.jobs;
  const u32 n = jobs.Count();
  const u32 generation = group.generation.load(std::memory_order_relaxed);
  group.readyList.clear();
  group.readyList.Reserve(group.alloc, slot, n);
  i32 largest = 0;
  for (u32 id = 0; id < n; ++id) {
    Job* j = jobs.Node(id);
    if (j->state.load(std::memory_order_relaxed) != kJobCreated) continue;
    j->groupId = group.id;
    j->groupGeneration = generation;
    j->weight = j->cost;
    j->pending.store(0, std::memory_order_relaxed);
    j->carriedFinishes = 0;
    j->countedPending = true;
    if (group.readyList.empty() || j->cost > largest) largest = j->cost;
    group.readyList.PushBack(group.alloc, slot, id);
  }
  group.totalCost = largest;
  group.readyFirst = Chain(group.readyList, [&](u32 id) { return jobs.Node(id); }, &group.readyLast);
  group.readyCount = group.readyList.size();
  group.jobCount = static_cast<i32>(group.readyCount);
  group.remaining.store(group.jobCount, std::memory_order_release);
  if (group.readyCount == 0) group.state.store(kGroupFinished, std::memory_order_release);
}

void JobSystem::RunJob(Job* job, i32 slot, Job** firstReady, Job** lastReady, u32* readyCount) {
  *readyCount = 0;
  *firstReady = *lastReady = nullptr;
  if (!job || slot < 0 || slot >= kFrameSlotCount || !scratch_[slot]) return;
  JobGroup* group = GetGroup({static_cast<i32>(job->groupId), job->groupGeneration});
  if (!group) return;
  // Job and group states are only read, never raced for: plain atomic stores suffice.
  job->state.store(kJobRunning, std::memory_order_relaxed);
  if (job->function) job->function(job->argument, slot);

  if (job->dependants.empty()) {
    FinishJob(*job, *group);
    return;
  }
  FrameVector<u32>& ready = *scratch_[slot];
  ready.clear();
  IdPool<Job>& jobs = *group->jobs;
  for (i32 d : job->dependants) {
    Job* dj = jobs.Node(static_cast<u32>(d));
    // The thread whose decrement reaches 0 owns the claim: every prerequisite has counted
    // down, so nothing else changes the count and the claim (0 -> -1) is a plain store. A
    // dependant with this job as its only prerequisite is claimed without the decrement,
    // nobody else ever touching its count. acq_rel makes every prerequisite's work visible
    // to whoever runs the dependant.
    if (dj->prerequisites.size() == 1 || dj->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      dj->pending.store(-1, std::memory_order_relaxed);
      ready.PushBack(alloc_, slot, static_cast<u32>(d));
    }
  }
  auto nodeOf = [&](u32 id) { return jobs.Node(id); };
  SortByWeight(ready, nodeOf);
  *firstReady = Chain(ready, nodeOf, lastReady);
  *readyCount = ready.size();

  // This job's finish (and those it carries) is counted off the group's remaining jobs. With a
  // dependant made ready here, the group cannot finish before that dependant does, so the count
  // travels with it and comes off with its own: a chain pays one decrement in all.
  if (*firstReady) {
    job->state.store(kJobDone, std::memory_order_release);
    (*firstReady)->carriedFinishes += 1 + job->carriedFinishes;
    return;
  }
  FinishJob(*job, *group);
}

void JobSystem::FinishJob(Job& job, JobGroup& group) {
  job.state.store(kJobDone, std::memory_order_release);
  const i32 finished = 1 + job.carriedFinishes;
  // Only the last finisher touches the group afterwards: once its state is 4 the waiter may
  // reset the group's memory. As with the pending counts, the decrement that reaches 0 owns
  // the claim. A finisher that carries every job of the group (a single job, or the end of a
  // chain) is the only one there ever is: nobody else changes the count, so it needs no atomic
  // update.
  if (finished == group.jobCount) {
    group.remaining.store(-1, std::memory_order_relaxed);
    group.state.store(kGroupFinished, std::memory_order_release);
    return;
  }
  if (group.remaining.fetch_sub(finished, std::memory_order_acq_rel) == finished) {
    group.remaining.store(-1, std::memory_order_relaxed);
    group.state.store(kGroupFinished, std::memory_order_release);
  }
}

}  // namespace corvane
