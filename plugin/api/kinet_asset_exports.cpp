// Exports of the animation manager's assets and settings: network bundles and definitions,
// pending instance ids, animation sets, packages and levels of detail, fixups, dependency
// tables, the fixed pool, statistics and the frame hooks. Each reads the manager singleton and
// answers its "no manager" value when the singleton does not exist.
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/KNPlatform/KNPMemory.h"
#include "plugin/api/corvane_api.h"
#include "export/src/fixed_pool.h"
#include "export/src/kinet_manager.h"

using namespace corvane;

namespace {

// The i32 exports return this value cast, so their callers see -1, while the u32 exports show
// 4294967295. Exports that answer with an id or a definition mostly fail with 0 instead, so a
// caller has to test for the value of the export it called.
constexpr u32 kFailed = 0xFFFFFFFFu;

// Looked up again on every call and not kept between calls: ResetKinetManagerNative destroys the
// singleton and creates another, so a stored pointer would dangle after it.
KinetManager* Manager() { return KinetManager::Instance(); }

// The 8-byte fixup user record: two words, in runtime memory counted in its byte total.
struct FixupUserRecord {
  // Two u32 words in a row, 8 bytes without padding. Callers hold the record as a bare address, so
  // the order of the fields is part of the interface.
  u32 first;
  u32 second;
};

}  // namespace

// --- network definitions and pending networks ---

CORVANE_API u32 KinetCreateNetworkDefFromKNB(const char* name, const void* bundle, u32 size) {
  // The check stands outside the guarded body, which is possible because RefusedOffMainThread is
  // noexcept. A result of 0 can therefore mean a call off the main thread, a missing manager, an
  // exception or the manager's own 0.
  CORVANE_MAIN_THREAD_ONLY(0)
  CORVANE_GUARDED(0, {
    KinetManager* m = Manager();
    return m ? m->CreateNetworkDefFromKNB(name, bundle, size) : 0;
  })
}

CORVANE_API u32 KinetLoadKNBAndCreateNetworkDef(const char* name, const void* bundle, u32 size) {
  // No thread check here, since the callee makes it. As the check logs __func__, a refused call is
  // logged as KinetCreateNetworkDefFromKNB, not under this export's name.
  return KinetCreateNetworkDefFromKNB(name, bundle, size);
}

CORVANE_API u32 KinetGetNetworkDef(const char* name) {
  CORVANE_MAIN_THREAD_ONLY(0)
  CORVANE_GUARDED(0, {
    KinetManager* m = Manager();
    return m ? m->GetNetworkDef(name) : 0;
  })
}

CORVANE_API u32 KinetGetNetworkDefAndIncRef(const char* name) {
  CORVANE_MAIN_THREAD_ONLY(0)
  CORVANE_GUARDED(0, {
    KinetManager* m = Manager();
    return m ? m->GetNetworkDefAndIncRef(name) : 0;
  })
}

// The id arrives unsigned and is handed on as i32 with the same bits, so 0xFFFFFFFF reaches the
// manager as -1.
CORVANE_API i32 KinetUnloadNetwork(u32 networkId) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->UnloadNetwork(static_cast<i32>(networkId))) : static_cast<i32>(kFailed);
  })
}

CORVANE_API i32 KinetPrepareCreateNetwork(u32 defId) {
  CORVANE_MAIN_THREAD_ONLY(0)
  CORVANE_GUARDED(0, {
    KinetManager* m = Manager();
    return m ? m->PrepareCreateNetwork(defId) : 0;
  })
}

CORVANE_API i32 KinetGetPendingNetworkId(const char* name, u32 animSetIndex, i32 id) {
  CORVANE_MAIN_THREAD_ONLY(0)
  CORVANE_GUARDED(0, {
    KinetManager* m = Manager();
    return m ? m->GetPendingNetworkId(name, animSetIndex, id) : 0;
  })
}

