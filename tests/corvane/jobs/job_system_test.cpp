/*
 * Drives the job system's groups through their life: create a group, add jobs and edges, build it,
 * run it, release it. Most tests run the built group on the calling thread and then compare
 * weights, ready order, run counts and logged errors with values worked out by hand. The last test
 * shares a ready stack between four threads instead. Building fixes the weights and the ready
 * list, so costs and dependencies have to be set before it. Release ends the use of a group's jobs
 * and memory, so results are read first or kept outside the group, as the graph's run counters
 * are.
 */
#include "core/jobs/job_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include "core/frame/tagged_frame_allocator.h"
#include "tests/corvane/jobs/jobs_test_util.h"
#include "tests/support/serial_job_runner.h"

namespace {

using namespace corvane;
using jobstest::Graph;
using jobstest::LogCapture;
using testsupport::RunGroupSerially;

// Gives each test its own job system and log capture. The log is declared first, so it is
// constructed before the job system and destroyed after it.
class JobSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { jobs.Reset(); }
  // Creates a group and resolves its handle to a reference. A caller that wants to release the
  // group must pass a handle to receive it; without one the group stays allocated for the rest of
  // the test. A failed lookup is only recorded by the EXPECT, so the return would still
  // dereference null.
  JobGroup& NewGroup(JobGroupHandle* handle = nullptr) {
    JobGroupHandle h = jobs.CreateGroup();
    if (handle) *handle = h;
    JobGroup* g = jobs.GetGroup(h);
    EXPECT_NE(g, nullptr);
    return *g;
  }
  // Builds the graph in a fresh group, runs it serially and releases the group.
  std::vector<i32> BuildAndRun(Graph& graph) {
    JobGroupHandle h;
    JobGroup& g = NewGroup(&h);
    graph.AddTo(g);
    JobSystem::BuildGroup(g);
    // The returned order holds job ids in the sequence they ran. It is a vector of its own, so it
    // can be read after the group is released.
    auto order = RunGroupSerially(jobs, g);
    EXPECT_EQ(g.state.load(), u32{kGroupFinished});
    jobs.ReleaseGroup(h);
    return order;
  }
  LogCapture log;
  JobSystem jobs;
};

TEST_F(JobSystemTest, ShapesRunEveryJobOnceAfterItsPrerequisites) {
  struct Shape {
    const char* name;
    int jobs;
    // The pairs follow the argument order of Graph::Edge and AddDependency: {1, 0} means job 1
    // waits for job 0.
    std::vector<std::pair<int, int>> edges;  // (dependent, prerequisite)
  };
  std::vector<Shape> shapes = {
      {"one", 1, {}},
      {"chain", 5, {{1, 0}, {2, 1}, {3, 2}, {4, 3}}},
      {"reversed chain", 4, {{0, 1}, {1, 2}, {2, 3}}},
      {"diamond", 4, {{1, 0}, {2, 0}, {3, 1}, {3, 2}}},
  };
  // Job 0 releases 200 jobs at once and job 201 waits for all of them: 202 jobs and 400 edges.
  Shape fan{"fan-out and fan-in", 202, {}};
  for (int i = 1; i <= 200; ++i) {
    fan.edges.push_back({i, 0});
    fan.edges.push_back({201, i});
  }
  shapes.push_back(fan);
  for (const Shape& s : shapes) {
    Graph g(s.jobs);
    for (auto [d, p] : s.edges) g.Edge(d, p);
    auto order = BuildAndRun(g);
    // The size alone would miss one job run twice in place of another; the per-node counters
    // checked next catch that, along with a job that started before a prerequisite had finished.
    EXPECT_EQ(order.size(), size_t(s.jobs)) << s.name;
    EXPECT_TRUE(g.AllRanOnceInOrder()) << s.name;
  }
}

