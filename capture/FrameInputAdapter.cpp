// TFrameInputAdapter: the events of the frameinput format, their dispatch,
// and the registry of live adapters that the format checks input names against.
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "capture/FrameInput.h"
#include "capture/FrameInputContext.h"
#include "engine/MySynchronize.h"

namespace {

// Registry of live adapters. The constructor enters each adapter with a fresh serial and the
// destructor erases it, so Find and Alive answer under Lock from this map alone and never go by a
// name's address by itself.
struct TAdapterRegistry {
  std::mutex Lock;
  std::map<const TFrameInputAdapter *, uint64_t> Live;  // adapter -> serial
  uint64_t NextSerial = 1;
};

// A function-local static is created on first use, so its lifetime does not depend on the order in
// which files are initialised.
TAdapterRegistry &Registry() {
  static auto *r = new TAdapterRegistry;  // never destroyed: adapters may outlive static destructors
  return *r;
}

}  // namespace

// ---------------------------------------------------------------- registry

bool TFrameInputAccess::ParseAddress(const char *text, uint64_t &address) {
  if (!text || !*text) return false;
  const char *end = text + strlen(text);
  // The unsigned from_chars accepts no minus sign, so a negative name is read as int64_t and its
  // bits are kept. For example, "-1" gives the all-ones 64-bit value.
  if (*text == '-') {
    int64_t v = 0;
    auto r = std::from_chars(text, end, v);
    // Trailing characters (as in "12x" or "12 ") leave r.ptr short of end, and out-of-range digits
    // set r.ec, so either case rejects the name.
    if (r.ec != std::errc() || r.ptr != end) return false;
    address = static_cast<uint64_t>(v);
    return true;
  }
  uint64_t v = 0;
  auto r = std::from_chars(text, end, v);
  if (r.ec != std::errc() || r.ptr != end) return false;
  address = v;
  return true;
}

TFrameInputAdapter *TFrameInputAccess::Find(uint64_t address, uint64_t &serial) {
  TAdapterRegistry &r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  // The number becomes a pointer only to serve as a map key. An address that is not registered
  // yields nullptr without being dereferenced.
  auto it = r.Live.find(reinterpret_cast<const TFrameInputAdapter *>(static_cast<uintptr_t>(address)));
  if (it == r.Live.end()) return nullptr;
  serial = it->second;
  return const_cast<TFrameInputAdapter *>(it->first);
}

bool TFrameInputAccess::Alive(const TFrameInputAdapter *adapter, uint64_t serial) {
  if (!adapter) return false;
  TAdapterRegistry &r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  auto it = r.Live.find(adapter);
  // True only while the very adapter that Find returned is registered. A destroyed adapter has
  // been erased, and one constructed later at the same address carries a higher serial.
  return it != r.Live.end() && it->second == serial;
}

// Overwrites any earlier binding, so the adapter follows the most recently opened input. FrameInfo
// then points into ctx.
void TFrameInputAccess::Bind(TFrameInputAdapter *adapter, Tframe_input *ctx) {
  adapter->FFrameInfo = &ctx->info;
  adapter->Fframe_input = ctx;
}

void TFrameInputAccess::Unbind(TFrameInputAdapter *adapter, Tframe_input *ctx) {
  if (adapter->Fframe_input != ctx) return;  // rebound to a later input meanwhile
  adapter->FFrameInfo = nullptr;
  adapter->Fframe_input = nullptr;
}

// ---------------------------------------------------------------- adapter

TFrameInputAdapter::TFrameInputAdapter(void *AOwner) : FOwner(AOwner) {
  TAdapterRegistry &r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  // NextSerial starts at 1 and only grows, so no two adapters share a serial.
  r.Live[this] = r.NextSerial++;
}

TFrameInputAdapter::~TFrameInputAdapter() {
  {
    TAdapterRegistry &r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    // Erased under the lock before anything else, so any Alive check made after this point fails.
    r.Live.erase(this);
  }
  FOnReadHeader = nullptr;
  FOnReadClose = nullptr;
  FOnReadFrameCanvas = nullptr;
  FOnReadFrameBMP = nullptr;
  FOnReadFrameDC = nullptr;
  FOnReadFrameYUV = nullptr;
}

std::string TFrameInputAdapter::InputName() const {
  // Prints the address as unsigned decimal, which ParseAddress reads back through its unsigned
  // branch.
  return std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
}

void TFrameInputAdapter::Dispatch(const std::function<void()> &call) {
  if (FTriggerEventInMainThread)
    MySynchronize(call);
  else
    call();
}

void TFrameInputAdapter::CallReadHeader() { FOnReadHeader(this); }
void TFrameInputAdapter::CallReadClose() { FOnReadClose(this); }
// FResult carries the event's value back to the Read method, which returns it after Dispatch.
void TFrameInputAdapter::CallReadFrameCanvas(TFFBitmap *ACanvas) { FResult = FOnReadFrameCanvas(this, ACanvas, FFrameInfo); }
void TFrameInputAdapter::CallReadFrameBMP(void *AData) { FResult = FOnReadFrameBMP(this, AData, FFrameInfo); }
void TFrameInputAdapter::CallReadFrameDC(TFrameDC ADC) { FResult = FOnReadFrameDC(this, ADC, FFrameInfo); }
void TFrameInputAdapter::CallReadFrameYUV(void *AData) { FResult = FOnReadFrameYUV(this, AData, FFrameInfo); }

void TFrameInputAdapter::ReadHeader() {
  if (FOnReadHeader) Dispatch([this] { CallReadHeader(); });
}

void TFrameInputAdapter::ReadClose() {
  if (FOnReadClose) Dispatch([this] { CallReadClose(); });
}

int TFrameInputAdapter::ReadFrameCanvas(TFFBitmap *ACanvas) {
  // An unassigned event returns -1 without touching FResult, so Result() keeps the last event's
  // value.
  if (!FOnReadFrameCanvas) return -1;
  // Dispatch is not used here because only the in-place branch takes the bitmap's lock. The
  // main-thread branch calls the event without it.
  if (FTriggerEventInMainThread) {
    MySynchronize([&] { CallReadFrameCanvas(ACanvas); });
  } else {
    // Serializes the painting against any other user of the same canvas.
    std::lock_guard<TFFBitmap> lock(*ACanvas);
    CallReadFrameCanvas(ACanvas);
  }
  return FResult;
}

int TFrameInputAdapter::ReadFrameBMP(void *AData) {
  if (!FOnReadFrameBMP) return -1;
  Dispatch([&] { CallReadFrameBMP(AData); });
  return FResult;
}

int TFrameInputAdapter::ReadFrameDC(TFrameDC ADC) {
  if (!FOnReadFrameDC) return -1;
  Dispatch([&] { CallReadFrameDC(ADC); });
  return FResult;
}

int TFrameInputAdapter::ReadFrameYUV(void *AData) {
  if (!FOnReadFrameYUV) return -1;
  Dispatch([&] { CallReadFrameYUV(AData); });
  return FResult;
}