// Two different negative outcomes: -1 for a call off the main thread or an exception, but 0 when
// there is no manager. A caller that polls this sees a missing manager as a plain 0, not as an
// error.
CORVANE_API i32 KinetIsNetworkReady(i32 pendingId) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->IsNetworkReady(pendingId)) : 0;
  })
}

// Without a result, a refused call, a missing manager and an exception all look like success to
// the caller; only the refusal leaves a log line.
CORVANE_API void KinetReleasePendingNetwork(const char* name, u32 animSetIndex, i32 id) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->ReleasePendingNetwork(name, animSetIndex, id);
  })
}

CORVANE_API void KinetReleasePendingNetworkWithoutName(i32 id) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->ReleasePendingNetworkWithoutName(id);
  })
}

// When the call is refused or no manager exists, none of the three arrays is written. The caller
// should fill them with known values first, or it will read its own old contents as counts.
CORVANE_API void KinetNetworkDetails(i32* pending, i32* ready, i32* notReady, i32 count) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->NetworkDetails(pending, ready, notReady, count);
  })
}

CORVANE_API i32 KinetReleaseAll() {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->ReleaseAll()) : static_cast<i32>(kFailed);
  })
}

// Replaces an existing manager but never starts one: with no singleton the function returns before
// Create. Destroy has to come first, because there is one instance slot and Manager() must find
// the new object afterwards.
CORVANE_API void ResetKinetManagerNative() {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (!Manager()) return;
    KinetManager::Destroy();
    KinetManager::Create();
  })
}

// The text is malloc'ed; ReleaseKinetInfo frees it.
CORVANE_API char* GetKinetInfo() {
  CORVANE_MAIN_THREAD_ONLY(nullptr)
  try {
    // The heading is set before the manager is asked, so without a manager the caller still gets a
    // valid string holding just this line. Null is left for a refused call, an exception or a
    // failed allocation.
    std::string text = "WINDOWS : \n";
    if (KinetManager* m = Manager()) m->GetKinetInfo(text);
    // The std::string dies on return, so its text moves to a block the caller owns. The extra byte
    // is for the terminator: the heading alone has 11 characters and takes 12 bytes, and the copy
    // of size() + 1 bytes brings the zero along.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
  } catch (...) {
    return nullptr;
  }
}

// Frees with the same C runtime that allocated, which the caller's own free might not share. Null
// is accepted, so a failed GetKinetInfo needs no special case. There is no thread check, as no
// manager state is touched.
CORVANE_API void ReleaseKinetInfo(char* text) { std::free(text); }

// --- fixups and dependencies ---

CORVANE_API i32 KinetEnqueuePendingNetworkToFixupAnimations(i32 pendingId) {
  CORVANE_MAIN_THREAD_ONLY(0)
  CORVANE_GUARDED(0, {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->EnqueuePendingNetworkToFixupAnimations(pendingId)) : 0;
  })
}

CORVANE_API i32 KinetFixupAnimationsPerFrame() {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->FixupAnimationsPerFrame()) : 0;
  })
}

// The manager's third argument is fixed to 0xFFFFFFFF here; callers of this export cannot choose
// it.
CORVANE_API i32 KinetFixupAnimations(u32 defId, u32 animSetIndex) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->FixupAnimations(defId, animSetIndex, kFailed)) : 0;
  })
}

CORVANE_API void KinetFixupAnimationOnDemand() {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->FixupAnimationOnDemand();
  })
}

// Here a missing manager counts as a failure and gives -1, unlike the per-frame and per-definition
// fixups above, which answer 0 for it.
CORVANE_API i32 KinetFixupPap() {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->FixupPap()) : static_cast<i32>(kFailed);
  })
}

// Keep the capacity at or below 2147483647: it is passed on as i32, and a larger value would
// arrive negative.
CORVANE_API i32 KinetGetAssetsToLoad(u32* buffer, u32 capacity) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->GetAssetsToLoad(buffer, static_cast<i32>(capacity))) : 0;
  })
}

