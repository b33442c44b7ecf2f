/*
 * Turns a standard bone's position in the body or face table into its id in the bone-name
 * database. Init interns both tables once and keeps the ids, so later look-ups are plain array
 * reads that need neither string comparison nor lock. GetBoneMap builds the single instance on
 * first use and publishes it only when the ids are in place.
 */
#include "character/bone_map.h"

#include <atomic>
#include <mutex>

#include "character/bone_name_database.h"
#include "core/thread/singleton_mutexes.h"

namespace corvane {

// The order is a contract: code elsewhere uses positions as numbers, such as 4 for the neck and 5
// for the head. Inserting or moving a name shifts the positions after it.
const char* const kBodyBoneNames[68] = {
    "Bip01", "Bip01_Spine", "Bip01_Spine1", "Bip01_Pelvis", "Bip01_Neck", "Bip01_Head", "Bip01_HeadNub",
    "Bip01_L_Clavicle", "Bip01_L_UpperArm", "Bip01_L_Forearm", "Bip01_L_Hand", "Bip01_L_ForeTwist",
    "Bip01_L_ForeTwist1", "Bip01_LUpArmTwist", "Bip01_LUpArmTwist1", "Bip01_R_Clavicle", "Bip01_R_UpperArm",
    "Bip01_R_Forearm", "Bip01_R_Hand", "Bip01_R_ForeTwist", "Bip01_R_ForeTwist1", "Bip01_RUpArmTwist",
    "Bip01_RUpArmTwist1", "Bip01_L_Finger0", "Bip01_L_Finger01", "Bip01_L_Finger1", "Bip01_L_Finger11",
    "Bip01_L_Finger2", "Bip01_L_Finger21", "Bip01_L_Finger3", "Bip01_L_Finger31", "Bip01_L_Finger4",
    "Bip01_L_Finger41", "Bip01_L_Finger0Nub", "Bip01_L_Finger1Nub", "Bip01_L_Finger2Nub", "Bip01_L_Finger3Nub",
    "Bip01_L_Finger4Nub", "Bip01_Prop2", "Bip01_R_Finger0", "Bip01_R_Finger01", "Bip01_R_Finger1",
    "Bip01_R_Finger11", "Bip01_R_Finger2", "Bip01_R_Finger21", "Bip01_R_Finger3", "Bip01_R_Finger31",
    "Bip01_R_Finger4", "Bip01_R_Finger41", "Bip01_R_Finger0Nub", "Bip01_R_Finger1Nub", "Bip01_R_Finger2Nub",
    "Bip01_R_Finger3Nub", "Bip01_R_Finger4Nub", "Bip01_Prop1", "Bip01_L_Thigh", "Bip01_L_Calf", "Bip01_L_Foot",
    "Bip01_L_Toe0", "Bip01_L_Toe0Nub", "Bip01_R_Thigh", "Bip01_R_Calf", "Bip01_R_Foot", "Bip01_R_Toe0",
    "Bip01_R_Toe0Nub", "Root", "Bip01_Footsteps", "Trajectory",
};

// Positions count here as well: 43 is the face root and 44 the neck.
const char* const kFaceBoneNames[45] = {
    "mouth_MID_R", "mouth_MID_L", "mouth_jaw_DWN", "mouth_DWN_MID", "mouth_DWN_L", "mouth_DWN_R", "mouth_jaw_UP",
    "mouth_UP_MID", "mouth_UP_L", "mouth_UP_R", "chin", "Leye", "Leye_DWN", "Leye_IN", "Leye_OUT", "Leye_UP",
    "Leyebrows_IN", "Leyebrows_OUT", "nose", "nose_DWN", "nose_L", "nose_R", "nose_Up", "cheek_01_L",
    "cheek_01_R", "cheek_02_L", "cheek_02_R", "cheek_03_L", "cheek_03_R", "cheek_L", "cheek_R", "cheekbone_L",
    "cheekbone_R", "Reye", "Reye_DWN", "Reye_IN", "Reye_OUT", "Reye_UP", "Reyebrows_IN", "Reyebrows_OUT",
    "forehead", "Head_Base", "skull", "Face_Root", "neck",
};

BoneMap::BoneMap() : bodyIds_(TrackedAllocator<i32>("EASTL vector")), faceIds_(TrackedAllocator<i32>("EASTL vector")) {}

void BoneMap::Init() {
  BoneNameDataBase& names = GetBoneNameDataBase();
  bodyIds_.resize(68);
  faceIds_.resize(45);
  // Names already in the database keep their ids. In an empty one the body takes 0 to 67 and the
  // face goes on from 68, so "Face_Root" gets 68 + 43 = 111. The stored ids are a snapshot, taken
  // again only by another Init.
  for (size_t i = 0; i < 68; ++i) bodyIds_[i] = names.GetOrAddId(kBodyBoneNames[i]);
  for (size_t i = 0; i < 45; ++i) faceIds_[i] = names.GetOrAddId(kFaceBoneNames[i]);
}

i32 BoneMap::GetStandardBoneNameId(i32 avatarType, i32 index) const {
  if (index < 0) return -1;
  // The size test also covers a map before Init, whose empty vectors give -1.
  if (avatarType == kAvatarBody && static_cast<size_t>(index) < bodyIds_.size()) return bodyIds_[index];
  if (avatarType == kAvatarFace && static_cast<size_t>(index) < faceIds_.size()) return faceIds_[index];
  return -1;
}

BoneMap& GetBoneMap() {
  // Lives until unload; the pointer is tested again once the creation lock is held.
  static std::atomic<BoneMap*> instance{nullptr};
  BoneMap* map = instance.load(std::memory_order_acquire);
  if (map) return *map;
  std::lock_guard<std::mutex> lock(GetSingletonMutex(SingletonMutex::kBoneMap));
  map = instance.load(std::memory_order_relaxed);
  if (!map) {
    static BoneMap created;
    // Runs under the creation lock and takes the name database's lock inside it, so code holding
    // the database lock must not call GetBoneMap for the first time. If Init throws, the pointer
    // stays null and the next call runs it again.
    created.Init();
    map = &created;
    instance.store(map, std::memory_order_release);
  }
  return *map;
}

}  // namespace corvane
