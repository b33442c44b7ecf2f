/*
 * Checks BSTRs and text conversion, counted objects and connection points, the last two with a
 * small sink that has two interfaces. The sink reports its events and its destruction to a global
 * record, since the object itself is gone when a test wants to look. That record, the sink's
 * construction result and the injected allocation failures are shared by the tests, so the fixture
 * resets them around each one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/allocation.h"
#include "platform/com/bstr.h"
#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"

namespace {

constexpr IID IID_ITestEvents = {0x5A3C1E70, 0x11AA, 0x4B2C, {0x90, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
constexpr IID IID_ITestOther = {0x5A3C1E71, 0x11AA, 0x4B2C, {0x90, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

struct ITestEvents : IUnknown {
  virtual HRESULT OnEvent(i32 code) = 0;
};
struct ITestOther : IUnknown {
  virtual HRESULT Other() = 0;
};

// What the objects of the tests saw, reset per test.
struct Seen {
  int destroyed = 0;
  // Stays at -1 until a destructor runs, which keeps "never destroyed" apart from a lock count of
  // 0.
  long moduleLocksInDestructor = -1;
  int events = 0;
};
Seen gSeen;

// Both interfaces bring their own IUnknown, so a direct cast to IUnknown is ambiguous and must
// name one of them first. The casts in the tests go through ITestOther, the first row of the map.
class Sink : public ATL::CComMultiThreadObjectRoot, public ITestOther, public ITestEvents {
 public:
  static std::span<const ATL::ComMapEntry> ComMap() {
    // The returned span only points at the rows, so they have to be static.
    static const ATL::ComMapEntry map[] = {ATL::ComMapEntryFor<Sink, ITestOther>(IID_ITestOther),
                                           ATL::ComMapEntryFor<Sink, ITestEvents>(IID_ITestEvents)};
    return map;
  }
  HRESULT Other() override { return S_OK; }
  HRESULT OnEvent(i32 code) override {
    // Adds the code instead of counting calls: one call with 5 gives 5, two calls with 1 give 2.
    gSeen.events += code;
    return S_OK;
  }
  HRESULT FinalConstruct() { return finalConstructResult; }
  ~Sink() {
    ++gSeen.destroyed;
    gSeen.moduleLocksInDestructor = ATL::ModuleLockCount();
  }
  // Static, because the result must be chosen before CreateInstance has made an object to set it
  // on.
  static inline HRESULT finalConstructResult = S_OK;
};
using SinkObject = ATL::CComObject<Sink>;

class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen = Seen{};
    Sink::finalConstructResult = S_OK;
    com::ClearAllocationFailures();
  }
  // Runs even when an ASSERT has left the test early, so a failure that is still armed can't hit
  // the next test.
  void TearDown() override { com::ClearAllocationFailures(); }
};

// --- BSTRs and conversions ---

TEST_F(ComTest, BstrCarriesItsByteLengthBeforeTheTextAndAZeroAfterIt) {
  const char16_t text[] = u"abc";
  BSTR b = SysAllocStringLen(text, 2);
  ASSERT_NE(b, nullptr);
  u32 prefix = 0;
  // The length sits in the four bytes before the pointer and counts bytes: two UTF-16 units make
  // 4. It is copied out, which avoids reading it through a pointer of another type.
  std::memcpy(&prefix, reinterpret_cast<u8*>(b) - 4, 4);
  EXPECT_EQ(prefix, 4u);
  EXPECT_EQ(SysStringLen(b), 2u);
  EXPECT_EQ(SysStringByteLen(b), 4u);
  EXPECT_EQ(b[0], u'a');
  EXPECT_EQ(b[1], u'b');
  EXPECT_EQ(b[2], 0);
  SysFreeString(b);

  BSTR zeros = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros), 3u);
  // A null source gives zeroed text. Index 3 is the terminator behind the three units.
  EXPECT_EQ(zeros[0] | zeros[1] | zeros[2] | zeros[3], 0);
  SysFreeString(zeros);

  BSTR whole = SysAllocString(u"hello");
  EXPECT_EQ(SysStringLen(whole), 5u);
  SysFreeString(whole);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST_F(ComTest, BstrKeepsEmbeddedZerosByItsLength) {
  const char16_t text[] = {u'a', 0, u'b'};
  com::Bstr b(std::u16string_view(text, 3));
  EXPECT_EQ(b.Length(), 3u);
  // The expected string needs its explicit length, or it would end at the first zero.
  EXPECT_EQ(b.ToAnsi(), std::string("a\0b", 3));
}

struct ConversionRow {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST_F(ComTest, NarrowTextsConvertAsUtf8) {
  const ConversionRow rows[] = {
      {"empty", "", u""},
      {"ascii", "AppId=42", u"AppId=42"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(com::AnsiToWide(row.utf8), row.utf16) << row.name;
    EXPECT_EQ(com::WideToAnsi(row.utf16), row.utf8) << row.name;
    com::Bstr b(row.utf8);
    // The length counts UTF-16 units, not characters: the surrogate pair has length 2, though it
    // is one character and four UTF-8 bytes.
    EXPECT_EQ(b.Length(), row.utf16.size()) << row.name;
    EXPECT_EQ(com::BstrToAnsi(b), row.utf8) << row.name;
  }
}

TEST_F(ComTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // Each bad byte gives one replacement character, not each bad sequence: a three-byte surrogate
  // becomes three of them, while the valid letters around a bad byte survive.
  const ConversionRow rows[] = {
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"cut at the end", "a\xE2\x82", u"a\uFFFD\uFFFD"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\xFF", u"\uFFFD"},
  };
  for (const auto& row : rows) EXPECT_EQ(com::AnsiToWide(row.utf8), row.utf16) << row.name;

  const char16_t unpaired[] = {u'x', 0xD800, u'y', 0xDC00};
  // The array has no terminator, so the length is passed. Each lone surrogate half becomes U+FFFD,
  // which is EF BF BD in UTF-8.
  EXPECT_EQ(com::WideToAnsi(unpaired, 4), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

// Turns a thrown HResultError into its code, and S_OK means nothing was thrown. Other exceptions
// pass through and fail the test. The parameter is a plain function pointer, so the lambdas can't
// capture anything.
HRESULT ThrownBy(void (*f)()) {
  try {
    f();
  } catch (const com::HResultError& e) {
    return e.Result();
  }
  return S_OK;
}

TEST_F(ComTest, ConversionsThrowForBadArgumentsAndExhaustedMemory) {
  EXPECT_EQ(ThrownBy([] { com::AnsiToWide(nullptr, 3); }), E_INVALIDARG);
  EXPECT_EQ(ThrownBy([] { com::WideToAnsi(nullptr, 1); }), E_INVALIDARG);
  // Null is refused only together with a length; no text at all is a valid empty one.
  EXPECT_EQ(ThrownBy([] { com::AnsiToWide(nullptr, 0); }), S_OK);
  EXPECT_EQ(com::BstrToAnsi(nullptr), "");

  // The first argument is how many allocations still succeed, the second how many fail after them.
  com::InjectAllocationFailures(0, 1);
  EXPECT_EQ(ThrownBy([] { com::AnsiToWide("abc"); }), E_OUTOFMEMORY);
  EXPECT_EQ(ThrownBy([] { com::AnsiToWide("abc"); }), S_OK) << "one failure only";

  // The conversion succeeds, the BSTR allocation after it fails.
  com::InjectAllocationFailures(1, 1);
  EXPECT_EQ(ThrownBy([] { com::Bstr b("abc"); }), E_OUTOFMEMORY);

  com::Bstr kept("text");
  com::InjectAllocationFailures(0, 1);
  EXPECT_EQ(ThrownBy([] { com::BstrToAnsi(nullptr); }), S_OK) << "null needs no memory";
  // The null conversion allocated nothing, so the failure is still armed and would hit the next
  // allocation.
  com::ClearAllocationFailures();
  BSTR fine = SysAllocStringLen(u"x", 1);
  EXPECT_NE(fine, nullptr);
  SysFreeString(fine);
  com::InjectAllocationFailures(0, 1);
  // The C-style function returns null where the conversions and the Bstr class throw.
  EXPECT_EQ(SysAllocStringLen(u"x", 1), nullptr) << "the allocator itself reports null";
}

TEST_F(ComTest, OwnedBstrHandsOutAndTakesBackItsText) {
  com::Bstr a("one");
  BSTR raw = a.Detach();
  EXPECT_EQ(a.Get(), nullptr);
  com::Bstr b;
  // Detach gave up ownership and Attach takes it on, so raw must not be freed here.
  b.Attach(raw);
  EXPECT_EQ(b.ToAnsi(), "one");
  com::Bstr c(std::move(b));
  EXPECT_EQ(b.Get(), nullptr);
  EXPECT_EQ(c.ToAnsi(), "one");
  // An out argument: the old text is freed, the callee's text is owned afterwards.
  BSTR* slot = c.Out();
  EXPECT_EQ(*slot, nullptr);
  *slot = SysAllocString(u"two");
  EXPECT_EQ(c.ToAnsi(), "two");
}

// --- counted objects ---

TEST_F(ComTest, CreatedObjectStartsAtZeroAndAnswersOnlyItsMap) {
  SinkObject* object = nullptr;
  ASSERT_EQ(SinkObject::CreateInstance(&object), S_OK);
  ASSERT_NE(object, nullptr);
  // A new object has no references, so whoever creates it must take one before it can be released.
  // The module count already includes it.
  EXPECT_EQ(object->RefCount(), 0);
  EXPECT_EQ(ATL::ModuleLockCount(), 1);

  void* unknown = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(static_cast<ITestOther*>(object))) << "IUnknown is the first row";
  EXPECT_EQ(object->RefCount(), 1);

  void* events = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_ITestEvents, &events), S_OK);
  EXPECT_EQ(events, static_cast<ITestEvents*>(object));
  EXPECT_EQ(static_cast<ITestEvents*>(events)->OnEvent(5), S_OK);
  EXPECT_EQ(gSeen.events, 5);
  EXPECT_EQ(object->RefCount(), 2);

  // Starts as a non-null value to show that a failed query clears the pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IID_IConnectionPoint, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(object->QueryInterface(IID_ITestEvents, nullptr), E_POINTER);
  EXPECT_EQ(ATL::InternalQueryInterface(nullptr, Sink::ComMap(), IID_ITestEvents, &none), E_INVALIDARG);

  // Two queries took the two references, and Release returns what is left: first 1, then 0 with
  // the deletion. After that the object must not be touched.
  EXPECT_EQ(static_cast<ITestEvents*>(events)->Release(), 1u);
  EXPECT_EQ(gSeen.destroyed, 0);
  EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 0u);
  EXPECT_EQ(gSeen.destroyed, 1);
  EXPECT_EQ(gSeen.moduleLocksInDestructor, 1) << "the last Release holds the module while deleting";
  EXPECT_EQ(ATL::ModuleLockCount(), 0);
}

struct CreateFailureRow {
  const char* name;
  u32 skip;             // allocations that succeed first
  HRESULT finalConstruct;
  HRESULT expected;
  int destroyed;        // 0: never constructed
};

TEST_F(ComTest, FailedCreationReturnsItsResultAndLeavesNoObject) {
  // If the object's own memory fails, no constructor ran and so no destructor does. If a later
  // step fails, the finished object is destroyed once.
  const CreateFailureRow rows[] = {
      {"object allocation", 0, S_OK, E_OUTOFMEMORY, 0},
      {"critical section", 1, S_OK, E_OUTOFMEMORY, 1},
      {"final construct", 5, E_ACCESSDENIED, E_ACCESSDENIED, 1},
  };
  for (const auto& row : rows) {
    gSeen = Seen{};
    Sink::finalConstructResult = row.finalConstruct;
    // The last row arms no failure, so its skip value has no effect and the error comes from
    // FinalConstruct alone.
    com::InjectAllocationFailures(row.skip, row.finalConstruct == S_OK ? 1 : 0);
    SinkObject* object = reinterpret_cast<SinkObject*>(1);
    EXPECT_EQ(SinkObject::CreateInstance(&object), row.expected) << row.name;
    EXPECT_EQ(object, nullptr) << row.name;
    EXPECT_EQ(gSeen.destroyed, row.destroyed) << row.name;
    EXPECT_EQ(ATL::ModuleLockCount(), 0) << row.name;
    com::ClearAllocationFailures();
  }
  EXPECT_EQ(SinkObject::CreateInstance(nullptr), E_POINTER);
}

TEST_F(ComTest, CountsFromManyThreadsDeleteOnce) {
  SinkObject* object = nullptr;
  ASSERT_EQ(SinkObject::CreateInstance(&object), S_OK);
  // This reference keeps the count at 1 or more while the threads run, so none of their 8000 pairs
  // can delete the object early.
  object->AddRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([object] {
      for (int i = 0; i < 2000; ++i) {
        object->AddRef();
        object->Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(object->RefCount(), 1);
  object->Release();
  EXPECT_EQ(gSeen.destroyed, 1);
}

// --- connection points ---

// A container whose count the connection point forwards to.
class Container : public IConnectionPointContainer {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID, IConnectionPoint** point) override {
    *point = nullptr;
    return E_NOTIMPL;
  }
  ULONG refs = 1;
};

TEST_F(ComTest, ConnectionPointKeepsAdvisedSinksUntilUnadvise) {
  Container container;
  com::ConnectionPoint point(&container, IID_ITestEvents);
  SinkObject* sink = nullptr;
  ASSERT_EQ(SinkObject::CreateInstance(&sink), S_OK);
  sink->AddRef();

  DWORD cookie = 0;
  // The sink goes in as its other interface, and the point queries it for the outgoing one. That
  // adds a reference: one from the test and one from the point.
  ASSERT_EQ(point.Advise(static_cast<ITestOther*>(sink), &cookie), S_OK);
  EXPECT_EQ(cookie, 1u);
  EXPECT_EQ(sink->RefCount(), 2);
  DWORD second = 0;
  ASSERT_EQ(point.Advise(static_cast<ITestOther*>(sink), &second), S_OK);
  EXPECT_EQ(second, 2u);

  // The returned pointers carry their own references, so the loop has to release each of them. The
  // count goes from 3 to 5 and back to 3.
  auto sinks = point.Sinks();
  ASSERT_EQ(sinks.size(), 2u);
  EXPECT_EQ(sinks[0], static_cast<IUnknown*>(static_cast<ITestEvents*>(sink))) << "kept as the outgoing interface";
  for (IUnknown* s : sinks) {
    // This cast is right only because the point stores the queried ITestEvents pointer, as checked
    // above.
    static_cast<ITestEvents*>(s)->OnEvent(1);
    s->Release();
  }
  EXPECT_EQ(gSeen.events, 2);

  // 7 was never given out, and a cookie is spent once it has been used, so the second try below
  // fails too.
  EXPECT_EQ(point.Unadvise(7), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point.Unadvise(cookie), S_OK);
  EXPECT_EQ(point.Unadvise(cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point.SinkCount(), 1u);
  EXPECT_EQ(sink->RefCount(), 2);

  IID iid{};
  EXPECT_EQ(point.GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(IsEqualGUID(iid, IID_ITestEvents));
  IConnectionPointContainer* back = nullptr;
  EXPECT_EQ(point.GetConnectionPointContainer(&back), S_OK);
  EXPECT_EQ(back, &container);
  EXPECT_EQ(container.refs, 2u);
  back->Release();
  void* self = nullptr;
  EXPECT_EQ(point.QueryInterface(IID_IConnectionPoint, &self), S_OK);
  // The count was back at 1 after the Release above, and the query on the point raised it to 2
  // again.
  EXPECT_EQ(container.refs, 2u) << "the point's count is the container's";
  point.Release();
  sink->Release();
  EXPECT_EQ(gSeen.destroyed, 0) << "the point still holds the second connection";
}

TEST_F(ComTest, ConnectionPointRefusesBadSinks) {
  Container container;
  com::ConnectionPoint point(&container, IID_IClassFactory);
  SinkObject* sink = nullptr;
  ASSERT_EQ(SinkObject::CreateInstance(&sink), S_OK);
  sink->AddRef();
  DWORD cookie = 9;
  // The sink's map has no IClassFactory row, so the query fails. The cookie, 9 before, is cleared,
  // and the refused sink keeps its count of 1.
  EXPECT_EQ(point.Advise(static_cast<ITestOther*>(sink), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(point.Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(point.Advise(static_cast<ITestOther*>(sink), nullptr), E_POINTER);
  EXPECT_EQ(sink->RefCount(), 1);
  sink->Release();
  EXPECT_EQ(gSeen.destroyed, 1);
}

TEST_F(ComTest, DestroyedConnectionPointReleasesItsSinks) {
  Container container;
  SinkObject* sink = nullptr;
  ASSERT_EQ(SinkObject::CreateInstance(&sink), S_OK);
  sink->AddRef();
  {
    // The inner scope destroys the point while the test still holds its own reference, so the sink
    // is alive when its count is read afterwards.
    com::ConnectionPoint point(&container, IID_ITestEvents);
    DWORD cookie = 0;
    ASSERT_EQ(point.Advise(static_cast<ITestOther*>(sink), &cookie), S_OK);
    EXPECT_EQ(sink->RefCount(), 2);
  }
  EXPECT_EQ(sink->RefCount(), 1);
  sink->Release();
}

}  // namespace