TEST_F(JobSystemTest, WeightsCountEachPathAndOrderTheReadyListHeaviestFirst) {
  // Chain A -> B -> C, costs 1: W(C) = 1, W(B) = 2, W(A) = 3.
  JobGroup& chain = NewGroup();
  int a = JobSystem::CreateJob(chain), b = JobSystem::CreateJob(chain), c = JobSystem::CreateJob(chain);
  for (int id : {a, b, c}) JobSystem::GetJob(chain, id)->cost = 1;
  JobSystem::AddDependency(chain, b, a);
  JobSystem::AddDependency(chain, c, b);
  JobSystem::BuildGroup(chain);
  // A weight is the job's own cost plus the weights of its direct dependants, so it is settled
  // from the end of the chain backwards.
  EXPECT_EQ(JobSystem::GetJob(chain, c)->weight, 1);
  EXPECT_EQ(JobSystem::GetJob(chain, b)->weight, 2);
  EXPECT_EQ(JobSystem::GetJob(chain, a)->weight, 3);
  EXPECT_EQ(chain.totalCost, 3);

  // Diamond A -> B, A -> C, B -> D, C -> D: D counts twice in W(A).
  JobGroup& diamond = NewGroup();
  int ids[4];
  for (int& id : ids) {
    id = JobSystem::CreateJob(diamond);
    JobSystem::GetJob(diamond, id)->cost = 1;
  }
  JobSystem::AddDependency(diamond, ids[1], ids[0]);
  JobSystem::AddDependency(diamond, ids[2], ids[0]);
  JobSystem::AddDependency(diamond, ids[3], ids[1]);
  JobSystem::AddDependency(diamond, ids[3], ids[2]);
  JobSystem::BuildGroup(diamond);
  // W(D) = 1, W(B) = W(C) = 1 + 1 = 2, W(A) = 1 + 2 + 2 = 5. Counting D once would give 4.
  EXPECT_EQ(JobSystem::GetJob(diamond, ids[0])->weight, 5);

  // Ready jobs: weights 2, 7, 7, 0, 9 -> order 4, 1, 2, 0, 3 (equal weights by id).
  JobGroup& ready = NewGroup();
  const int costs[] = {2, 7, 7, 0, 9};
  // With no edges, each weight equals the job's own cost.
  for (int cost : costs) JobSystem::GetJob(ready, JobSystem::CreateJob(ready))->cost = cost;
  JobSystem::BuildGroup(ready);
  EXPECT_EQ(std::vector<u32>(ready.readyList.begin(), ready.readyList.end()), (std::vector<u32>{4, 1, 2, 0, 3}));
  // The same order is held twice, as a list of ids and as a chain through the jobs' next pointers;
  // the two must agree.
  std::vector<i32> chained;
  for (Job* j = ready.readyFirst; j; j = j->next.load()) chained.push_back(j->id);
  EXPECT_EQ(chained, (std::vector<i32>{4, 1, 2, 0, 3}));
  EXPECT_EQ(ready.readyLast->id, 3);
  EXPECT_EQ(ready.readyCount, 5u);

  // Dependants released by one job come back heaviest first as well.
  auto order = RunGroupSerially(jobs, chain);
  EXPECT_EQ(order, (std::vector<i32>{a, b, c}));
}

