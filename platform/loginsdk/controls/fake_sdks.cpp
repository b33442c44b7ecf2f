#include "platform/loginsdk/controls/fake_sdks.h"

#include <utility>

namespace loginsdk {

std::string PyxoLibraryFileName() { return os::SharedLibraryFileName("PyxoGlimmer"); }
std::string ChirrupLibraryFileName() { return os::SharedLibraryFileName("quiblogin"); }
std::string SteamLibraryFileName() { return os::SharedLibraryFileName("steam_api64"); }

std::vector<std::string> RecordLines(u64 (*exportRecord)(char*, u64)) {
  std::vector<std::string> lines;
  if (!exportRecord) return lines;
  // The record may grow between the two calls; the second call cuts it to the first length.
  std::string text(exportRecord(nullptr, 0) + 1, '\0');
  const u64 n = exportRecord(text.data(), text.size());
  text.resize(n < text.size() - 1 ? n : text.size() - 1);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line cut by the growth above
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool FakeLibrary::Open(const std::string& path) {
  error_.clear();
  if (!lib_.Open(path)) {
    error_ = lib_.Error();
    return false;
  }
  return true;
}

PyxoData::PyxoData(const PyxoFake& fake) : fake_(&fake), data_(fake.newData_()) {}

PyxoData::~PyxoData() {
  if (data_) fake_->releaseData_(data_);
}

PyxoData::PyxoData(PyxoData&& other) noexcept : fake_(other.fake_), data_(std::exchange(other.data_, nullptr)) {}

PyxoData& PyxoData::Text(const char* name, const std::string& value) {
  fake_->setText_(data_, name, value.c_str());
  return *this;
}

PyxoData& PyxoData::Int(const char* name, i32 value) {
  fake_->setInt_(data_, name, value);
  return *this;
}

PyxoData& PyxoData::Object(const char* name, const PyxoData& child) {
  fake_->setObject_(data_, name, child.data_);
  return *this;
}

PyxoData& PyxoData::Item(const PyxoData& child) {
  fake_->addItem_(data_, child.data_);
  return *this;
}

bool PyxoFake::Load(const std::string& path) {
  if (!Open(path)) return false;
  Bind(reset_, "FakePyxo_Reset");
  Bind(setMethodResult_, "FakePyxo_SetMethodResult");
  Bind(setSerialNumber_, "FakePyxo_SetSerialNumber");
  Bind(newData_, "FakePyxo_NewData");
  Bind(releaseData_, "FakePyxo_ReleaseData");
  Bind(setText_, "FakePyxo_DataSetText");
  Bind(setInt_, "FakePyxo_DataSetInt");
  Bind(setObject_, "FakePyxo_DataSetObject");
  Bind(addItem_, "FakePyxo_DataAddItem");
  Bind(queueReaction_, "FakePyxo_QueueReaction");
  Bind(postNotify_, "FakePyxo_PostNotify");
  Bind(waitIdle_, "FakePyxo_WaitIdle");
  Bind(calls_, "FakePyxo_Calls");
  Bind(notifications_, "FakePyxo_Notifications");
  Bind(liveObjects_, "FakePyxo_LiveObjects");
  Bind(sinkCount_, "FakePyxo_SinkCount");
  Bind(getClassObject_, "DllGetClassObject");
  return loaded();
}

void PyxoFake::QueueReaction(i32 step, i32 call, i32 code, const PyxoData* data) const {
  queueReaction_(step, call, code, data ? data->get() : nullptr);
}

void PyxoFake::PostNotify(i32 code, const PyxoData* data) const { postNotify_(code, data ? data->get() : nullptr); }

bool ChirrupFake::Load(const std::string& path) {
  if (!Open(path)) return false;
  Bind(reset_, "FakeChirrup_Reset");
  Bind(setRequestResult_, "FakeChirrup_SetRequestResult");
  Bind(queueQrCode_, "FakeChirrup_QueueQrCode");
  Bind(queueLogin_, "FakeChirrup_QueueLogin");
  Bind(queueKickout_, "FakeChirrup_QueueKickout");
  Bind(queueStateException_, "FakeChirrup_QueueStateException");
  Bind(waitIdle_, "FakeChirrup_WaitIdle");
  Bind(calls_, "FakeChirrup_Calls");
  Bind(deliveries_, "FakeChirrup_Deliveries");
  Bind(initialised_, "FakeChirrup_Initialised");
  return loaded();
}

bool SteamFake::Load(const std::string& path) {
  if (!Open(path)) return false;
  Bind(reset_, "FakeSteam_Reset");
  Bind(setRunning_, "FakeSteam_SetRunning");
  Bind(setRestartNeeded_, "FakeSteam_SetRestartNeeded");
  Bind(setInitResult_, "FakeSteam_SetInitResult");
  Bind(setUserAvailable_, "FakeSteam_SetUserAvailable");
  Bind(setSteamId_, "FakeSteam_SetSteamID");
  Bind(setTicket_, "FakeSteam_SetTicket");
  Bind(calls_, "FakeSteam_Calls");
  return loaded();
}

}  // namespace loginsdk
