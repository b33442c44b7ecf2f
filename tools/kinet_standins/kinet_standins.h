#pragma once
// Stand-in nodes for the kinet runtime: registered after the fixed node functions and tasks,
// and a writer of definitions made of them.
//
// - pose source: queues task kPoseTask, which writes a pose of the active rig's bone count:
//   channel i at (offset, i, 0) with identity attitude, every channel used; the offset is the
//   node's ATTRIB_SEMANTIC_CP_FLOAT definition value.
// - add: queues kAddTask over the transform buffers of its two children: positions added,
//   attitudes of the first child, used channels of either.
// - pass-through: queues the pass-through copy kCopyTask of its child's transform buffer, which
//   resolution elides unless the output must outlive the frame.
// - request emitter: its last output pin holds an ATTRIB_TYPE_UINT bit set, each frame the
//   node's ATTRIB_SEMANTIC_CP_UINT definition value; the definition's emitted-message map says
//   what each bit sends.
// - message counter: counts the messages it handles, per node, in messageCount().
// - playback: the runtime's own animation playback node over a stand-in clip (a source block
//   with its duration at 0x28) and the clip's event-track assets; it generates time and events.
// - event blend: blends its two children's sync tracks, duration sets and sampled events by its
//   ATTRIB_SEMANTIC_CP_FLOAT weight (tasks 135, 92, 91); its update time is its parent's.
#include <memory>
#include <vector>

#include "kinet/krNetwork.h"
#include "tools/assetkit/network/event_track_builder.h"
#include "tools/assetkit/network/network_builder.h"

namespace kinetstandins {

struct StandInIDs {
  u32 poseQueueFn = 0;
  u32 addQueueFn = 0;
  u32 passQueueFn = 0;
  u32 updateChildrenFn = 0;
  u32 updateLeafFn = 0;
  u32 emitterOutputFn = 0;
  u32 countMessagesFn = 0;
  u32 deleteInstanceFn = 0;
  // Fixed functions the definitions name.
  u32 networkDeleteInstanceFn = 0;
  u32 networkFindGeneratingNodeFn = 0;
  u32 networkQueueFns[4] = {};  // character controller, physics, root, merge
  u32 eventBlendQueueFns[4] = {};  // update time, sync track, duration set, sampled events
  u32 playbackTimeQueueFn = 0;
  u32 playbackEventsQueueFn = 0;
  u32 playbackUpdateConnectionsFn = 0;
  u32 playbackFindGeneratingNodeFn = 0;
};

constexpr u32 kPoseTask = 300;
constexpr u32 kAddTask = 301;
constexpr u32 kCopyTask = 302;

constexpr u32 kNetworkNodeType = 9;
constexpr u32 kPoseNodeType = 200;
constexpr u32 kAddNodeType = 201;
constexpr u32 kPassNodeType = 202;
constexpr u32 kEmitterNodeType = 203;
constexpr u32 kCounterNodeType = 204;
constexpr u32 kEventBlendNodeType = 205;

// Queue tables of the definitions written below, by index.
enum QueueTable : u16 {
  kNetworkTable = 0,
  kPoseTable = 1,
  kAddTable = 2,
  kPassTable = 3,
  kNoQueueTable = 4,
  kPlaybackTable = 5,
  kEventBlendTable = 6
};
enum OutputTable : u16 { kNoOutputTable = 0, kEmitterOutputTable = 1 };

// Registers the stand-ins once per process (the runtime must be initialised) and returns their
// IDs; later calls return the same IDs.
const StandInIDs& registerStandIns();

// The rig every stand-in definition uses: `bones` bones in a chain, registered as object
// kRigObjectID. Kept alive by the returned blob.
constexpr u32 kRigObjectID = 900;
std::unique_ptr<assetkit::network::AlignedBlob> makeRig(u32 bones);

// A node description of each kind; the caller places them (index = node ID) and sets parents.
assetkit::network::NodeDesc networkNode(const StandInIDs& ids, std::vector<u16> children);
assetkit::network::NodeDesc poseNode(const StandInIDs& ids, u16 parent, f32 offset);
assetkit::network::NodeDesc addNode(const StandInIDs& ids, u16 parent, u16 childA, u16 childB);
assetkit::network::NodeDesc passNode(const StandInIDs& ids, u16 parent, u16 child);
assetkit::network::NodeDesc emitterNode(const StandInIDs& ids, u16 parent, u32 bits,
                                        const std::vector<assetkit::network::EmittedMessage>& map);
assetkit::network::NodeDesc counterNode(const StandInIDs& ids, u16 parent);
// The queue and output tables the node kinds above refer to.
void addStandInTables(const StandInIDs& ids, assetkit::network::NetworkDesc& d);

// A definition of `numNodes` stand-in nodes below the network node: a pass-through root over a
// balanced tree of add nodes whose leaves are pose sources (a second pass-through fills an odd
// count). With `emitter`, one more node emits request 77 (for the manager) and message 5 (to the
// counter node that follows it) every frame.
assetkit::network::NetworkDesc standInTree(const StandInIDs& ids, u32 numNodes, bool emitter = false);

// A stand-in clip: the source block a playback node plays and its event-track assets, located
// and registered as objects `firstTrackID`, `firstTrackID + 1`, ... (discrete, curve, then
// duration tracks). Unregistered when destroyed.
struct StandInClip {
  std::vector<u8> source;  // 64 bytes, duration (seconds) at 0x28
  std::vector<std::unique_ptr<assetkit::network::AlignedBlob>> tracks;
  std::vector<u32> discreteIDs, curveIDs, durationIDs;
  ~StandInClip();
};
std::unique_ptr<StandInClip> makeClip(u32 firstTrackID, f32 duration,
                                      const std::vector<assetkit::network::EventTrackDesc>& discrete,
                                      const std::vector<assetkit::network::EventTrackDesc>& curve = {},
                                      const std::vector<assetkit::network::EventTrackDesc>& durationTracks = {});
// A playback node of `clip` (anim ID `animID`, format "asa"), looping or not.
assetkit::network::NodeDesc playbackNode(const StandInIDs& ids, u16 parent, const StandInClip& clip, u32 animID,
                                         bool loop);
// The network node over one playback node as root.
assetkit::network::NetworkDesc playbackNetwork(const StandInIDs& ids, const StandInClip& clip, bool loop);
// The same network with its playback node sampling a real clip: the node's source attribute is
// `source` (bind the located clip with bindSource) and its queue table adds the playback node's
// transform-buffer and delta-trajectory queuing functions, which reach the clip's format.
assetkit::network::NetworkDesc sampledPlaybackNetwork(const StandInIDs& ids, const StandInClip& clip,
                                                      const assetkit::network::SourceAnimDesc& source, bool loop);
// A chain of `numBlends` event blends below the network node, each over a playback node and the
// next blend (the last over two playback nodes), all playing `clip`.
assetkit::network::NetworkDesc eventBlendNetwork(const StandInIDs& ids, const StandInClip& clip, u32 numBlends);
// Binds the clip to every playback node of the instance's definition; returns how many.
u32 bindClipEverywhere(KR::Network* net, StandInClip& clip);
// Binds the clip's source to the playback node's source attribute (what the manager does when
// animations load).
bool bindClip(KR::Network* net, KR::NodeID node, StandInClip& clip);
// Binds a located animation source block to the playback node's source attribute.
bool bindSource(KR::Network* net, KR::NodeID node, void* source);

// Messages handled by the counter stand-in, by node ID (all networks together).
u32 messageCount(u16 node);
void resetMessageCounts();

}  // namespace kinetstandins