// One random graph with costs, its jobs created in three orders: every edge leading to a later
// id, every edge leading back, and upward but for one edge near the start. The weights, the
// ready order and the total cost are the same each time.
TEST_F(JobSystemTest, WeightsDoNotDependOnTheOrderTheJobsWereMadeIn) {
  constexpr int kNodes = 60;
  // A fixed seed makes the graph the same on each run.
  std::mt19937 rng(7);
  std::vector<std::pair<int, int>> edges;  // (dependent, prerequisite), prerequisite first in topological order
  std::vector<int> costs(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    costs[i] = static_cast<int>(rng() % 5);
    // A prerequisite is drawn from the nodes below i, which rules out cycles. Node 0 gets none,
    // and testing i > 0 first also avoids a modulo by zero. The same edge may be drawn twice.
    for (int e = 0; i > 0 && e < 3; ++e) edges.push_back({i, static_cast<int>(rng() % i)});
  }
  // Guarantees an edge between nodes 1 and 2, so that swapping their ids below is sure to turn one
  // around.
  edges.push_back({2, 1});
  // Each table maps a node to the id its job gets. With 60 nodes, backward gives node 0 the id 59
  // and node 59 the id 0.
  std::vector<int> upward(kNodes), backward(kNodes), mostly(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    upward[i] = i;
    backward[i] = kNodes - 1 - i;
    mostly[i] = i;
  }
  std::swap(mostly[1], mostly[2]);  // the edge 2 <- 1 now leads back
  std::vector<std::vector<i32>> weights;
  std::vector<std::vector<int>> readyOrders;
  std::vector<i32> totals;
  for (const std::vector<int>* idOf : {&upward, &backward, &mostly}) {
    JobGroup& g = NewGroup();
    // The inverse table, from id back to node, needed because jobs are created in id order while
    // costs belong to nodes.
    std::vector<int> nodeOfId(kNodes);
    for (int i = 0; i < kNodes; ++i) nodeOfId[(*idOf)[i]] = i;
    for (int id = 0; id < kNodes; ++id) {
      // Ids must come out as 0, 1, 2 and so on; the cost lookup and the edges below rely on it.
      ASSERT_EQ(JobSystem::CreateJob(g), id);
      JobSystem::GetJob(g, id)->cost = costs[nodeOfId[id]];
    }
    for (auto [d, p] : edges) JobSystem::AddDependency(g, (*idOf)[d], (*idOf)[p]);
    JobSystem::BuildGroup(g);
    std::vector<i32> w(kNodes);
    // Stored by node rather than by id, so the three runs can be compared element by element.
    for (int i = 0; i < kNodes; ++i) w[i] = JobSystem::GetJob(g, (*idOf)[i])->weight;
    weights.push_back(w);
    std::vector<int> order;
    for (u32 id : g.readyList) order.push_back(nodeOfId[id]);
    std::sort(order.begin(), order.end());  // equal weights keep id order, which differs
    readyOrders.push_back(order);
    totals.push_back(g.totalCost);
  }
  EXPECT_EQ(weights[0], weights[1]);
  EXPECT_EQ(weights[0], weights[2]);
  EXPECT_EQ(readyOrders[0], readyOrders[1]);
  EXPECT_EQ(readyOrders[0], readyOrders[2]);
  EXPECT_EQ(totals[0], totals[1]);
  // An edge that leads back in id order is not a cycle and must not be reported as one.
  EXPECT_TRUE(log.Lines().empty());
}

// From the bottom up, each diamond turns a weight W into 1 + 2 * (1 + W): 1, 5, 13, 29 and so on,
// or 2^(k+2) - 3 after k diamonds. 29 diamonds give 2147483645, which still fits in 31 bits; the
// 30th passes the limit, and the weight must stay at the maximum instead of wrapping negative.
TEST_F(JobSystemTest, DeepDiamondWeightsSaturateAndBuildInLinearTime) {
  // 40 diamonds in a row: a path count of 2^40 per job; memoised weights keep the build fast.
  JobGroup& g = NewGroup();
  int top = JobSystem::CreateJob(g);
  JobSystem::GetJob(g, top)->cost = 1;
  for (int k = 0; k < 40; ++k) {
    int l = JobSystem::CreateJob(g), r = JobSystem::CreateJob(g), bottom = JobSystem::CreateJob(g);
    for (int id : {l, r, bottom}) JobSystem::GetJob(g, id)->cost = 1;
    JobSystem::AddDependency(g, l, top);
    JobSystem::AddDependency(g, r, top);
    JobSystem::AddDependency(g, bottom, l);
    JobSystem::AddDependency(g, bottom, r);
    // The bottom of one diamond is the top of the next, which gives 1 + 3 * 40 = 121 jobs in all.
    top = bottom;
  }
  JobSystem::BuildGroup(g);
  EXPECT_EQ(JobSystem::GetJob(g, 0)->weight, 2147483647);
  EXPECT_EQ(JobSystem::GetJob(g, top)->weight, 1);
  EXPECT_EQ(RunGroupSerially(jobs, g).size(), 121u);
}

TEST_F(JobSystemTest, AddDependencyIgnoresSelfAndNegativeIdsAndKeepsEdgesOnce) {
  JobGroup& g = NewGroup();
  int a = JobSystem::CreateJob(g), b = JobSystem::CreateJob(g);
  JobSystem::AddDependency(g, a, a);
  JobSystem::AddDependency(g, a, -1);
  JobSystem::AddDependency(g, -1, a);
  EXPECT_TRUE(JobSystem::GetJob(g, a)->prerequisites.empty());
  EXPECT_TRUE(JobSystem::GetJob(g, a)->dependants.empty());
  JobSystem::AddDependency(g, b, a);
  JobSystem::AddDependency(g, b, a);
  EXPECT_EQ(JobSystem::GetJob(g, b)->prerequisites.size(), 1u);
  EXPECT_EQ(JobSystem::GetJob(g, a)->dependants.size(), 1u);
  JobSystem::BuildGroup(g);
  // If the repeated edge were counted twice, b would wait for two finishes while a finishes once.
  EXPECT_EQ(JobSystem::GetJob(g, b)->pending.load(), 1);
  EXPECT_TRUE(log.Texts().empty());
}

