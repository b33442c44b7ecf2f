// The bone-name list reader over hostile data: a refused blob leaves the database as it was,
// an accepted one holds exactly the names it lists.
#include <cstdlib>

#include "character/bone_name_database.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  corvane::BoneNameDataBase& db = corvane::GetBoneNameDataBase();
  db.Clear();
  db.GetOrAddId("sentinel");
  if (size == 0) return 0;
  if (!corvane::ReloadBoneNamesFromBlob(data, size)) {
    if (db.Count() != 1 || db.GetOrAddId("sentinel") != 0) std::abort();
    return 0;
  }
  u32 count = 0;
  for (int i = 0; i < 4; ++i) count |= static_cast<u32>(data[i]) << (8 * i);
  if (static_cast<u32>(db.Count()) != count) std::abort();
  for (i32 i = 0; i < db.Count(); ++i) (void)db.GetName(i).size();
  return 0;
}
