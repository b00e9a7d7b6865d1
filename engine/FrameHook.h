// Frame hooks of the transcoding job that do not depend on the job itself:
// loadable frame-processing modules ("vhook"), the preview post hooks with an
// application-installed preview window, and the lists of opened codecs.
//
// "vhook" modules are shared libraries loaded with dlopen that export
//   int  Configure(void **ctxp, int argc, char *argv[]);   (optional)
//   void Process(void *ctx, AVPicture-like *picture, enum AVPixelFormat pix_fmt,
//                int width, int height, int64_t pts);
//   void Release(void *ctx);                                (optional)
// `picture` is a TFFPicture (data[8], linesize[8]). A module stays loaded until
// the program ends; loading the same path again reuses it.
//
// Threads: modules are added while options are parsed (the thread that
// defines the task) and run on the job's worker. The preview window is created,
// painted and freed on the main thread (MySynchronize).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/FFBitmap.h"
#include "options/FFUtils.h"

// ---------------------------------------------------------------- vhook modules

using TFrameHookConfigureFn = int (*)(void **ctxp, int argc, char *argv[]);
using TFrameHookProcessFn = void (*)(void *ctx, TFFPicture *picture, int pix_fmt, int width, int height, int64_t pts);
using TFrameHookReleaseFn = void (*)(void *ctx);

struct TFrameHookEntry {
  TFrameHookConfigureFn Configure = nullptr;
  TFrameHookProcessFn Process = nullptr;
  TFrameHookReleaseFn Release = nullptr;
  void *ctx = nullptr;
};
using TFrameHookList = std::vector<TFrameHookEntry>;

// Load the module argv[0] with the other words as its arguments and append it
// to the list. 0; -2 no words / no entry point; -1 the module cannot be loaded;
// -22 Configure failed. Messages go to the engine's log.
int frame_hook_add(TFrameHookList &list, const std::vector<std::string> &argv);
void frame_hook_process(TFrameHookList &list, TFFPicture *picture, AVPixelFormat pix_fmt, int width, int height,
                        int64_t pts);
// Release every entry and empty the list (modules stay loaded).
void frame_hook_release(TFrameHookList &list);
// The words of a "vhook" argument: split at "|" when it holds one, else at
// blanks; at most 255 words.
std::vector<std::string> SplitHookArgs(const std::string &arg);

// ---------------------------------------------------------------- post hooks

enum TPostHook : unsigned { phPreview = 1, phBitmap = 2, phHBITMAP = 4 };
using TPostHooks = unsigned;  // a set of TPostHook bits

// The preview window the application supplies (the engine has no windows).
// Every method is called on the main thread.
class TPreviewWindow {
 public:
  virtual ~TPreviewWindow() = default;
  // Show the bitmap (a stay-on-top window whose client area is the bitmap's size)
  // with `caption` as its title.
  virtual void ShowFrame(const TFFBitmap &ABitmap, const std::string &ACaption) = 0;
  // The user closed the window.
  virtual bool Closed() const = 0;
};
using TPreviewWindowFactory = std::function<std::unique_ptr<TPreviewWindow>()>;
// Installed by the application at start; without one phPreview switches itself off.
void SetPreviewWindowFactory(TPreviewWindowFactory AFactory);

class TPreviewer {
 public:
  TPreviewer() = default;
  ~TPreviewer();  // frees the window on the main thread
  TPreviewer(const TPreviewer &) = delete;
  TPreviewer &operator=(const TPreviewer &) = delete;
  // False at once when the window was closed (or none can be made).
  bool PaintFrame(TFFBitmap &ABitmap, int AFrameNumber, int64_t APTS);

 private:
  std::unique_ptr<TPreviewWindow> FForm;
  bool FClosed = false;
  TFFBitmap *FBitmap = nullptr;
  int FFrameNumber = 0;
  int64_t FPTS = 0;
};

// The output side's converter, previewer and preview timing.
struct TPostHookContext {
  TFormatConverter Converter;
  std::unique_ptr<TPreviewer> Previewer;
  int64_t preview_last_time = 0;
  int64_t preview_cur_time = 0;
};
void ResetPostHostContext(TPostHookContext &ctx);

// Guards every job's post hooks and previewer.
extern std::recursive_mutex GHookLock;

// ---------------------------------------------------------------- codec lists

// The codec contexts a job has opened and not yet closed, so that they are
// closed whatever happens. Guarded by GCodecLock.
struct TCodecList {
  std::list<AVCodecContext *> Items;
};
extern std::mutex GCodecLock;
void AddCodecList(TCodecList &list, AVCodecContext *ctx);
void RemoveCodecList(TCodecList &list, AVCodecContext *ctx);
// Close every listed codec (encoders: free stats_in first) and empty the list.
void EnsureCloseCodecs(TCodecList &list, bool AEncoders);