// A cycle would leave its jobs waiting for each other and the group unfinished for ever: the
// build drops the edge that closes it, reports it, and every job runs once.
TEST_F(JobSystemTest, CycleIsBrokenAtBuildSoTheGroupFinishes) {
  Graph g(5);
  g.Edge(1, 0);
  g.Edge(2, 1);
  g.Edge(0, 2);  // closes 0 -> 1 -> 2 -> 0
  g.Edge(4, 3);
  g.Edge(3, 4);  // closes 3 -> 4 -> 3
  JobGroupHandle h;
  JobGroup& group = NewGroup(&h);
  g.AddTo(group);
  JobSystem::BuildGroup(group);
  // The dropped edge must go from both ends: job 0 no longer lists job 2 as a prerequisite, and
  // job 2 no longer lists job 0 as a dependant.
  EXPECT_EQ(JobSystem::GetJob(group, 0)->prerequisites.size(), 0u);
  EXPECT_EQ(JobSystem::GetJob(group, 2)->dependants.size(), 0u);
  auto order = RunGroupSerially(jobs, group);
  // Jobs 0 and 3 are ready at the start. A released job queues behind those already waiting, so 1
  // follows 3, 4 follows 1, and 2 comes last.
  EXPECT_EQ(order, (std::vector<i32>{0, 3, 1, 4, 2}));
  EXPECT_EQ(group.state.load(), u32{kGroupFinished});
  for (auto& n : g.nodes) EXPECT_EQ(n.runs.load(), 1);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"JobSystem Error! dependency cycle: job 0 no longer waits for job 2",
                                                   "JobSystem Error! dependency cycle: job 3 no longer waits for job 4"}));
  jobs.ReleaseGroup(h);
}

TEST_F(JobSystemTest, InvalidIdsAreReported) {
  JobGroup& g = NewGroup();
  JobSystem::CreateJob(g);
  EXPECT_EQ(JobSystem::GetJob(g, 1), nullptr);
  EXPECT_EQ(JobSystem::GetJob(g, -1), nullptr);
  EXPECT_EQ(jobs.GetGroup({1000, 1}), nullptr);
  EXPECT_EQ(log.Count("JobSystem Error! invalid id!"), 3u);
  // The "no group" handle is a legal value to look up: it gives null without a message, so the
  // count stays at 3.
  EXPECT_EQ(jobs.GetGroup(kNoJobGroup), nullptr);
  EXPECT_EQ(log.Count("JobSystem Error! invalid id!"), 3u);
}

TEST_F(JobSystemTest, EmptyGroupIsFinishedAtBuild) {
  JobGroup& g = NewGroup();
  EXPECT_EQ(g.state.load(), u32{kGroupBuilding});
  // With no job to finish the group later, the build itself has to mark it finished, or a waiter
  // would never be released.
  JobSystem::BuildGroup(g);
  EXPECT_EQ(g.state.load(), u32{kGroupFinished});
  JobGroup& flat = NewGroup();
  JobSystem::BuildGroupFlat(flat);
  EXPECT_EQ(flat.state.load(), u32{kGroupFinished});
}

TEST_F(JobSystemTest, FlatBuildChainsInIdOrderAndKeepsTheLargestCost) {
  JobGroup& g = NewGroup();
  const int costs[] = {3, 9, 1};
  for (int c : costs) JobSystem::GetJob(g, JobSystem::CreateJob(g))->cost = c;
  JobSystem::BuildGroupFlat(g);
  // The largest of 3, 9 and 1, not their sum of 13. The flat build does not sort by cost either,
  // as the chain below shows.
  EXPECT_EQ(g.totalCost, 9);
  EXPECT_EQ(g.remaining.load(), 3);
  std::vector<i32> chained;
  for (Job* j = g.readyFirst; j; j = j->next.load()) chained.push_back(j->id);
  EXPECT_EQ(chained, (std::vector<i32>{0, 1, 2}));
}

