// assetkit is a collection of writers; see the headers in each subdirectory.
namespace assetkit {
int Version() { return 1; }
}  // namespace assetkit
