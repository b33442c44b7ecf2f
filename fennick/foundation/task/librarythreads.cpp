#include "fennick/foundation/task/librarythreads.h"

#include <atomic>
#include <cerrno>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "fennick/common/orsksingleton.h"

namespace Nimbra::ORSK {

namespace {

thread_local bool tLibraryThread = false;

struct LibraryThread {
  std::thread thread;
  std::atomic<bool> ended{false};
};

struct LibraryThreads {
  std::mutex mutex;
  std::list<std::shared_ptr<LibraryThread>> threads;

  ~LibraryThreads() {
    // Only reached once the unload joined them; a thread still listed is left to run out.
    for (auto& t : threads) {
      if (t->thread.joinable()) t->thread.detach();
    }
  }

  // Joins the threads that have ended (their entry returned); the caller holds the mutex.
  void ReapEnded() {
    for (auto it = threads.begin(); it != threads.end();) {
      if ((*it)->ended.load(std::memory_order_acquire)) {
        (*it)->thread.join();
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
};

LibraryThreads& Threads() { return *ORSKSingleton<LibraryThreads>::GetInstance(); }

std::atomic<bool> gJoinedByUnload{false};

// Where no library entry drains the threads at unload (the internal libraries linked into a
// program), the process's end joins the threads that have ended and lets the running ones go.
struct ThreadsAtExit {
  ~ThreadsAtExit() {
    if (gJoinedByUnload.load()) return;
    if (LibraryThreads* all = ORSKSingleton<LibraryThreads>::Existing()) {
      std::lock_guard<std::mutex> lock(all->mutex);
      all->ReapEnded();
      for (auto& t : all->threads) {
        if (t->thread.joinable()) t->thread.detach();
      }
      all->threads.clear();
    }
  }
};
ThreadsAtExit gThreadsAtExit;

}  // namespace

int StartLibraryThread(std::function<void()> entry) {
  LibraryThreads& all = Threads();
  auto record = std::make_shared<LibraryThread>();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.ReapEnded();
  try {
    // The record is listed before the thread can be reaped, under the same lock. The thread
    // keeps its record alive itself: a thread the unload detached (the caller's own) outlives
    // the list.
    record->thread = std::thread([entry = std::move(entry), self = record] {
      tLibraryThread = true;
      entry();
      self->ended.store(true, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    return e.code().value() ? e.code().value() : EAGAIN;
  } catch (...) {
    return ENOMEM;  // the entry could not be copied
  }
  all.threads.push_back(std::move(record));
  return 0;
}

bool OnLibraryThread() { return tLibraryThread; }

void SetThreadsJoinedByUnload() { gJoinedByUnload.store(true); }

void JoinLibraryThreads() {
  LibraryThreads& all = Threads();
  std::list<std::shared_ptr<LibraryThread>> taken;
  {
    std::lock_guard<std::mutex> lock(all.mutex);
    taken.swap(all.threads);
  }
  const std::thread::id self = std::this_thread::get_id();
  for (auto& t : taken) {
    if (t->thread.get_id() == self) {
      t->thread.detach();
    } else if (t->thread.joinable()) {
      t->thread.join();
    }
  }
}

int LibraryThreadCountForTesting() {
  LibraryThreads& all = Threads();
  std::lock_guard<std::mutex> lock(all.mutex);
  return static_cast<int>(all.threads.size());
}

}  // namespace Nimbra::ORSK
