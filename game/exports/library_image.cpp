// The library image: when it is unloaded (dlclose, or the process ends) whatever the game did
// not release itself goes, newest first: the scene manager with nox's state, the world grid.
#include "common/base/teardown.h"

namespace game {
namespace {

struct LibraryImage {
  LibraryImage() = default;
  LibraryImage(const LibraryImage&) = delete;
  LibraryImage& operator=(const LibraryImage&) = delete;
  ~LibraryImage() { base::RunTeardown(); }
};

LibraryImage gLibraryImage;

}  // namespace
}  // namespace game