// The cast only changes signedness, which the aliasing rules of C++ allow, so ids written as i32
// read back as u32 with the same bits.
CORVANE_API i32 KinetIncRefDepends(u32 defId, u32 animSetIndex, u32* buffer, i32 capacity) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->IncRefDepends(defId, animSetIndex, reinterpret_cast<i32*>(buffer), capacity))
             : static_cast<i32>(kFailed);
  })
}

CORVANE_API i32 KinetUpdateDepends(u32 defId, u32 animSetIndex, u32* buffer, i32 capacity) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->UpdateDepends(defId, animSetIndex, buffer, capacity)) : static_cast<i32>(kFailed);
  })
}

// `counts` is a fixup user record: the number of new ids, then the number of all ids written.
CORVANE_API void KinetGetDependsAndIncRefForLoadingAsync(const char* name, u32 animSetIndex, i32 capacity,
                                                         u32* newIds, u32* allIds, u32* nameRefs, u32* counts) {
  // Nothing reports a call that did no work, and the output arrays then stay as they were. Zero
  // both words of `counts` beforehand to tell that case from a real answer.
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager())
      m->GetDependsAndIncRefForLoadingAsync(name, animSetIndex, capacity, newIds, allIds, nameRefs, counts);
  })
}

// Needs neither the main thread nor a manager. The record belongs to KNP::Memory, not to malloc,
// so it must not be passed to ReleaseKinetInfo.
CORVANE_API void* ConstructFixupAnimationUserData(u32 first, u32 second) {
  CORVANE_GUARDED(nullptr, {
    KNP::Memory::init();
    auto* record = static_cast<FixupUserRecord*>(KNP::Memory::allocCounted(sizeof(FixupUserRecord), 4));
    if (record) {
      // The block is raw memory on which no constructor runs, so both words must be set here. A
      // failed allocation skips this and returns null.
      record->first = first;
      record->second = second;
    }
    return record;
  })
}

CORVANE_API i32 KinetReloadConfig(const u32* table, u32 size) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->ReloadConfig(table, size)) : static_cast<i32>(kFailed);
  })
}

CORVANE_API i32 KinetReloadPapDepends(const u32* table, u32 size) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->ReloadPapDepends(table, size)) : static_cast<i32>(kFailed);
  })
}

CORVANE_API i32 KinetReloadPapTable(const u32* table, u32 size) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->ReloadPapTable(table, size)) : static_cast<i32>(kFailed);
  })
}

// --- animation data ---

CORVANE_API i32 KinetLoadPAS(u32 id, const void* data, u32 size) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->LoadPAS(id, data, size)) : static_cast<i32>(kFailed);
  })
}

CORVANE_API bool KinetIsPasLoaded(u32 id) {
  CORVANE_MAIN_THREAD_ONLY(false)
  CORVANE_GUARDED(false, {
    KinetManager* m = Manager();
    return m && m->IsPasLoaded(id);
  })
}

CORVANE_API i32 KinetLoadPAP(u32 id, const void* data, u32 size) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->LoadPAP(id, data, size)) : static_cast<i32>(kFailed);
  })
}

CORVANE_API i32 KinetMarkUnloadPAP(u32 id) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->MarkUnloadPAP(id)) : static_cast<i32>(kFailed);
  })
}

// The two unsigned numbers and the capacity go on as i32 with their bits unchanged; 0 is the
// answer when the call is refused, throws or finds no manager.
CORVANE_API u32 KinetGetPapAssetIdAndIncRef(const char* name, u32 a, u32 b, i32 c, i32* buffer, u32 capacity) {
  CORVANE_MAIN_THREAD_ONLY(0)
  CORVANE_GUARDED(0, {
    KinetManager* m = Manager();
    return m ? m->GetPapAssetIdAndIncRef(name, static_cast<i32>(a), static_cast<i32>(b), c, buffer,
                                         static_cast<i32>(capacity))
             : 0;
  })
}

