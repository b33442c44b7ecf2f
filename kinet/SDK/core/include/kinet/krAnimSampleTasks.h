#pragma once
// Sampling tasks: a transform buffer sampled from an animation source at the playback time, the
// delta of its trajectory channel since the previous time, or both in one buffer; the per-format
// functions that queue them; and the two operations that fill a task parameter from a node bin.
//
// Parameters by index:
//   sample transforms (asa, mba, nsa): 0 playback position, 1 source animation, 2 output buffer
//   sample transforms (qsa):           0 playback position, 1 source animation, 2 rig, 3 output
//   delta trajectory:                  0 output delta, 1 source animation, 2 playback position,
//                                      3 loop indicator
//   delta trajectory and transforms:   0 output buffer, 1 source animation, 2 playback position,
//                                      3 loop indicator, 4 rig (qsa only)
//
// Channel override record: the dispatcher's fourth field, when a task of one node runs with it,
// is a ChannelOverrideRecord. For every channel below min(record count, output channels) whose
// enable byte is set and whose index names a transform of the table, that transform replaces the
// sampled channel, mirrored across the x = 0 plane.
#include "kinet/krTask.h"
#include "kinet/krTransformBuffer.h"

namespace KR {

class Network;
class NodeDef;
class TaskQueue;
struct AttribDataPlaybackPos;
struct AttribDataSourceAnim;
struct TrajectorySourceBase;

struct ChannelOverrideRecord {
  struct Transform {
    f32 pos[4];  // x, y, z; the fourth is not read
    f32 quat[4];
  };
  // The same first fields as the dispatcher's DebugDrawContext, which selects the node.
  u8 m_enabled;
  u8 m_pad;
  NodeID m_nodeID;
  u32 m_numChannels;
  const u8* m_channelEnabled;       // one byte per channel
  const i32* m_transformIndex;      // one index per channel; negative: not overridden
  const Transform* m_transforms;
  u32 m_numTransforms;
};

// The motion of the trajectory channel from the previous to the current playback position (in
// seconds, the adjusted fields). A position set absolutely this update (its set-absolutely byte)
// moved nothing and gives the identity delta; `looped` joins previous -> clip end with clip
// start -> current (start and end exchanged when the source plays backwards).
void computeTrajectoryDelta(const TrajectorySourceBase* trajectory, const AttribDataSourceAnim* source,
                            const AttribDataPlaybackPos* pos, bool looped, Vector4f& deltaAtt, Vector4f& deltaPos);

// Fills parameter `index` of `task` from the network's node bin. The checked form sets flags 7
// and returns the bin entry it bound (null when none); the other sets flags 1.
NodeBinEntry* initParamFromNodeBinChecked(Network* net, Task* task, u32 index, AttribDataSemantic semantic,
                                          u16 attribType, NodeID targetNode, u32 validFrame, AnimSetIndex animSet);
void initParamFromNodeBin(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                          NodeID targetNode, u32 validFrame, AnimSetIndex animSet);

// Per-format queuing functions of the format table.
Task* queueTransformsASA(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param);
Task* queueTransformsMBA(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param);
Task* queueTransformsNSA(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param);
Task* queueTransformsQSA(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param);
Task* queueTrajectoryDeltaASA(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param);
Task* queueTrajectoryDeltaMBA(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param);
Task* queueTrajectoryDeltaNSA(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param);
Task* queueTrajectoryDeltaQSA(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param);
Task* queueTrajectoryDeltaAndTransformsASA(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param);
Task* queueTrajectoryDeltaAndTransformsMBA(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param);
Task* queueTrajectoryDeltaAndTransformsNSA(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param);
Task* queueTrajectoryDeltaAndTransformsQSA(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param);

void TaskSampleTransformsFromAnimSourceASA(TaskParameters* p);
void TaskSampleTransformsFromAnimSourceMBA(TaskParameters* p);
void TaskSampleTransformsFromAnimSourceNSA(TaskParameters* p);
void TaskSampleTransformsFromAnimSourceQSA(TaskParameters* p);
void TaskUpdateDeltaTrajectoryFromTrajectorySourceASA(TaskParameters* p);
void TaskUpdateDeltaTrajectoryFromTrajectorySourceMBA(TaskParameters* p);
void TaskUpdateDeltaTrajectoryFromTrajectorySourceNSA(TaskParameters* p);
void TaskUpdateDeltaTrajectoryFromTrajectorySourceQSA(TaskParameters* p);
void TaskUpdateDeltaTrajectoryAndTransformsFromSourceASA(TaskParameters* p);
void TaskUpdateDeltaTrajectoryAndTransformsFromSourceMBA(TaskParameters* p);
void TaskUpdateDeltaTrajectoryAndTransformsFromSourceNSA(TaskParameters* p);
void TaskUpdateDeltaTrajectoryAndTransformsFromSourceQSA(TaskParameters* p);

}  // namespace KR
