#pragma once
// A benchmark row that has a goal: the goal and the peer's figure (a fixed number measured
// beside the project's on the reference machine, not obtained here) are printed in the row's
// label beside the row's own figure, with "met" or "MISSED".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace bench {

struct Goal {
  const char* unit;      // "Mrays/s", "ns"
  bool higherIsBetter;   // rates: at least the goal; times: at most
  double goal;
  double peer;           // the peer's figure, in the same unit
  const char* peerName;  // what the peer's figure measures; null when there is none
};

inline bool GoalMet(const Goal& g, double measured) {
  return g.higherIsBetter ? measured >= g.goal : measured <= g.goal;
}

// "12.3 Mrays/s, goal >= 16, peer 15.8 (coherent 4-ray packets): MISSED"
// A goal without a peer's figure (peerName null) says "no peer figure".
inline std::string GoalText(const Goal& g, double measured) {
  char peer[128];
  if (g.peerName)
    std::snprintf(peer, sizeof peer, "peer %.3g (%s)", g.peer, g.peerName);
  else
    std::snprintf(peer, sizeof peer, "no peer figure");
  char text[256];
  std::snprintf(text, sizeof text, "%.3g %s, goal %s %.3g, %s: %s", measured, g.unit, g.higherIsBetter ? ">=" : "<=",
                g.goal, peer, GoalMet(g, measured) ? "met" : "MISSED");
  return text;
}

// Sets the row's label to its name followed by the goal text.
inline void LabelGoal(benchmark::State& state, const std::string& name, const Goal& g, double measured) {
  state.SetLabel(name.empty() ? GoalText(g, measured) : name + ": " + GoalText(g, measured));
}

}  // namespace bench
