#pragma once
// The job graph behind the update scheduler: groups of jobs with dependencies, built into a
// heaviest-first ready chain and run by any thread slot. One thread at a time creates a
// group's jobs and edges and builds it; once queued, any slot runs its jobs.
#include "core/jobs/job.h"
#include "core/jobs/ready_job_stack.h"

namespace corvane {

class JobSystem {
 public:
  JobSystem() = default;
  JobSystem(const JobSystem&) = delete;
  JobSystem& operator=(const JobSystem&) = delete;

  // Releases the tags of all groups, creates (first call) or resets the system's own tag and
  // makes a new empty group pool and four scratch lists from it.
  void Reset();

  // Gives every tag back (the owner's destruction); Reset makes the system usable again.
  void ReleaseTags();

  // A group from the pool, initialised, state 1; kNoJobGroup (logged) when none can be made.
  JobGroupHandle CreateGroup();
  // Null for a negative id, an id beyond the table (logged), a free slot or another generation.
  JobGroup* GetGroup(JobGroupHandle handle) const {
    if (handle.id < 0 || !groups_) return nullptr;
    if (static_cast<u32>(handle.id) >= groups_->Count()) return GroupOutsideTable();
    JobGroup* g = groups_->Node(static_cast<u32>(handle.id));
    if (!g || g->state.load(std::memory_order_acquire) == kGroupFree ||
        g->generation.load(std::memory_order_relaxed) != handle.generation)
      return nullptr;
    return g;
  }
  // Discards a group: its frame memory is freed (the tag stays with it), older handles stop
  // resolving and its id is freed; its new job table is made when it is taken again.
  void ReleaseGroup(JobGroupHandle handle);
  // ReleaseGroup for a group its caller resolved from a live handle, on the caller's slot.
  void ReleaseGroup(JobGroup& group, i32 slot);

  // A new reset job of the group with its id set and state 1; -1 when memory ran out.
  static i32 CreateJob(JobGroup& group);
  // Null (logged) for an id outside the group's table.
  static Job* GetJob(JobGroup& group, i32 id) {
    if (id < 0 || !group.jobs || static_cast<u32>(id) >= group.jobs->Count()) return JobOutsideTable();
    return group.jobs->Node(static_cast<u32>(id));
  }
  // dependent waits for prerequisite. Equal or negative ids: nothing; an edge is kept once.
  static void AddDependency(JobGroup& group, i32 dependent, i32 prerequisite);
  // Frame memory of the group (job arguments, per-frame maps), 16-aligned unless asked for more.
  static void* Allocate(JobGroup& group, size_t size, u32 alignment = 16);
  static FrameAllocHandle AllocHandle(const JobGroup& group) { return group.alloc; }

  // Prepares a dependency graph: members, pending counts, weights, heaviest-first ready chain.
  static void BuildGroup(JobGroup& group);
  // Prepares a group whose jobs have no dependencies; weight := cost, chained in id order.
  static void BuildGroupFlat(JobGroup& group);

  // Runs a job on a thread slot 0 to 3 and hands back the dependants that became ready, as a
  // heaviest-first chain. A job whose group does not resolve is not run.
  void RunJob(Job* job, i32 slot, Job** firstReady, Job** lastReady, u32* readyCount);

  u32 GroupCount() const { return groups_ ? groups_->Count() : 0; }
  u32 FreeGroupIds() const { return groups_ ? groups_->FreeCount() : 0; }
  u32 GroupRingCapacity() const { return groups_ ? groups_->RingCapacity() : 0; }
  u32 SystemTag() const { return alloc_.tag; }

 private:
  bool InitGroup(JobGroup& group, i32 slot);
  // Marks a job that made no dependant ready done and counts it (and the finishes it carries)
  // off its group's remaining jobs.
  static void FinishJob(Job& job, JobGroup& group);
  // Log the invalid id and return null.
  static JobGroup* GroupOutsideTable();
  static Job* JobOutsideTable();
  static void DropGroupContents(JobGroup& group);

  IdPool<JobGroup>* groups_ = nullptr;
  FrameVector<u32>* scratch_[4] = {};
  FrameAllocHandle alloc_{16, kNoFrameTag};
};

}  // namespace corvane
