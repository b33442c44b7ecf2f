#pragma once
// The tagged frame allocator: per-frame memory identified by a tag, released as a whole.
// (Entry points start-up calls; the allocator owns the rest.)

namespace corvane {

// Static initialisation: the allocator's block pools.
void InitTaggedFrameBlockPools();

// UnityPluginLoad: the registry of tags.
void CreateTaggedFrameAllocatorRegistry();

}  // namespace corvane