// Fills a caller's buffer like KinetGetAssetsToLoad, but a missing manager gives -1 here instead
// of 0.
CORVANE_API i32 KinetUpdatePAPState(u32* buffer, u32 capacity) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->UpdatePAPState(buffer, static_cast<i32>(capacity))) : static_cast<i32>(kFailed);
  })
}

CORVANE_API i32 KinetLoadAnimLoD(u32 id, const void* data, u32 size) {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->LoadAnimLoD(id, data, size)) : static_cast<i32>(kFailed);
  })
}

CORVANE_API i32 KinetReleaseAllAnimLoD() {
  CORVANE_MAIN_THREAD_ONLY(static_cast<i32>(kFailed))
  CORVANE_GUARDED(static_cast<i32>(kFailed), {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->ReleaseAllAnimLoD()) : static_cast<i32>(kFailed);
  })
}

// Reads 36 bytes of the header: the u32 sample count at 28 and the u32 sample rate at 32.
CORVANE_API f32 OfflineGetAnimDuringTimeACL(const u8* header) {
  // Works on the caller's bytes alone, so any thread may call it. The fields are copied out with
  // memcpy because the header need not be aligned. 90 samples at rate 30 give 3.0; 0 samples give
  // a valid 0.0, while a null header or a rate of 0 gives -1.0 and avoids the division.
  CORVANE_GUARDED(-1.0f, {
    if (!header) return -1.0f;
    u32 samples = 0;
    u32 rate = 0;
    std::memcpy(&samples, header + 28, 4);
    std::memcpy(&rate, header + 32, 4);
    if (rate == 0) return -1.0f;
    return static_cast<f32>(samples) / static_cast<f32>(rate);
  })
}

// --- settings, statistics, frame hooks ---

CORVANE_API void KinetSetFlags(u8 flags) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->SetFlags(flags);
  })
}

CORVANE_API i32 KinetSetMaxnumAssetsLocatePerFrame(u32 count) {
  CORVANE_MAIN_THREAD_ONLY(0)
  CORVANE_GUARDED(0, {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->SetMaxnumAssetsLocatePerFrame(count)) : 0;
  })
}

// The manager is only tested for presence; the total comes from KNP::Memory. The result keeps the
// low 32 bits, so a total of 4294967301 bytes would read as 5.
CORVANE_API u32 KinetTotalAllocatedBytes() {
  CORVANE_GUARDED(kFailed, {
    if (!Manager()) return kFailed;
    return static_cast<u32>(static_cast<u64>(KNP::Memory::totalAllocatedBytes()));
  })
}

CORVANE_API bool IsKinetFixedPoolEnabled() { return IsFixedPoolEnabled(); }

// The flag comes as a byte, and any non-zero value turns the pool on. The setting is reached
// without the manager, so it can be changed while none exists.
CORVANE_API void SetEnableKinetFixedPool(u8 on) { SetFixedPoolEnabled(on != 0); }

// Has no thread check, unlike the exports that change the manager; 0 also stands for a missing
// manager.
CORVANE_API u32 KinetPasPoolAllocatedSize(u32 row) {
  CORVANE_GUARDED(0, {
    KinetManager* m = Manager();
    return m ? m->Pool().AllocatedSize(row) : 0;
  })
}

CORVANE_API u32 KinetPasPoolSize() { return FixedPool::kTotalPoolMB; }

// An exception ends here and does not cross the C boundary into the caller's frame loop, which
// gets no sign of it.
CORVANE_API void KinetBeforeUpdate(f32 dt) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->BeforeUpdate(dt);
  })
}

// Like KinetBeforeUpdate, does nothing without a manager, so a frame loop may keep calling both
// while none exists.
CORVANE_API void KinetAfterUpdate(f32 dt) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->AfterUpdate(dt);
  })
}
