/*
 * Checks a rig blob and turns its stored offsets into pointers, and back again. locateAsset runs
 * validate over the raw bytes first and calls locate only if it passed, since locate tests nothing
 * but the two optional parts for null. The hierarchy is required, while bone names and bind pose
 * may be absent, marked by a zero offset. dislocate undoes locate from the inside out, because a
 * part can be reached only while the pointer to it is still fixed up.
 */
#include "kinet/krRig.h"

#include <vector>

#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krLocate.h"

namespace KR {

bool AnimRigDef::validate(BlobCheck& check) {
  if (!check.aligned(0, 16, "rig") || !check.claim(0, kHeaderSize, "rig header")) return false;
  const u64 hierarchy = check.read<u64>(32);
  if (!check.required(hierarchy, "rig hierarchy") || !check.aligned(hierarchy, 8, "rig hierarchy") ||
      !check.claim(hierarchy, 16, "rig hierarchy"))
    return false;
  const u32 numBones = check.read<u32>(hierarchy);
  if (!check.array(hierarchy + 16, numBones, 4, 4, "rig parent indices") ||
      !check.readOnly(hierarchy + 16, 4 * u64(numBones), "rig parent indices"))
    return false;
  for (u32 i = 0; i < numBones; ++i) {
    const u32 parent = check.read<u32>(hierarchy + 16 + 4 * u64(i));
    // Roots carry kNoParent; any other value must index a bone, so the chain walk below can use it
    // as an index unchecked. A parent stored after its child is accepted.
    if (parent != kNoParent && parent >= numBones)
      return check.fail("rig bone %u has parent %u of %u bones", i, parent, numBones);
  }
  const u32 smoothingLimit = check.read<u32>(8);
  if (smoothingLimit > numBones)
    return check.fail("rig smoothing limit %u is above its %u bones", smoothingLimit, numBones);
  // A parent chain that loops would never end when joint transforms are accumulated. Each bone
  // is walked once: 1 while on the current chain, 2 once its chain is known to end.
  std::vector<u8, RuntimeStlAllocator<u8>> state(numBones, 0);
  for (u32 i = 0; i < numBones; ++i) {
    // With bone 0 under 1 and bone 1 under 0, the walk marks both 1 and comes back to bone 0 still
    // at 1, so it fails. Meeting a 2 instead means the rest of the chain was already shown to end.
    u32 j = i;
    while (j != kNoParent && state[j] == 0) {
      state[j] = 1;
      j = check.read<u32>(hierarchy + 16 + 4 * u64(j));
    }
    if (j != kNoParent && state[j] == 1) return check.fail("rig bone %u has a parent chain that loops", j);
    for (j = i; j != kNoParent && state[j] == 1; j = check.read<u32>(hierarchy + 16 + 4 * u64(j))) state[j] = 2;
  }
  const u64 names = check.read<u64>(48);
  if (names && !IdStringTable::validate(check, names)) return false;
  const u64 bindPose = check.read<u64>(56);
  if (bindPose) {
    if (!check.range(bindPose, 32, "rig bind pose") || !check.aligned(bindPose, 16, "rig bind pose")) return false;
    if (check.read<u16>(bindPose + 10) != ATTRIB_TYPE_TRANSFORM_BUFFER)
      return check.fail("rig bind pose is not a transform buffer");
    // Read early, but used as an offset only after the transform buffer's own validate has passed.
    const u64 buffer = check.read<u64>(bindPose + 16);
    if (!AttribDataTransformBuffer::validate(check, bindPose, check.size() - bindPose)) return false;
    const u64 bufferSize = check.read<u64>(bindPose + buffer);
    if (!check.claim(bindPose, roundUp(buffer + bufferSize, 16), "rig bind pose")) return false;
    // Extra channels are allowed; fewer would leave some bones without a bind transform.
    if (check.read<u32>(bindPose + buffer + 16) < numBones)
      return check.fail("rig bind pose has fewer channels than the %u bones", numBones);
  }
  return check.finish();
}

bool AnimRigDef::locate(AnimRigDef* rig) {
  refixPtr(rig->m_hierarchy, rig);
  // The stored value is ignored: the parent array sits directly after the 16-byte hierarchy
  // header, where validate checked it. m_hierarchy must be fixed up before this line.
  rig->m_hierarchy->m_parents = reinterpret_cast<u32*>(reinterpret_cast<u8*>(rig->m_hierarchy) + 16);
  if (rig->m_boneNames) {
    refixPtr(rig->m_boneNames, rig);
    IdStringTable::locate(rig->m_boneNames);
  }
  if (rig->m_bindPose) {
    refixPtr(rig->m_bindPose, rig);
    AttribDataTransformBuffer::locate(rig->m_bindPose);
  }
  return true;
}

bool AnimRigDef::dislocate(AnimRigDef* rig) {
  if (rig->m_bindPose) {
    AttribDataTransformBuffer::dislocate(rig->m_bindPose);
    unfixPtr(rig->m_bindPose, rig);
  }
  if (rig->m_boneNames) {
    IdStringTable::dislocate(rig->m_boneNames);
    unfixPtr(rig->m_boneNames, rig);
  }
  // Stores the array's offset from the hierarchy, not from the rig, and has to run before
  // m_hierarchy itself becomes an offset.
  rig->m_hierarchy->m_parents = reinterpret_cast<u32*>(uintptr_t(16));
  unfixPtr(rig->m_hierarchy, rig);
  return true;
}

bool AnimRigDef::locateAsset(void* asset, u64 size) {
  BlobCheck check(asset, size, "rig");
  if (!asset || size < kHeaderSize) return check.fail("%llu bytes are too few", (unsigned long long)size);
  if (!validate(check)) return false;
  return locate(static_cast<AnimRigDef*>(asset));
}

}  // namespace KR