TEST_F(JobSystemTest, ReleasedGroupHandleStopsResolvingEvenWhenTheIdIsReused) {
  JobGroupHandle first;
  NewGroup(&first);
  jobs.ReleaseGroup(first);
  EXPECT_EQ(jobs.GetGroup(first), nullptr);
  JobGroupHandle second = jobs.CreateGroup();
  EXPECT_EQ(second.id, first.id);
  // The id is the same, so the generation is what tells the old handle from the new one.
  EXPECT_NE(second.generation, first.generation);
  EXPECT_EQ(jobs.GetGroup(first), nullptr);
  EXPECT_NE(jobs.GetGroup(second), nullptr);
  jobs.ReleaseGroup(first);  // a stale handle releases nothing
  EXPECT_NE(jobs.GetGroup(second), nullptr);
  EXPECT_TRUE(log.Texts().empty());
}

TEST_F(JobSystemTest, FullFreeRingDoublesAndKeepsEveryReleasedId) {
  std::vector<JobGroupHandle> handles;
  for (int i = 0; i < 300; ++i) handles.push_back(jobs.CreateGroup());
  for (auto& h : handles) ASSERT_NE(jobs.GetGroup(h), nullptr);
  EXPECT_EQ(jobs.GroupRingCapacity(), 128u);
  for (auto& h : handles) jobs.ReleaseGroup(h);
  EXPECT_EQ(jobs.FreeGroupIds(), 300u);
  // 300 free ids do not fit in 128 or 256 entries, so the ring doubles twice.
  EXPECT_EQ(jobs.GroupRingCapacity(), 512u);
  std::set<i32> reused;
  for (int i = 0; i < 300; ++i) reused.insert(jobs.CreateGroup().id);
  // 300 different ids with 299 as the largest: none was lost or handed out twice while the ring
  // grew.
  EXPECT_EQ(reused.size(), 300u);
  EXPECT_EQ(*reused.rbegin(), 299);
  EXPECT_EQ(jobs.GroupCount(), 300u);
}

TEST_F(JobSystemTest, ManyFramesOfBuildAndReleaseReuseTheSameMemory) {
  u32 chunks = 0;
  for (int frame = 0; frame < 300; ++frame) {
    Graph g(64);
    g.MakeRandom(3, static_cast<u32>(frame));
    auto order = BuildAndRun(g);
    ASSERT_EQ(order.size(), 64u) << frame;
    ASSERT_TRUE(g.AllRanOnceInOrder()) << frame;
    // The first frames may still add chunks. From here on the count must hold, although each frame
    // builds a different random graph.
    if (frame == 10) chunks = TaggedFrameAllocator::GetStats().chunks;
  }
  EXPECT_EQ(TaggedFrameAllocator::GetStats().chunks, chunks);
}

TEST_F(JobSystemTest, ReleasingAGroupFreesItsFrameMemory) {
  JobGroupHandle h;
  JobGroup& g = NewGroup(&h);
  for (int i = 0; i < 5000; ++i) {
    int id = JobSystem::CreateJob(g);
    JobSystem::Allocate(g, 64);
    if (i) JobSystem::AddDependency(g, id, id - 1);
  }
  // Copied while the group is still held, because the block count is asked for again after the
  // release.
  const u32 tag = g.alloc.tag;
  EXPECT_GT(TaggedFrameAllocator::TagBlockCount(tag), 3u);
  jobs.ReleaseGroup(h);
  // The tag stays with the group; only the small start of a fresh job table is left in it.
  EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(tag), 1u);
}

