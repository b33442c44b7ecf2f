#include "krIKTaskCommon.h"

#include "common/KNPlatform/KNPDebug.h"

namespace KR {
namespace iktask {

namespace {
// One bit per node ID: the first pass-through of each node is reported.
std::atomic<u32> g_reported[65536 / 32];
}  // namespace

void reportPassThrough(const TaskParameters* p, u32 outIndex, const char* task, const char* why) {
  const NodeID node = ownerOf(p, outIndex);
  const u32 bit = 1u << (node & 31);
  if (g_reported[node >> 5].fetch_or(bit, std::memory_order_relaxed) & bit) return;
  KNP_DEBUG_MSG("%s of node %u passes its input through: %s", task, unsigned(node), why);
}

}  // namespace iktask
}  // namespace KR
