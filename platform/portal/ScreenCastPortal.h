// The desktop portal's screen sharing (org.freedesktop.portal.ScreenCast) on
// the D-Bus session bus: a session, the user's choice of a monitor or a
// window in the desktop's own dialog, and the PipeWire remote that carries
// the chosen picture. The session lasts as long as this object.
//
// Threads: one thread at a time; the calls block until the portal answers
// (Start waits for the user's choice).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace portal {

// The portal or the session bus is missing, or a call failed.
struct TPortalFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The user cancelled the desktop's dialog.
struct TPortalCancelled : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum TSourceType : uint32_t { stMonitor = 1, stWindow = 2 };
enum TCursorMode : uint32_t { cmHidden = 1, cmEmbedded = 2 };

struct TScreenCastRequest {
  TSourceType Type = stMonitor;
  bool Cursor = false;       // embedded in the picture when the portal offers it
  std::string RestoreToken;  // the choice of an earlier session, when the portal keeps choices
};

struct TScreenCastStream {
  uint32_t Node = 0;                  // PipeWire node of the picture
  int X = 0, Y = 0;                   // where the monitor lies on the desktop (when told)
  int Width = 0, Height = 0;          // its size in desktop units (when told)
};

class TScreenCast {
 public:
  // Connects to the session bus and reads what the portal offers. Throws
  // TPortalFailure naming what is missing.
  TScreenCast();
  ~TScreenCast();  // closes the session
  TScreenCast(const TScreenCast &) = delete;
  TScreenCast &operator=(const TScreenCast &) = delete;

  uint32_t Version() const;
  uint32_t SourceTypes() const;  // TSourceType bits
  uint32_t CursorModes() const;  // TCursorMode bits (and 4: as metadata)

  // CreateSession, SelectSources, Start: the user chooses (or the portal
  // restores the earlier choice). Throws TPortalCancelled or TPortalFailure.
  TScreenCastStream Start(const TScreenCastRequest &request);
  // The token that restores this choice next time (empty when the portal
  // keeps no choices).
  const std::string &RestoreToken() const;
  // A new connection to PipeWire that sees the shared streams; the caller
  // owns the descriptor.
  int OpenPipeWireRemote();

  struct TState;

 private:
  std::unique_ptr<TState> FState;
};

}  // namespace portal