// A one-job group keeps its job, member and ready lists behind its own node: creating, building
// and running it takes nothing from its frame memory, and it finishes with its one job.
TEST_F(JobSystemTest, OneJobGroupTakesNoFrameMemoryAndFinishesWithItsJob) {
  for (int round = 0; round < 3; ++round) {
    JobGroupHandle h;
    JobGroup& g = NewGroup(&h);
    // A baseline, since the group may already hold blocks before its first job.
    const u32 blocks = TaggedFrameAllocator::TagBlockCount(g.alloc.tag);
    Graph graph(1);
    // The job is set up by hand because Graph::AddTo allocates each job's argument from the
    // group's frame memory, which this test requires to stay untouched.
    const i32 id = JobSystem::CreateJob(g);
    JobSystem::GetJob(g, id)->function = [](void* a, i32) { static_cast<Graph*>(a)->nodes[0].runs.fetch_add(1); };
    JobSystem::GetJob(g, id)->argument = &graph;
    JobSystem::GetJob(g, id)->cost = 7;
    JobSystem::BuildGroup(g);
    EXPECT_EQ(TaggedFrameAllocator::TagBlockCount(g.alloc.tag), blocks) << round;
    ASSERT_EQ(g.readyCount, 1u);
    EXPECT_EQ(g.readyFirst, g.readyLast);
    EXPECT_EQ(g.readyFirst->weight, 7);
    EXPECT_EQ(g.totalCost, 7);
    ASSERT_EQ(g.members.size(), 1u);
    EXPECT_EQ(g.members[0], 0);
    RunGroupSerially(jobs, g);
    EXPECT_EQ(graph.nodes[0].runs.load(), 1) << round;
    EXPECT_EQ(g.state.load(), u32{kGroupFinished});
    // A finished group is left at -1, not at 0.
    EXPECT_EQ(g.remaining.load(), -1);
    jobs.ReleaseGroup(h);
  }
}

// Groups just past the jobs kept behind the group's node take their further jobs from frame
// memory and run as any other.
TEST_F(JobSystemTest, GroupsBeyondTheNodesKeptWithTheGroupRunEveryJob) {
  // The last size that fits behind the node, the first that does not, and one far beyond it.
  for (int n : {int(JobGroup::kTailJobs), int(JobGroup::kTailJobs) + 1, 200}) {
    Graph g(n);
    // Job i waits for job i / 2, which forms a binary tree below job 1: jobs 2 and 3 wait for 1,
    // jobs 4 and 5 for 2 and 3 wait's children follow the same way.
    for (int i = 1; i < n; ++i) g.Edge(i, i / 2);
    auto order = BuildAndRun(g);
    EXPECT_EQ(order.size(), size_t(n)) << n;
    EXPECT_TRUE(g.AllRanOnceInOrder()) << n;
  }
}

TEST_F(JobSystemTest, StaleJobOfAReleasedGroupDoesNotRun) {
  JobGroupHandle h;
  JobGroup& g = NewGroup(&h);
  Graph graph(1);
  graph.AddTo(g);
  JobSystem::BuildGroup(g);
  Job* job = g.readyFirst;
  jobs.ReleaseGroup(h);
  Job *first, *last;
  // Starts at a nonzero value so the check below proves that RunJob wrote the zero. With a count
  // of 0, first and last are not to be read.
  u32 count = 7;
  jobs.RunJob(job, 3, &first, &last, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(graph.nodes[0].runs.load(), 0);
}

// Four threads on slots 0 to 3 share the ready-job stack: every job runs once, in order.
TEST_F(JobSystemTest, ReadyStackSharedByFourSlots) {
  ReadyJobStack stack;
  for (int round = 0; round < 20; ++round) {
    Graph graph(400);
    graph.MakeRandom(4, 1000u + round);
    JobGroupHandle h;
    JobGroup& g = NewGroup(&h);
    graph.AddTo(g);
    JobSystem::BuildGroup(g);
    stack.PushChain(g.readyFirst, g.readyLast);
    std::vector<std::thread> threads;
    for (i32 slot = 0; slot < 4; ++slot) {
      threads.emplace_back([&, slot] {
        // An empty stack does not mean the work is over, since a job running on another slot may
        // still release more. The threads therefore spin until the group's state says it is
        // finished.
        while (g.state.load(std::memory_order_acquire) != kGroupFinished) {
          Job* job = stack.Pop();
          if (!job) continue;
          Job *first, *last;
          u32 count;
          jobs.RunJob(job, slot, &first, &last, &count);
          // RunJob hands back the jobs it made ready as a chain, and pushing it lets any of the
          // four threads take them.
          if (count) stack.PushChain(first, last);
        }
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(graph.AllRanOnceInOrder()) << round;
    // The stack is used again in the next round, so it must hold no job of this group when the
    // group is released.
    EXPECT_EQ(stack.Pop(), nullptr);
    jobs.ReleaseGroup(h);
  }
}

}  // namespace
